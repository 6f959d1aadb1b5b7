// SLE4442 and SLE4432 on the wire: pieces, range checks, the protection
// write and its verification, the security memory, the type test.
#include "security_frames.h"

using namespace sectest;

namespace {

constexpr uint8_t T = 0x79;

Bytes seq(size_t n, uint8_t from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

const Bytes kData = seq(200, 1);
const unsigned char kCode[3] = {0x12, 0x34, 0x56};

std::vector<Case> cases() {
  return {
      // Reads and writes in pieces of 144.
      {"read_145_two_pieces", [](int fd) { return srd_4442(fd, 0, 145, g_buf); }, {ok(seq(144)), ok({0x99})},
       {read_frame(0x61, T, 0, 144), read_frame(0x61, T, 144, 1)}, 0,
       [] { EXPECT_EQ(g_buf[143], 143); EXPECT_EQ(g_buf[144], 0x99); EXPECT_EQ(g_buf[145], 0xEE); }},
      {"read_144_one_piece", [](int fd) { return srd_4442(fd, 10, 144, g_buf); }, {ok(seq(144))},
       {read_frame(0x61, T, 10, 144)}, 0},
      {"read_whole_card", [](int fd) { return srd_4442(fd, 0, 256, g_buf); }, {ok(seq(144)), ok(seq(112, 144))},
       {"AA 61 00 07 79 00 00 00 00 00 90", "AA 61 00 07 79 00 00 00 90 00 70"}, 0,
       [] { EXPECT_EQ(hex(g_buf, 256), hex(seq(256))); }},
      {"read_at_256", [](int fd) { return srd_4442(fd, 256, 1, g_buf); }, {}, {}, -144},
      {"read_negative", [](int fd) { return srd_4442(fd, -1, 1, g_buf); }, {}, {}, -144},
      {"read_len0", [](int fd) { return srd_4442(fd, 0, 0, g_buf); }, {}, {}, -143},
      {"read_past_end", [](int fd) { return srd_4442(fd, 255, 2, g_buf); }, {}, {}, -143},
      {"write_at_256_is_a_length_error", [](int fd) { return swr_4442(fd, 256, 1, kData.data()); }, {}, {}, -143},
      {"write_at_257", [](int fd) { return swr_4442(fd, 257, 1, kData.data()); }, {}, {}, -144},
      {"write_three", [](int fd) { return swr_4442(fd, 100, 3, kData.data()); }, {ok()},
       {"AA 60 00 08 79 00 00 00 64 01 02 03"}, 0},
      {"write_second_piece_fails", [](int fd) { return swr_4442(fd, 50, 200, kData.data()); }, {ok(), response(0x10)},
       {frame(0x60, T, 50, Bytes(kData.begin(), kData.begin() + 144)),
        frame(0x60, T, 194, Bytes(kData.begin() + 144, kData.end()))},
       -0x10},
      {"read_status_5", [](int fd) { return srd_4442(fd, 0, 8, g_buf); }, {response(0x05)}, {read_frame(0x61, T, 0, 8)},
       -5, [] { EXPECT_EQ(g_buf[0], 0xEE); }},
      {"read_short_reply", [](int fd) { return srd_4442(fd, 0, 8, g_buf); }, {ok(seq(7))}, {read_frame(0x61, T, 0, 8)},
       -130, [] { EXPECT_EQ(g_buf[0], 0xEE); }},

      // Protection memory.
      {"protection_read", [](int fd) { return prd_4442(fd, 4, g_buf); }, {ok({0x7F, 0xFF, 0xFF, 0xFE})},
       {"AA 74 00 07 79 00 00 00 00 00 04"}, 0, [] { EXPECT_EQ(hex(g_buf, 5), "7F FF FF FE EE"); }},
      {"protection_read_len3", [](int fd) { return prd_4442(fd, 3, g_buf); }, {}, {}, -143},
      {"protect_31", [](int fd) { return pwr_4442(fd, 31, 1, kData.data()); },
       {ok(), ok({0xFF, 0xFF, 0xFF, 0xFE}), ok({0x01})},
       {"AA 75 00 06 79 00 00 00 1F 01", "AA 74 00 07 79 00 00 00 00 00 04", "AA 61 00 07 79 00 00 00 1F 00 01"}, 0},
      {"protect_31_len2", [](int fd) { return pwr_4442(fd, 31, 2, kData.data()); }, {}, {}, -143},
      {"protect_32", [](int fd) { return pwr_4442(fd, 32, 1, kData.data()); }, {}, {}, -144},
      // Addresses 8 and 9 are bits 7 and 6 of protection byte 1.
      {"protect_8_9_taken", [](int fd) { return pwr_4442(fd, 8, 2, kData.data()); },
       {ok(), ok({0xFF, 0x3F, 0xFF, 0xFF}), ok({0x01, 0x02})},
       {"AA 75 00 07 79 00 00 00 08 01 02", "AA 74 00 07 79 00 00 00 00 00 04", "AA 61 00 07 79 00 00 00 08 00 02"}, 0},
      {"protect_bit_9_still_set", [](int fd) { return pwr_4442(fd, 8, 2, kData.data()); },
       {ok(), ok({0x00, 0x40, 0x00, 0x00})},
       {"AA 75 00 07 79 00 00 00 08 01 02", "AA 74 00 07 79 00 00 00 00 00 04"}, -129},
      {"protect_data_differ", [](int fd) { return pwr_4442(fd, 8, 2, kData.data()); },
       {ok(), ok({0xFF, 0x3F, 0xFF, 0xFF}), ok({0x01, 0x03})},
       {"AA 75 00 07 79 00 00 00 08 01 02", "AA 74 00 07 79 00 00 00 00 00 04", "AA 61 00 07 79 00 00 00 08 00 02"},
       -129},
      {"protect_bits_unreadable", [](int fd) { return pwr_4442(fd, 8, 1, kData.data()); }, {ok(), response(0x21)},
       {"AA 75 00 06 79 00 00 00 08 01", "AA 74 00 07 79 00 00 00 00 00 04"}, -128},
      {"protect_bytes_unreadable", [](int fd) { return pwr_4442(fd, 8, 1, kData.data()); },
       {ok(), ok({0, 0, 0, 0}), response(0x21)},
       {"AA 75 00 06 79 00 00 00 08 01", "AA 74 00 07 79 00 00 00 00 00 04", "AA 61 00 07 79 00 00 00 08 00 01"},
       -128},
      {"protect_refused", [](int fd) { return pwr_4432(fd, 8, 1, kData.data()); }, {response(0x97)},
       {"AA 75 00 06 79 00 00 00 08 01"}, -0x97},

      // Security memory.
      {"present_code", [](int fd) { return csc_4442(fd, 3, kCode); }, {ok()}, {"AA 64 00 08 79 00 00 00 00 12 34 56"}, 0},
      {"present_code_len4", [](int fd) { return csc_4442(fd, 4, kCode); }, {}, {}, -143},
      {"present_wrong_code", [](int fd) { return csc_4442(fd, 3, kCode); }, {response(0x94)},
       {"AA 64 00 08 79 00 00 00 00 12 34 56"}, -0x94},
      {"change_code", [](int fd) { return wsc_4442(fd, 3, kCode); }, {ok()}, {"AA 66 00 08 79 00 00 00 00 12 34 56"}, 0},
      {"change_code_len2", [](int fd) { return wsc_4442(fd, 2, kCode); }, {}, {}, -143},
      {"read_code_skips_counter", [](int fd) { return rsc_4442(fd, 3, g_buf); }, {ok({0x07, 0xA1, 0xA2, 0xA3})},
       {"AA 65 00 07 79 00 00 00 00 00 04"}, 0, [] { EXPECT_EQ(hex(g_buf, 4), "A1 A2 A3 EE"); }},
      {"read_code_len4", [](int fd) { return rsc_4442(fd, 4, g_buf); }, {}, {}, -143},
      {"counter_07", [](int fd) { return rsct_4442(fd, &g_count); }, {ok({0x07, 0, 0, 0})},
       {"AA 67 00 07 79 00 00 00 00 00 04"}, 0, [] { EXPECT_EQ(g_count, 3); }},
      {"counter_00", [](int fd) { return rsct_4442(fd, &g_count); }, {ok({0x00, 0xFF, 0xFF, 0xFF})},
       {"AA 67 00 07 79 00 00 00 00 00 04"}, 0, [] { EXPECT_EQ(g_count, 0); }},
      {"counter_failed_leaves_count", [](int fd) { return rsct_4442(fd, &g_count); }, {response(0x21)},
       {"AA 67 00 07 79 00 00 00 00 00 04"}, -0x21, [] { EXPECT_EQ(g_count, -7); }},

      // Type tests.
      {"type_test_4442", chk_4442, {ok({0x81, 0x15})}, {"AA 61 00 07 79 00 00 00 06 00 02"}, 0},
      {"type_test_4432", chk_4432, {ok({0x81, 0x15})}, {"AA 61 00 07 79 00 00 00 06 00 02"}, 0},
      {"type_test_other_pair", chk_4442, {ok({0x81, 0x16})}, {"AA 61 00 07 79 00 00 00 06 00 02"}, -133},
      {"type_test_read_fails", chk_4442, {response(0x93)}, {"AA 61 00 07 79 00 00 00 06 00 02"}, -0x93},
  };
}

SECURITY_FRAME_TABLE(Sle4442Frames, cases());

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
using IdCodes = testing_support::WireTest;

// The Windows build's extra identification codes: registered pairs pass the
// type test, a new list replaces the old one whole, and bad arguments are
// refused before anything changes.
TEST_F(IdCodes, RegisteredPairsPassTheTypeTest) {
  ASSERT_GE(open_link(), 0);
  const unsigned char codes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  ASSERT_EQ(set_idcode(8, 3, 6, codes), 0);
  struct {
    Bytes pair;
    int rc;
  } rows[] = {{{0x33, 0x44}, 0}, {{0x55, 0x66}, 0}, {{0x81, 0x15}, 0}, {{0x22, 0x33}, -133}};
  for (auto &row : rows) {
    reader->reply(ok(row.pair));
    EXPECT_EQ(chk_4432(fd), row.rc) << hex(row.pair);
  }

  // Two entries announced, one given: the second is not made up.
  ASSERT_EQ(set_idcode(8, 2, 2, codes + 2), 0);
  for (auto &row : rows) {
    reader->reply(ok(row.pair));
    EXPECT_EQ(chk_4442(fd), row.pair[0] == 0x33 || row.pair[0] == 0x81 ? 0 : -133) << hex(row.pair);
  }
  reader->reply(ok({0x00, 0x00}));
  EXPECT_EQ(chk_4442(fd), -133);

  EXPECT_EQ(set_idcode(9, 1, 2, codes), -144);
  EXPECT_EQ(set_idcode(-1, 1, 2, codes), -144);
  EXPECT_EQ(set_idcode(8, -1, 2, codes), -143);
  EXPECT_EQ(set_idcode(8, 1, -2, codes), -143);
  reader->reply(ok({0x33, 0x44}));
  EXPECT_EQ(chk_4442(fd), 0);  // the refused calls changed nothing
  ASSERT_EQ(set_idcode(8, 0, 0, codes), 0);
}
#endif

}  // namespace
