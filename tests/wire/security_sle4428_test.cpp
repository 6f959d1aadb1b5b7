// SLE4428 and SLE4418 on the wire: the two write ranges, pieces of 144 and
// of 72 addresses with their protection bytes, the code at 1022.
#include "security_frames.h"

using namespace sectest;

namespace {

constexpr uint8_t T28 = 0x77, T18 = 0x76;

Bytes seq(size_t n, uint8_t from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

const Bytes kData = seq(300, 1);
const unsigned char kCode[3] = {0xAB, 0xCD, 0xEF};

std::vector<std::string> whole_card_reads() {
  std::vector<std::string> r;
  for (unsigned a = 0; a < 1008; a += 144) r.push_back(read_frame(0x61, T28, a, 144));
  r.push_back(read_frame(0x61, T28, 1008, 16));
  return r;
}

std::vector<Bytes> whole_card_replies() {
  std::vector<Bytes> r(7, ok(Bytes(144, 0x5A)));
  r.push_back(ok(Bytes(16, 0xA5)));
  return r;
}

std::vector<Case> cases() {
  return {
      {"read_last_byte", [](int fd) { return srd_4428(fd, 1023, 1, g_buf); }, {ok({0x42})},
       {"AA 61 00 07 77 00 00 03 FF 00 01"}, 0},
      {"read_at_1024", [](int fd) { return srd_4428(fd, 1024, 1, g_buf); }, {}, {}, -144},
      {"read_whole_card", [](int fd) { return srd_4428(fd, 0, 1024, g_buf); }, whole_card_replies(),
       whole_card_reads(), 0, [] {
         EXPECT_EQ(g_buf[1007], 0x5A);
         EXPECT_EQ(g_buf[1008], 0xA5);
         EXPECT_EQ(g_buf[1023], 0xA5);
         EXPECT_EQ(g_buf[1024], 0xEE);
       }},
      {"read_4418_pieces_from_300", [](int fd) { return srd_4418(fd, 300, 200, g_buf); },
       {ok(Bytes(144, 1)), ok(Bytes(56, 2))},
       {"AA 61 00 07 76 00 00 01 2C 00 90", "AA 61 00 07 76 00 00 01 BC 00 38"}, 0},
      {"write_4428_at_1021", [](int fd) { return swr_4428(fd, 1021, 1, kData.data()); }, {}, {}, -144},
      {"write_4428_1020_len2", [](int fd) { return swr_4428(fd, 1020, 2, kData.data()); }, {}, {}, -143},
      {"write_4428_1020", [](int fd) { return swr_4428(fd, 1020, 1, kData.data()); }, {ok()},
       {"AA 60 00 06 77 00 00 03 FC 01"}, 0},
      {"write_4418_last_byte", [](int fd) { return swr_4418(fd, 1023, 1, kData.data()); }, {ok()},
       {"AA 60 00 06 76 00 00 03 FF 01"}, 0},
      {"write_4418_at_1024", [](int fd) { return swr_4418(fd, 1024, 1, kData.data()); }, {}, {}, -144},
      {"write_third_piece_fails", [](int fd) { return swr_4418(fd, 0, 300, kData.data()); },
       {ok(), ok(), response(0x90)},
       {frame(0x60, T18, 0, Bytes(kData.begin(), kData.begin() + 144)),
        frame(0x60, T18, 144, Bytes(kData.begin() + 144, kData.begin() + 288)),
        frame(0x60, T18, 288, Bytes(kData.begin() + 288, kData.end()))},
       -0x90},
      {"write_with_protection", [](int fd) { return wrwpb_4428(fd, 32, 2, kData.data()); }, {ok()},
       {"AA 6D 00 07 77 00 00 00 20 01 02"}, 0},
      {"write_with_protection_4428_at_1021", [](int fd) { return wrwpb_4428(fd, 1021, 1, kData.data()); }, {}, {}, -144},
      {"protect", [](int fd) { return pwr_4418(fd, 1000, 3, kData.data()); }, {ok()},
       {"AA 6F 00 08 76 00 00 03 E8 01 02 03"}, 0},
      {"protect_4428_1020_len2", [](int fd) { return pwr_4428(fd, 1020, 2, kData.data()); }, {}, {}, -143},

      // Reads with protection bits: 72 addresses a piece, two bytes each.
      {"pairs_100_from_0", [](int fd) { return rdwpb_4428(fd, 0, 100, g_buf); },
       {ok(Bytes(144, 0x11)), ok(Bytes(56, 0x22))},
       {"AA 6E 00 07 77 00 00 00 00 00 48", "AA 6E 00 07 77 00 00 00 48 00 1C"}, 0, [] {
         EXPECT_EQ(g_buf[143], 0x11);
         EXPECT_EQ(g_buf[144], 0x22);
         EXPECT_EQ(g_buf[199], 0x22);
         EXPECT_EQ(g_buf[200], 0xEE);
       }},
      {"pairs_4418_to_1023", [](int fd) { return rdwpb_4418(fd, 1000, 24, g_buf); }, {ok(Bytes(48, 0x33))},
       {"AA 6E 00 07 76 00 00 03 E8 00 18"}, 0},
      {"pairs_4428_at_1021", [](int fd) { return rdwpb_4428(fd, 1021, 1, g_buf); }, {}, {}, -144},
      {"pairs_short_reply", [](int fd) { return rdwpb_4428(fd, 0, 10, g_buf); }, {ok(Bytes(10, 0x33))},
       {"AA 6E 00 07 77 00 00 00 00 00 0A"}, -130, [] { EXPECT_EQ(g_buf[0], 0xEE); }},

      // The code and its counter.
      {"present_code", [](int fd) { return csc_4428(fd, 2, kCode); }, {ok()}, {"AA 64 00 07 77 00 00 00 00 AB CD"}, 0},
      {"present_code_len3", [](int fd) { return csc_4428(fd, 3, kCode); }, {}, {}, -143},
      {"change_code_at_1022", [](int fd) { return wsc_4428(fd, 2, kCode); }, {ok()},
       {"AA 60 00 07 77 00 00 03 FE AB CD"}, 0},
      {"change_code_len1", [](int fd) { return wsc_4428(fd, 1, kCode); }, {}, {}, -143},
      {"read_code_at_1022", [](int fd) { return rsc_4428(fd, 2, g_buf); }, {ok({0xAB, 0xCD})},
       {"AA 61 00 07 77 00 00 03 FE 00 02"}, 0, [] { EXPECT_EQ(hex(g_buf, 3), "AB CD EE"); }},
      {"counter_FF", [](int fd) { return rsct_4428(fd, &g_count); }, {ok({0xFF})}, {"AA 67 00 07 77 00 00 00 00 00 01"},
       0, [] { EXPECT_EQ(g_count, 8); }},
      {"counter_01", [](int fd) { return rsct_4428(fd, &g_count); }, {ok({0x01})}, {"AA 67 00 07 77 00 00 00 00 00 01"},
       0, [] { EXPECT_EQ(g_count, 1); }},

      // Type tests.
      {"type_test_4428", chk_4428, {ok({0x92, 0x23, 0x10, 0x91})}, {"AA 61 00 07 77 00 00 00 00 00 04"}, 0},
      {"type_test_4428_last_byte_differs", chk_4428, {ok({0x92, 0x23, 0x10, 0x90})},
       {"AA 61 00 07 77 00 00 00 00 00 04"}, -133},
      {"type_test_4428_read_fails", chk_4428, {response(0x93)}, {"AA 61 00 07 77 00 00 00 00 00 04"}, -0x93},
      {"type_test_4418_reaches_no_card", chk_4418, {}, {}, kWin ? -133 : 0},
  };
}

SECURITY_FRAME_TABLE(Sle4428Frames, cases());

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
using IdCodes4428 = testing_support::WireTest;

// The SLE4428's extra identification codes are 4 bytes long.
TEST_F(IdCodes4428, RegisteredCodesAreFourBytes) {
  ASSERT_GE(open_link(), 0);
  const unsigned char codes[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3};
  ASSERT_EQ(set_idcode(6, 2, 8, codes), 0);
  reader->reply(ok({0xB0, 0xB1, 0xB2, 0xB3}));
  EXPECT_EQ(chk_4428(fd), 0);
  reader->reply(ok({0xB0, 0xB1, 0xB2, 0x00}));
  EXPECT_EQ(chk_4428(fd), -133);
  reader->reply(ok({0xA2, 0xA3, 0xB0, 0xB1}));  // not on an entry's boundary
  EXPECT_EQ(chk_4428(fd), -133);
  ASSERT_EQ(set_idcode(6, 0, 0, codes), 0);
}
#endif

}  // namespace
