// The I2C EEPROM cards on the wire: exact frames, the cut into blocks of 144
// bytes from the start address, argument checks before anything is sent,
// and the byte sequences of the size probes and type tests.
#include <cstring>

#include "common/flavour.h"
#include "eeprom_wire.h"

using namespace eeprom_wire;

namespace {

constexpr uint8_t k01a = 0x60, k02 = 0x61, k04 = 0x62, k16 = 0x64, k32 = 0x65, k64 = 0x66;

Bytes seq(size_t n, uint8_t first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
  return b;
}

std::vector<Case> cases() {
  static unsigned char buf[9000];
  static const Bytes d200 = seq(200), d300 = seq(300, 7);
  return {
      // The worked frames.
      {"read_24c02", [](int fd) { return srd_24c02(fd, 0x10, 0x20, buf); }, {ok(Bytes(0x20))},
       {"AA 61 00 07 61 00 00 00 10 00 20"}, 0},
      {"read_24c04_high", [](int fd) { return srd_24c04(fd, 500, 12, buf); }, {ok(Bytes(12))},
       {"AA 61 00 07 62 00 00 01 F4 00 0C"}, 0},
      {"write_24c01a_byte", [](int fd) { return swr_24c01a(fd, 5, 1, (const unsigned char *)"A"); }, {ok()},
       {"AA 62 00 06 60 00 00 00 05 41"}, 0},
      // The AT24C08 shares the AT24C04's type byte; its range is its own.
      {"read_24c08_top", [](int fd) { return srd_24c08(fd, 1000, 24, buf); }, {ok(Bytes(24))},
       {read_frame(k04, 1000, 24)}, 0},
      {"read_24c16", [](int fd) { return srd_24c16(fd, 2047, 1, buf); }, {ok({1})}, {read_frame(k16, 2047, 1)}, 0},
      {"read_24c32", [](int fd) { return srd_24c32(fd, 4000, 96, buf); }, {ok(Bytes(96))}, {read_frame(k32, 4000, 96)}, 0},
      // Blocks of 144 from the start address, whatever the chip's pages.
      {"read_200_at_40", [](int fd) { return srd_24c02(fd, 40, 200, buf); }, {ok(Bytes(144)), ok(Bytes(56))},
       {read_frame(k02, 40, 144), read_frame(k02, 184, 56)}, 0},
      {"read_144_one_frame", [](int fd) { return srd_24c64(fd, 3, 144, buf); }, {ok(Bytes(144))},
       {read_frame(k64, 3, 144)}, 0},
      {"read_145_two_frames", [](int fd) { return srd_24c64(fd, 3, 145, buf); }, {ok(Bytes(144)), ok(Bytes(1))},
       {read_frame(k64, 3, 144), read_frame(k64, 147, 1)}, 0},
      {"write_200_at_40", [](int fd) { return swr_24c02(fd, 40, 200, d200.data()); }, {ok(), ok()},
       {write_frame(0x62, k02, 40, Bytes(d200.begin(), d200.begin() + 144)),
        write_frame(0x62, k02, 184, Bytes(d200.begin() + 144, d200.end()))}, 0},
      {"write_01a_whole_card_one_frame", [](int fd) { return swr_24c01a(fd, 0, 128, d200.data()); }, {ok()},
       {write_frame(0x62, k01a, 0, Bytes(d200.begin(), d200.begin() + 128))}, 0},
      // A failing block ends the transfer; later blocks are not tried.
      {"write_second_block_refused", [](int fd) { return swr_24c64(fd, 8000, 170, d300.data()); },
       {ok(), response(0x85)},
       {write_frame(0x62, k64, 8000, Bytes(d300.begin(), d300.begin() + 144)),
        write_frame(0x62, k64, 8144, Bytes(d300.begin() + 144, d300.begin() + 170))}, -0x85},
      {"write_first_block_refused", [](int fd) { return swr_24c64(fd, 0, 300, d300.data()); }, {response(0x21)},
       {write_frame(0x62, k64, 0, Bytes(d300.begin(), d300.begin() + 144))}, -0x21},
      // A broken reply (here its lead byte) is the transport's code, unchanged.
      {"read_broken_second_reply", [](int fd) { return srd_24c32(fd, 0, 200, buf); }, {ok(Bytes(144)), Bytes{0x00}},
       {read_frame(k32, 0, 144), read_frame(k32, 144, 56)}, ktic::kUnix ? KT_ERR_LEAD : KT_ERR_LEAD_WIN},
  };
}

class At24cFrames : public eeprom_wire::FrameTest {};
TEST_P(At24cFrames, ExactFramesAndResult) { run(GetParam()); }
INSTANTIATE_TEST_SUITE_P(At24c, At24cFrames, ::testing::ValuesIn(cases()), case_name);

using At24cWire = EepromWire;

TEST_F(At24cWire, WorkedFramesCarryTheirCheckBytes) {
  ASSERT_GE(open_link(), 0);
  unsigned char buf[32];
  for (int i = 0; i < 3; ++i) reader->reply(ok(Bytes(32)));
  ASSERT_EQ(srd_24c02(fd, 0x10, 0x20, buf), 0);
  ASSERT_EQ(srd_24c04(fd, 500, 12, buf), 0);
  const unsigned char a = 0x41;
  ASSERT_EQ(swr_24c01a(fd, 5, 1, &a), 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"AA 61 00 07 61 00 00 00 10 00 20 9D",
                                              "AA 61 00 07 62 00 00 01 F4 00 0C 57",
                                              "AA 62 00 06 60 00 00 00 05 41 EA"}));
}

TEST_F(At24cWire, FullReadOfTheLargestCardIs57Frames) {
  ASSERT_GE(open_link(), 0);
  // Each reply carries the low byte of the card address of each byte.
  reader->set_responder([](const Bytes &req) {
    const unsigned addr = unsigned(req[7]) << 8 | req[8], n = unsigned(req[9]) << 8 | req[10];
    Bytes data(n);
    for (unsigned i = 0; i < n; ++i) data[i] = uint8_t((addr + i) * 7);
    return testing_support::Reply{ok(data)};
  });
  std::vector<unsigned char> buf(8192 + 16, 0xEE);
  ASSERT_EQ(srd_24c64(fd, 0, 8192, buf.data()), 0);
  std::vector<std::string> want;
  for (unsigned a = 0; a < 8192; a += 144) want.push_back(read_frame(k64, a, a + 144 <= 8192 ? 144 : 8192 - a));
  ASSERT_EQ(want.size(), 57u);
  std::vector<std::string> got;
  for (const Bytes &r : reader->requests()) got.push_back(hex(r.data(), r.size() - 1));
  EXPECT_EQ(got, want);
  EXPECT_EQ(want.back(), read_frame(k64, 8064, 128));
  for (unsigned i = 0; i < 8192; ++i) ASSERT_EQ(buf[i], uint8_t(i * 7)) << i;
  for (unsigned i = 8192; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << "written past the length at " << i;
}

TEST_F(At24cWire, FailedSecondBlockKeepsTheFirstAndLeavesTheRest) {
  ASSERT_GE(open_link(), 0);
  reader->reply(ok(Bytes(144, 0x11)));
  reader->reply(response(0x10, Bytes(56, 0x22)));
  unsigned char buf[210];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(srd_24c02(fd, 40, 200, buf), -0x10);
  for (int i = 0; i < 144; ++i) ASSERT_EQ(buf[i], 0x11) << i;
  for (size_t i = 144; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xEE) << i;
}

TEST_F(At24cWire, ShortReplyIsAnErrorNotStaleBytes) {
  ASSERT_GE(open_link(), 0);
  reader->reply(ok(Bytes(10, 0x11)));
  unsigned char buf[16];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(srd_24c02(fd, 0, 16, buf), KT_ERR_SHORT);
  for (unsigned char b : buf) ASSERT_EQ(b, 0xEE);
}

// Every read and write checks its range before it sends anything: the
// address first, then a length below 1, then the end of the card.
TEST_F(At24cWire, RangeChecksPerChip) {
  using Read = kt_int (*)(int, kt_int, kt_int, unsigned char *);
  using Write = kt_int (*)(int, kt_int, kt_int, const unsigned char *);
  struct Chip {
    const char *name;
    Read rd;
    Write wr;
    int capacity;
    int write_past_end;  // the AT24C04 write calls a range past the end an address fault
  } chips[] = {
      {"24c01a", srd_24c01a, swr_24c01a, 128, -143}, {"24c02", srd_24c02, swr_24c02, 256, -143},
      {"24c04", srd_24c04, swr_24c04, 512, -144},    {"24c08", srd_24c08, swr_24c08, 1024, -143},
      {"24c16", srd_24c16, swr_24c16, 2048, -143},   {"24c32", srd_24c32, swr_24c32, 4096, -143},
      {"24c64", srd_24c64, swr_24c64, 8192, -143},
  };
  ASSERT_GE(open_link(), 0);
  static unsigned char buf[8200];
  for (const Chip &c : chips) {
    SCOPED_TRACE(c.name);
    struct {
      int addr, len, read_rc, write_rc;
    } rows[] = {
        {-1, 1, -144, -144},
        {c.capacity, 1, -144, -144},
        {0, 0, -143, -143},
        {0, -5, -143, -143},
        {c.capacity - 12, 13, -143, c.write_past_end},
        {0, c.capacity + 1, -143, c.write_past_end},
    };
    for (const auto &r : rows) {
      EXPECT_EQ(c.rd(fd, kt_int(r.addr), kt_int(r.len), buf), r.read_rc) << r.addr << "+" << r.len;
      EXPECT_EQ(c.wr(fd, kt_int(r.addr), kt_int(r.len), buf), r.write_rc) << r.addr << "+" << r.len;
    }
    EXPECT_TRUE(reader->requests().empty()) << "a refused call sent a frame";
    // The last byte of the card is in range.
    reader->reply(ok({9}));
    reader->reply(ok());
    EXPECT_EQ(c.rd(fd, kt_int(c.capacity - 1), 1, buf), 0);
    EXPECT_EQ(c.wr(fd, kt_int(c.capacity - 1), 1, buf), 0);
    EXPECT_EQ(reader->requests().size(), 2u);
    reader->clear();
  }
}

// The probes, frame by frame. The AT24C64 type test makes its probe value
// differ from both reference bytes: 0x10 + 1 is the byte at 7936, so 0x12.
// Around it, byte 31 (which the probe's frames reach on a chip with
// one-byte word addresses) is saved and put back.
TEST_F(At24cWire, TypeTest64AvoidsBothReferences) {
  ASSERT_GE(open_link(), 0);
  for (const Bytes &r : {ok({0xAB}), ok({0x55}), ok({0x10}), ok({0x11}), ok(), ok({0x12}), ok({0x10}), ok({0x11}), ok(), ok()})
    reader->reply(r);
  EXPECT_EQ(chk_24c64(fd), 0);
  EXPECT_EQ(requests_without_bcc(), (std::vector<std::string>{
                                        read_frame(k01a, 31, 1),
                                        read_frame(k64, 8191, 1), read_frame(k64, 4095, 1), read_frame(k64, 7936, 1),
                                        write_frame(0x62, k64, 8191, {0x12}),
                                        read_frame(k64, 8191, 1), read_frame(k64, 4095, 1), read_frame(k64, 7936, 1),
                                        write_frame(0x62, k64, 8191, {0x55}),
                                        write_frame(0x62, k01a, 31, {0xAB}),
                                    }));
}

TEST_F(At24cWire, ProbeFailsWhenTheReferenceTakesTheProbeValue) {
  ASSERT_GE(open_link(), 0);
  // A 128-byte card: 255 folds onto 127, which then reads back 0x31 too.
  for (const Bytes &r : {ok({0x20}), ok({0x30}), ok(), ok({0x31}), ok({0x31}), ok()}) reader->reply(r);
  EXPECT_EQ(chk_up02(fd), KT_ERR_BCC);
  EXPECT_EQ(requests_without_bcc(), (std::vector<std::string>{
                                        read_frame(k02, 255, 1), read_frame(k02, 127, 1),
                                        write_frame(0x62, k02, 255, {0x31}),
                                        read_frame(k02, 255, 1), read_frame(k02, 127, 1),
                                        write_frame(0x62, k02, 255, {0x20}),  // the saved byte goes back
                                    }));
}

TEST_F(At24cWire, ProbeValueNotKeptPutsTheSavedByteBack) {
  ASSERT_GE(open_link(), 0);
  // The AT24C01A test: 127 reads 0x7F, the write of 0x80 does not stick.
  for (const Bytes &r : {ok({0x7F}), ok(), ok({0x7F}), ok()}) reader->reply(r);
  EXPECT_EQ(chk_24c01a(fd), KT_ERR_BCC);
  EXPECT_EQ(requests_without_bcc(), (std::vector<std::string>{
                                        read_frame(k01a, 127, 1), write_frame(0x62, k01a, 127, {0x80}),
                                        read_frame(k01a, 127, 1), write_frame(0x62, k01a, 127, {0x7F}),
                                    }));
}

// Any failure inside a type test is -133, whatever the reader said.
TEST_F(At24cWire, TypeTestsCollapseEveryFailure) {
  ASSERT_GE(open_link(), 0);
  reader->reply(response(0x86));
  EXPECT_EQ(chk_24c02(fd), KT_ERR_BCC);
  reader->reply(ok({1}));
  reader->reply(response(0x21));
  reader->reply(ok());
  EXPECT_EQ(chk_up32(fd), KT_ERR_BCC);  // the guard read, then the probe's first read fails
  EXPECT_EQ(reader->requests().size(), 3u + 1u) << "the guarded byte is put back";
}

// The AT24C16 test saves byte 15 before it writes anything and puts it
// back with the AT24C16 write, whether the larger probe succeeds or not.
TEST_F(At24cWire, TypeTest16RestoresByte15EitherWay) {
  struct {
    const char *what;
    std::vector<Bytes> up32;  // replies to the AT24C32 probe and its guard
    int rc;
  } rows[] = {
      // The larger probe fails at its first read: the card is an AT24C16.
      {"larger_probe_fails", {ok({0x44}), response(0x93), ok()}, 0},
      // The larger probe succeeds: a larger card, not an AT24C16.
      {"larger_probe_passes", {ok({0x44}), ok({0x01}), ok({0x02}), ok(), ok({0x03}), ok({0x02}), ok(), ok()}, -133},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_GE(open_link(), 0);
    // Own probe: S at 2047, V at 1023, byte 15, write, read back, reference, restore.
    for (const Bytes &r : {ok({0x50}), ok({0x60}), ok({0x0F}), ok(), ok({0x61}), ok({0x60}), ok()}) reader->reply(r);
    for (const Bytes &r : row.up32) reader->reply(r);
    reader->reply(ok());  // byte 15 back
    EXPECT_EQ(chk_24c16(fd), row.rc);
    const auto got = requests_without_bcc();
    ASSERT_EQ(got.size(), 7 + row.up32.size() + 1);
    EXPECT_EQ(got[2], read_frame(k16, 15, 1));
    EXPECT_EQ(got[7], read_frame(k01a, 15, 1));
    EXPECT_EQ(got[8], read_frame(k32, 4095, 1));
    EXPECT_EQ(got.back(), write_frame(0x62, k16, 15, {0x0F}));
    ic_exit(fd);
    fd = -1;
    reader->clear();
  }
}

}  // namespace
