// The three-wire EEPROM cards end to end against the virtual reader: whole
// cards written and read, 16-bit words kept in the order they travel,
// erase-all and write-all, and a write cut by a fault.
#include "eeprom_sys.h"

using namespace systest;

namespace {

using Read = kt_int (*)(int, kt_int, kt_int, unsigned char *);
using Write = kt_int (*)(int, kt_int, kt_int, const unsigned char *);
using Whole = kt_int (*)(int);

// Each card's size is units × unit bytes: unit is 2 where the functions count 16-bit words
// (at93c46a), 1 where they count bytes.
struct Chip {
  const char *kind;
  Read rd;
  Write wr;
  Whole eral, wral;
  int units, unit;
};

const Chip kChips[] = {
    {"at93c46a", srd_93c46a, swr_93c46a, eral_93c46a, wral_93c46a, 64, 2},
    {"at93c46", srd_93c46, swr_93c46, eral_93c46, wral_93c46, 128, 1},
    {"at93c57", srd_93c57, swr_93c57, eral_93c57, wral_93c57, 256, 1},
    {"at93c66", srd_93c66, swr_93c66, eral_93c66, wral_93c66, 512, 1},
};

using At93cSystem = EepromSystem;

TEST_F(At93cSystem, EveryCardWrittenReadErasedAndFilled) {
  for (const Chip &c : kChips) {
    SCOPED_TRACE(c.kind);
    insert(c.kind);
    // Lengths go to the functions in units, not bytes: the at93c46a writes 64 words, which is 128
    // bytes of card memory.
    const size_t bytes = size_t(c.units * c.unit);
    const Bytes data = pattern(bytes, 11, 5);
    ASSERT_EQ(c.wr(fd_, 0, kt_int(c.units), data.data()), 0);
    EXPECT_EQ(card_memory(), data);
    // Two 0xEE guard bytes past the end show that the read stores no more than the card's size.
    Bytes back(bytes + 2, 0xEE);
    ASSERT_EQ(c.rd(fd_, 0, kt_int(c.units), back.data()), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + long(bytes)), data);
    EXPECT_EQ(back[bytes], 0xEE);

    // Write-all clears every cell to 0x00 first, so that the erase-all that follows has something
    // to set back to 0xFF.
    ASSERT_EQ(c.wral(fd_), 0);
    EXPECT_EQ(card_memory(), Bytes(bytes, 0x00));
    ASSERT_EQ(c.eral(fd_), 0);
    EXPECT_EQ(card_memory(), Bytes(bytes, 0xFF));
    ASSERT_EQ(c.rd(fd_, kt_int(c.units - 1), 1, back.data()), 0);
    EXPECT_EQ(back[0], 0xFF);
  }
}

TEST_F(At93cSystem, WordsKeepTheirByteOrder) {
  insert("at93c46a");
  const unsigned char words[] = {0x12, 0x34, 0xAB, 0xCD};
  // Word 5 of a two-byte unit starts at byte 10, so words 5 and 6 fill bytes 10 to 13, high byte
  // first as sent.
  ASSERT_EQ(swr_93c46a(fd_, 5, 2, words), 0);
  const Bytes m = card_memory();
  EXPECT_EQ(Bytes(m.begin() + 10, m.begin() + 14), Bytes(words, words + 4));
  unsigned char back[6] = {0, 0, 0, 0, 0xEE, 0xEE};
  ASSERT_EQ(srd_93c46a(fd_, 5, 2, back), 0);
  EXPECT_EQ(Bytes(back, back + 6), (Bytes{0x12, 0x34, 0xAB, 0xCD, 0xEE, 0xEE}));
}

TEST_F(At93cSystem, WriteRefusedMidwayKeepsTheBlocksBefore) {
  insert("at93c66");
  // skip=2 lets two write frames through and refuses the third; at 144 bytes a frame, 288 bytes
  // land, and the caller gets the status negated.
  ASSERT_TRUE(sim().add_faults("status=0x85,cmd=62,skip=2"));
  const Bytes data = pattern(512, 3);
  EXPECT_EQ(swr_93c66(fd_, 0, 512, data.data()), -0x85);
  const Bytes m = card_memory();
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 288), Bytes(data.begin(), data.begin() + 288));
  EXPECT_EQ(Bytes(m.begin() + 288, m.end()), Bytes(224, 0xFF));
}

TEST_F(EepromKept, At93cCardKeepsItsWordsAcrossARestart) {
  insert("at93c46a");
  const Bytes data = pattern(128, 9);
  // Here the state file is kept, so the 128 bytes must come back after the reader restarts.
  ASSERT_EQ(swr_93c46a(fd_, 0, 64, data.data()), 0);
  close();
  restart();
  ASSERT_GT(open(), 0);
  Bytes back(128);
  ASSERT_EQ(srd_93c46a(fd_, 0, 64, back.data()), 0);
  EXPECT_EQ(back, data);
}

// A chip of the other organisation, or of another bus, sees no instruction
// it knows: reads give 0xFF, writes change nothing.
TEST_F(At93cSystem, FramesOfTheOtherOrganisationFindNoChip) {
  insert("at93c46");
  set_card_memory(pattern(128));
  unsigned char w[2] = {0x01, 0x02}, back[2] = {0, 0};
  // The write reports 0 although the byte-organised chip keeps its memory.
  EXPECT_EQ(swr_93c46a(fd_, 0, 1, w), 0);
  EXPECT_EQ(card_memory(), pattern(128));
  ASSERT_EQ(srd_93c46a(fd_, 0, 1, back), 0);
  EXPECT_EQ(back[0], 0xFF);
  EXPECT_EQ(eral_93c46a(fd_), 0);
  EXPECT_EQ(card_memory(), pattern(128));

  insert("at24c02");
  set_card_memory(pattern(256));
  // On an I2C card the three-wire erase-all also reports 0 and changes nothing.
  EXPECT_EQ(eral_93c57(fd_), 0);
  EXPECT_EQ(card_memory(), pattern(256));
}

}  // namespace
