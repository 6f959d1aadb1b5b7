// The I2C EEPROM cards end to end against the virtual reader: whole-card
// writes and reads through the blocks, writes cut by a fault, the state kept
// across a restart, and what a frame for another size does on a card.
#include "eeprom_sys.h"

using namespace systest;

namespace {

using Read = kt_int (*)(int, kt_int, kt_int, unsigned char *);
using Write = kt_int (*)(int, kt_int, kt_int, const unsigned char *);

struct Chip {
  const char *kind;
  Read rd;
  Write wr;
  int capacity;
};

const Chip kChips[] = {
    {"at24c01a", srd_24c01a, swr_24c01a, 128}, {"at24c02", srd_24c02, swr_24c02, 256},
    {"at24c04", srd_24c04, swr_24c04, 512},    {"at24c08", srd_24c08, swr_24c08, 1024},
    {"at24c16", srd_24c16, swr_24c16, 2048},   {"at24c32", srd_24c32, swr_24c32, 4096},
    {"at24c64", srd_24c64, swr_24c64, 8192},
};

using At24cSystem = EepromSystem;

TEST_F(At24cSystem, EveryCardWrittenAndReadWhole) {
  for (const Chip &c : kChips) {
    SCOPED_TRACE(c.kind);
    insert(c.kind);
    const Bytes data = pattern(size_t(c.capacity), 13, unsigned(c.capacity / 128));
    ASSERT_EQ(c.wr(fd_, 0, kt_int(c.capacity), data.data()), 0);
    EXPECT_EQ(card_memory(), data);
    Bytes back(size_t(c.capacity) + 4, 0xEE);
    ASSERT_EQ(c.rd(fd_, 0, kt_int(c.capacity), back.data()), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + c.capacity), data);
    EXPECT_EQ(back[size_t(c.capacity)], 0xEE);
    // A run that starts off a block boundary and ends at the last byte.
    const int from = c.capacity > 200 ? c.capacity - 200 : 3;
    Bytes tail(size_t(c.capacity - from));
    ASSERT_EQ(c.rd(fd_, kt_int(from), kt_int(tail.size()), tail.data()), 0);
    EXPECT_EQ(tail, Bytes(data.begin() + from, data.end()));
  }
}

// The reader refuses the second block: the first stays written, the rest
// of the card is as it was, and the caller gets the reader's code.
TEST_F(At24cSystem, WriteRefusedMidwayKeepsTheBlocksBefore) {
  insert("at24c64");
  ASSERT_TRUE(sim().add_faults("status=0x85,cmd=62,skip=1"));
  const Bytes data = pattern(400);
  EXPECT_EQ(swr_24c64(fd_, 1000, 400, data.data()), -0x85);
  const Bytes m = card_memory();
  EXPECT_EQ(Bytes(m.begin() + 1000, m.begin() + 1144), Bytes(data.begin(), data.begin() + 144));
  EXPECT_EQ(Bytes(m.begin() + 1144, m.begin() + 1400), Bytes(256, 0xFF));
}

// The answer to the second block is lost on the line: the card took that
// block, the library reports the time-out and sends nothing more.
TEST_F(At24cSystem, WriteWhoseAnswerIsCutStopsThere) {
  insert("at24c32");
  ASSERT_TRUE(sim().add_faults("cut=2,cmd=62,skip=1"));
  const Bytes data = pattern(400, 3);
  EXPECT_EQ(swr_24c32(fd_, 0, 400, data.data()), KT_ERR_TIMEOUT);
  const Bytes m = card_memory();
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 288), Bytes(data.begin(), data.begin() + 288));
  EXPECT_EQ(Bytes(m.begin() + 288, m.begin() + 400), Bytes(112, 0xFF));
}

TEST_F(At24cSystem, ReadFailingInTheSecondBlockKeepsTheFirst) {
  insert("at24c16");
  set_card_memory(pattern(2048));
  ASSERT_TRUE(sim().add_faults("status=0x44,cmd=61,skip=1"));
  Bytes buf(300, 0xEE);
  EXPECT_EQ(srd_24c16(fd_, 100, 300, buf.data()), -0x44);
  const Bytes want = pattern(2048);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 144), Bytes(want.begin() + 100, want.begin() + 244));
  EXPECT_EQ(Bytes(buf.begin() + 144, buf.end()), Bytes(156, 0xEE));
}

TEST_F(EepromKept, At24cCardKeepsItsBytesAcrossARestart) {
  insert("at24c08");
  const Bytes data = pattern(1024, 5);
  ASSERT_EQ(swr_24c08(fd_, 0, 1024, data.data()), 0);
  close();
  restart();
  ASSERT_GT(open(), 0);
  Bytes back(1024);
  ASSERT_EQ(srd_24c08(fd_, 0, 1024, back.data()), 0);
  EXPECT_EQ(back, data);
}

// Frames for another size reach the chip as its own address decoding makes
// them: the higher addresses of a larger type fold onto the card, device
// addresses it does not have go unacknowledged, and a frame with two
// word-address bytes writes its low byte as data on a one-byte chip.
TEST_F(At24cSystem, FramesOfAnotherSizeMeetTheCardsAddressing) {
  insert("at24c02");
  set_card_memory(pattern(256));
  unsigned char b = 0;
  // 0x1FF through the AT24C04 frame: the page bit is not the AT24C02's.
  EXPECT_EQ(srd_24c04(fd_, 0x1FF, 1, &b), -0x93);
  // The AT24C01A frame reaches the AT24C02 cell for cell.
  ASSERT_EQ(srd_24c01a(fd_, 100, 1, &b), 0);
  EXPECT_EQ(b, pattern(256)[100]);

  insert("at24c01a");
  set_card_memory(pattern(128));
  ASSERT_EQ(srd_24c02(fd_, 200, 1, &b), 0);  // 200 folds onto 72
  EXPECT_EQ(b, pattern(128)[72]);

  insert("at24c16");
  set_card_memory(Bytes(2048, 0x00));
  const unsigned char w = 0x5A;
  ASSERT_EQ(swr_24c32(fd_, 0x0FFF, 1, &w), 0);
  const Bytes m = card_memory();
  EXPECT_EQ(m[15], 0xFF);  // the low address byte, taken as data
  EXPECT_EQ(m[0], 0x5A);   // the byte after it, wrapped within the 16-byte page

  insert("at24c64");
  EXPECT_EQ(srd_24c16(fd_, 0x300, 1, &b), -0x93);  // page bits on a chip that has none
  insert("at93c46");
  EXPECT_EQ(srd_24c02(fd_, 0, 1, &b), -0x93);  // no I2C chip at all
}

}  // namespace
