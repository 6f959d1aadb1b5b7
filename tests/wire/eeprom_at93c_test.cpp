// The three-wire EEPROM cards on the wire: exact frames (16-bit words for
// the AT93C46A), blocks for the larger chips, erase-all and write-all,
// argument checks, and the probe sequences of the type tests.
#include <cstring>

#include "eeprom_wire.h"

using namespace eeprom_wire;

namespace {

// Card-type bytes that fill position 4 of every frame, one per chip: AT93C46A, AT93C46, AT93C57,
// AT93C66.
constexpr uint8_t k46a = 0x68, k46 = 0x69, k57 = 0x6A, k66 = 0x6B;

// Bytes first, first+1 and so on, wrapping at 256. d512 starts at 3, so the one-word write below
// carries 3 and 4.
Bytes seq(size_t n, uint8_t first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
  return b;
}

// buf and d512 are static so the capture-free lambdas can reach them when the test runs.
std::vector<Case> cases() {
  static unsigned char buf[600];
  static const Bytes d512 = seq(512, 3);
  // Erase-all is 0x78 and write-all 0x79, each a bare frame naming the chip. The AT93C46A counts
  // words, so 64 words from 0 carry 128 bytes. The AT93C46 sends 128 bytes in one frame, while the
  // AT93C57 and AT93C66 split at 144 (256 = 144 + 112, 512 = 3 x 144 + 80). A refused block stops
  // the run, so the AT93C66 write sends no fourth frame.
  return {
      {"erase_all_46", eral_93c46, {ok()}, {"AA 78 00 05 69 00 00 00 00"}, 0},
      {"erase_all_46a", eral_93c46a, {ok()}, {"AA 78 00 05 68 00 00 00 00"}, 0},
      {"erase_all_57", eral_93c57, {ok()}, {"AA 78 00 05 6A 00 00 00 00"}, 0},
      {"erase_all_66_refused", eral_93c66, {response(0x31)}, {"AA 78 00 05 6B 00 00 00 00"}, -0x31},
      {"write_all_46a", wral_93c46a, {ok()}, {"AA 79 00 05 68 00 00 00 00"}, 0},
      {"write_all_46", wral_93c46, {ok()}, {"AA 79 00 05 69 00 00 00 00"}, 0},
      {"write_all_57", wral_93c57, {ok()}, {"AA 79 00 05 6A 00 00 00 00"}, 0},
      {"write_all_66", wral_93c66, {ok()}, {"AA 79 00 05 6B 00 00 00 00"}, 0},
      // Word units: the count is in words, the data two bytes a word.
      {"read_46a_words", [](int fd) { return srd_93c46a(fd, 60, 4, buf); }, {ok(Bytes(8))}, {read_frame(k46a, 60, 4)}, 0},
      {"write_46a_all_words", [](int fd) { return swr_93c46a(fd, 0, 64, d512.data()); }, {ok()},
       {write_frame(0x60, k46a, 0, Bytes(d512.begin(), d512.begin() + 128))}, 0},
      {"write_46a_one_word", [](int fd) { return swr_93c46a(fd, 63, 1, d512.data()); }, {ok()},
       {write_frame(0x60, k46a, 63, {3, 4})}, 0},
      {"read_46_whole", [](int fd) { return srd_93c46(fd, 0, 128, buf); }, {ok(Bytes(128))}, {read_frame(k46, 0, 128)}, 0},
      {"write_46", [](int fd) { return swr_93c46(fd, 127, 1, d512.data()); }, {ok()}, {write_frame(0x60, k46, 127, {3})}, 0},
      {"read_57_whole", [](int fd) { return srd_93c57(fd, 0, 256, buf); }, {ok(Bytes(144)), ok(Bytes(112))},
       {read_frame(k57, 0, 144), read_frame(k57, 0x90, 112)}, 0},
      {"write_57_two_blocks", [](int fd) { return swr_93c57(fd, 10, 200, d512.data()); }, {ok(), ok()},
       {write_frame(0x60, k57, 10, Bytes(d512.begin(), d512.begin() + 144)),
        write_frame(0x60, k57, 154, Bytes(d512.begin() + 144, d512.begin() + 200))}, 0},
      // The AT93C66 writes with 0x62 and carries a high address byte.
      {"write_66_one_frame", [](int fd) { return swr_93c66(fd, 400, 112, d512.data()); }, {ok()},
       {write_frame(0x62, k66, 400, Bytes(d512.begin(), d512.begin() + 112))}, 0},
      {"read_66_whole", [](int fd) { return srd_93c66(fd, 0, 512, buf); }, {ok(Bytes(144)), ok(Bytes(144)), ok(Bytes(144)), ok(Bytes(80))},
       {read_frame(k66, 0, 144), read_frame(k66, 144, 144), read_frame(k66, 288, 144), read_frame(k66, 432, 80)}, 0},
      {"write_66_third_block_refused", [](int fd) { return swr_93c66(fd, 0, 512, d512.data()); }, {ok(), ok(), response(0x44)},
       {write_frame(0x62, k66, 0, Bytes(d512.begin(), d512.begin() + 144)),
        write_frame(0x62, k66, 144, Bytes(d512.begin() + 144, d512.begin() + 288)),
        write_frame(0x62, k66, 288, Bytes(d512.begin() + 288, d512.begin() + 432))}, -0x44},
  };
}

class At93cFrames : public FrameTest {};
TEST_P(At93cFrames, ExactFramesAndResult) { run(GetParam()); }
// Each Case goes through FrameTest::run under its own name.
INSTANTIATE_TEST_SUITE_P(At93c, At93cFrames, ::testing::ValuesIn(cases()), case_name);

using At93cWire = EepromWire;

TEST_F(At93cWire, EraseAllFrameCarriesItsCheckByte) {
  ASSERT_GE(open_link(), 0);
  reader->reply(ok());
  ASSERT_EQ(eral_93c46(fd), 0);
  // BE is the frame's BCC; sent() keeps it, unlike requests_without_bcc.
  EXPECT_EQ(sent(), std::vector<std::string>{"AA 78 00 05 69 00 00 00 00 BE"});
}

TEST_F(At93cWire, WordReadFillsTwoBytesPerWordAndNoMore) {
  ASSERT_GE(open_link(), 0);
  // Four words from address 60 fill eight bytes, and the four 0xEE bytes after them stay
  // untouched.
  reader->reply(ok({1, 2, 3, 4, 5, 6, 7, 8}));
  unsigned char buf[12];
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(srd_93c46a(fd, 60, 4, buf), 0);
  EXPECT_EQ(hex(buf, sizeof buf), "01 02 03 04 05 06 07 08 EE EE EE EE");
}

TEST_F(At93cWire, RangeChecksPerChip) {
  using Read = kt_int (*)(int, kt_int, kt_int, unsigned char *);
  using Write = kt_int (*)(int, kt_int, kt_int, const unsigned char *);
  struct Chip {
    const char *name;
    Read rd;
    Write wr;
    // Capacity in the chip's own units: words for the AT93C46A, bytes for the others.
    int units;
    int read_past_end;  // the AT93C57 read calls a range past the end an address fault
  } chips[] = {
      {"93c46a", srd_93c46a, swr_93c46a, 64, -143},
      {"93c46", srd_93c46, swr_93c46, 128, -143},
      {"93c57", srd_93c57, swr_93c57, 256, -144},
      {"93c66", srd_93c66, swr_93c66, 512, -143},
  };
  ASSERT_GE(open_link(), 0);
  static unsigned char buf[1100];
  for (const Chip &c : chips) {
    SCOPED_TRACE(c.name);
    struct {
      int addr, len, read_rc, write_rc;
    } rows[] = {
        {-1, 1, -144, -144},
        {c.units, 1, -144, -144},
        {0, 0, -143, -143},
        {c.units - 4, 5, c.read_past_end, -143},
        {0, c.units + 1, c.read_past_end, -143},
    };
    for (const auto &r : rows) {
      EXPECT_EQ(c.rd(fd, kt_int(r.addr), kt_int(r.len), buf), r.read_rc) << r.addr << "+" << r.len;
      EXPECT_EQ(c.wr(fd, kt_int(r.addr), kt_int(r.len), buf), r.write_rc) << r.addr << "+" << r.len;
    }
    EXPECT_TRUE(reader->requests().empty()) << "a refused call sent a frame";
    // One reply for the read and one for the write of the last unit; two bytes cover a word on the
    // AT93C46A.
    reader->reply(ok(Bytes(2)));
    reader->reply(ok());
    EXPECT_EQ(c.rd(fd, kt_int(c.units - 1), 1, buf), 0);
    EXPECT_EQ(c.wr(fd, kt_int(c.units - 1), 1, buf), 0);
    // The last unit is in range, so each call sends exactly one frame.
    EXPECT_EQ(reader->requests().size(), 2u);
    // Clears the recorded requests so the next chip's no-frame check starts empty.
    reader->clear();
  }
  // The worked pair: 57 units from 200 of a 256-byte card.
  EXPECT_EQ(srd_93c57(fd, 200, 57, buf), -144);
  EXPECT_EQ(swr_93c57(fd, 200, 57, buf), -143);
}

// The word test compares only the first byte of the word it wrote.
TEST_F(At93cWire, WordTestComparesTheFirstByteOnly) {
  ASSERT_GE(open_link(), 0);
  // Reads 0x10 0xFF at word 63, writes 0x11 0x00, and reads back 0x11 0x99. It still returns 0
  // because 0x11 matches, then writes the original word back.
  for (const Bytes &r : {ok({0x10, 0xFF}), ok(), ok({0x11, 0x99}), ok()}) reader->reply(r);
  EXPECT_EQ(chk_93c46a(fd), 0);
  EXPECT_EQ(requests_without_bcc(), (std::vector<std::string>{
                                        read_frame(k46a, 63, 1), write_frame(0x60, k46a, 63, {0x11, 0x00}),
                                        read_frame(k46a, 63, 1), write_frame(0x60, k46a, 63, {0x10, 0xFF}),
                                    }));
}

// The 256-byte probe: the byte at 127 taking the value written at 255
// means a smaller card; the probe byte is put back.
TEST_F(At93cWire, TypeTest57RestoresWhenTheReferenceFollows) {
  ASSERT_GE(open_link(), 0);
  // Reads 0xA0 at 255 and 0x40 at 127, then writes 0x41 (the byte at 127 plus one). It finds 0x41
  // in both places, returns KT_ERR_BCC and writes 0xA0 back.
  for (const Bytes &r : {ok({0xA0}), ok({0x40}), ok(), ok({0x41}), ok({0x41}), ok()}) reader->reply(r);
  EXPECT_EQ(chk_93c57(fd), KT_ERR_BCC);
  EXPECT_EQ(requests_without_bcc(), (std::vector<std::string>{
                                        read_frame(k57, 255, 1), read_frame(k57, 127, 1),
                                        write_frame(0x60, k57, 255, {0x41}),
                                        read_frame(k57, 255, 1), read_frame(k57, 127, 1),
                                        write_frame(0x60, k57, 255, {0xA0}),
                                    }));
}

// A card that keeps nothing written (every byte reads 0xFF) is no AT93C66:
// the probe byte is read back before the reference is looked at.
TEST_F(At93cWire, TypeTest66RefusesACardThatKeepsNothing) {
  ASSERT_GE(open_link(), 0);
  // Reads 0xFF at 511 and 255, then writes 0x00 (0xFF plus one, wrapped). It reads back 0xFF, so
  // the probe stops without rereading 255 and restores 0xFF.
  for (const Bytes &r : {ok({0xFF}), ok({0xFF}), ok(), ok({0xFF}), ok()}) reader->reply(r);
  EXPECT_EQ(chk_93c66(fd), KT_ERR_BCC);
  EXPECT_EQ(requests_without_bcc(), (std::vector<std::string>{
                                        read_frame(k66, 511, 1), read_frame(k66, 255, 1),
                                        write_frame(0x62, k66, 511, {0x00}),
                                        read_frame(k66, 511, 1),
                                        write_frame(0x62, k66, 511, {0xFF}),
                                    }));
}

TEST_F(At93cWire, TypeTest46AsksTheLargerProbe) {
  ASSERT_GE(open_link(), 0);
  // Own probe at 127 passes; the 256-byte probe then finds 127 following 255.
  for (const Bytes &r : {ok({0x05}), ok(), ok({0x06}), ok(),  //
                         ok({0x06}), ok({0x05}), ok(), ok({0x06}), ok({0x06}), ok()})
    reader->reply(r);
  // After its own probe at 127 (read 0x05, write 0x06, read back, restore 0x05), chk_93c46 runs
  // the AT93C57 probe, where 127 following 255 makes the result 0.
  EXPECT_EQ(chk_93c46(fd), 0);
  const auto got = requests_without_bcc();
  // Four frames belong to the own probe and six to the larger one.
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[3], write_frame(0x60, k46, 127, {0x05}));
  EXPECT_EQ(got[4], read_frame(k57, 255, 1));
  EXPECT_EQ(got.back(), write_frame(0x60, k57, 255, {0x06}));
}

}  // namespace
