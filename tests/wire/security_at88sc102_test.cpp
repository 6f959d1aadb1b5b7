// AT88SC101 and AT88SC102 on the wire: absolute addresses and zone bytes,
// the checks per zone and per operation, code replacement, counters, flags,
// fuse, personalisation and the type tests.
#include "security_frames.h"

using namespace sectest;

namespace {

// Card type byte, fifth in every AT88SC102 frame here.
constexpr uint8_t T2 = 0x72;

// Six bytes so the longest code, zone 1's erase code, can be taken whole; shorter operations send
// only the leading bytes, e.g. write_zone1 sends 11 22.
const unsigned char kCode[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// Frames carry 00, the zone number, then a two-byte absolute address. Zone 0 covers 0..21; zone 1
// starts at 0x16 = 22 with 156 bytes, so its second piece starts at 22 + 144 = 0xA6; zone 2 starts
// at 0x5C = 92 with 86 bytes, so offset 85 is 0xB1. Writes in zone 1 stop at offset 69: 69 with
// two bytes gives -143, 70 gives -144.
std::vector<Case> cases() {
  // The code sits at 0x0A with two bytes; erase codes are six bytes at 0x56 in zone 1 and four at
  // 0x9C in zone 2. Changing a code erases with 76, then writes with 66 at the same address; a
  // failed write returns its negated status after the erase. clrpr_102 reads C1 and writes 41,
  // clearing 0x80; clrrd_102 reads 80, where 0x40 is already clear, and sends no write. An error
  // byte 3F counts 2 here but 6 on the 101; sixteen 0F bytes count 64.
  return {
      // AT88SC102 memory.
      {"read_zone1_to_the_end", [](int fd) { return srd_102(fd, 1, 0, 156, g_buf); },
       {ok(Bytes(144, 1)), ok(Bytes(12, 2))},
       {"AA 61 00 07 72 00 01 00 16 00 90", "AA 61 00 07 72 00 01 00 A6 00 0C"}, 0,
       [] { EXPECT_EQ(hex(g_buf + 142, 5), "01 01 02 02 02"); }},
      {"read_zone1_157", [](int fd) { return srd_102(fd, 1, 0, 157, g_buf); }, {}, {}, -143},
      {"read_zone0_21", [](int fd) { return srd_102(fd, 0, 21, 1, g_buf); }, {ok({1})},
       {"AA 61 00 07 72 00 00 00 15 00 01"}, 0},
      {"read_zone0_22", [](int fd) { return srd_102(fd, 0, 22, 1, g_buf); }, {}, {}, -144},
      {"read_zone2_85", [](int fd) { return srd_102(fd, 2, 85, 1, g_buf); }, {ok({1})},
       {"AA 61 00 07 72 00 02 00 B1 00 01"}, 0},
      {"read_zone2_85_len2", [](int fd) { return srd_102(fd, 2, 85, 2, g_buf); }, {}, {}, -143},
      {"read_zone3", [](int fd) { return srd_102(fd, 3, 0, 1, g_buf); }, {}, {}, -144},
      {"read_zone3_len0", [](int fd) { return srd_102(fd, 3, 0, 0, g_buf); }, {}, {}, -143},
      {"erase_zone3", [](int fd) { return ser_102(fd, 3, 0, 1); }, {}, {}, -143},
      {"erase_zone2", [](int fd) { return ser_102(fd, 2, 1, 63); }, {ok()}, {"AA 76 00 07 72 00 02 00 5D 00 3F"}, 0},
      {"write_zone1_69_len2", [](int fd) { return swr_102(fd, 1, 69, 2, kCode); }, {}, {}, -143},
      {"write_zone1_70", [](int fd) { return swr_102(fd, 1, 70, 1, kCode); }, {}, {}, -144},
      {"write_zone3", [](int fd) { return swr_102(fd, 3, 0, 1, kCode); }, {}, {}, -143},
      {"write_zone1", [](int fd) { return swr_102(fd, 1, 1, 2, kCode); }, {ok()},
       {"AA 60 00 07 72 00 01 00 17 11 22"}, 0},
      {"write_sc_zone0_21_len2", [](int fd) { return swrSC_102(fd, 0, 21, 2, kCode); }, {}, {}, -143},
      {"write_sc_zone2_whole", [](int fd) { return swrSC_102(fd, 2, 0, 86, g_buf); }, {ok()},
       {frame(0x66, T2, 0x0002005C, Bytes(86, 0xEE))}, 0},

      // AT88SC102 codes.
      {"present_code", [](int fd) { return csc_102(fd, 2, kCode); }, {ok()}, {"AA 64 00 07 72 00 00 00 0A 11 22"}, 0},
      {"present_code_len3", [](int fd) { return csc_102(fd, 3, kCode); }, {}, {}, -143},
      {"erase_code_zone1_len4", [](int fd) { return cesc_102(fd, 1, 4, kCode); }, {}, {}, -143},
      {"erase_code_zone1", [](int fd) { return cesc_102(fd, 1, 6, kCode); }, {ok()},
       {"AA 68 00 0B 72 00 01 00 56 11 22 33 44 55 66"}, 0},
      {"erase_code_zone2", [](int fd) { return cesc_102(fd, 2, 4, kCode); }, {ok()},
       {"AA 68 00 09 72 00 02 00 9C 11 22 33 44"}, 0},
      {"erase_code_zone0", [](int fd) { return cesc_102(fd, 0, 4, kCode); }, {}, {}, -144},
      {"erase_code_len0", [](int fd) { return cesc_102(fd, 0, 0, kCode); }, {}, {}, -143},
      {"read_code", [](int fd) { return rsc_102(fd, 2, g_buf); }, {ok({0xF0, 0xF0})},
       {"AA 61 00 07 72 00 00 00 0A 00 02"}, 0},
      {"change_code", [](int fd) { return wsc_102(fd, 2, kCode); }, {ok(), ok()},
       {"AA 76 00 07 72 00 00 00 0A 00 02", "AA 66 00 07 72 00 00 00 0A 11 22"}, 0},
      {"change_erase_code_zone1", [](int fd) { return wesc_102(fd, 1, 6, kCode); }, {ok(), ok()},
       {"AA 76 00 07 72 00 01 00 56 00 06", "AA 66 00 0B 72 00 01 00 56 11 22 33 44 55 66"}, 0},
      {"change_erase_code_write_fails", [](int fd) { return wesc_102(fd, 2, 4, kCode); }, {ok(), response(0x97)},
       {"AA 76 00 07 72 00 02 00 9C 00 04", "AA 66 00 09 72 00 02 00 9C 11 22 33 44"}, -0x97},
      {"read_erase_code_zone2", [](int fd) { return resc_102(fd, 2, 4, g_buf); }, {ok({1, 2, 3, 4})},
       {"AA 61 00 07 72 00 02 00 9C 00 04"}, 0},
      {"read_erase_code_zone2_len6", [](int fd) { return resc_102(fd, 2, 6, g_buf); }, {}, {}, -143},

      // AT88SC102 counters and flags.
      {"error_counter_3F", [](int fd) { return rsct_102(fd, &g_count); }, {ok({0x3F})},
       {"AA 61 00 07 72 00 00 00 0C 00 01"}, 0, [] { EXPECT_EQ(g_count, 2); }},
      {"erase_counter_zone2", [](int fd) { return resct_102(fd, 2, &g_count); }, {ok(Bytes(16, 0x0F))},
       {"AA 61 00 07 72 00 02 00 A0 00 10"}, 0, [] { EXPECT_EQ(g_count, 64); }},
      {"erase_counter_zone1", [](int fd) { return resct_102(fd, 1, &g_count); }, {}, {}, -144},
      {"clear_pr_zone2", [](int fd) { return clrpr_102(fd, 2); }, {ok({0xC1}), ok()},
       {"AA 61 00 07 72 00 02 00 5C 00 01", "AA 60 00 06 72 00 02 00 5C 41"}, 0},
      {"clear_rd_zone1_already", [](int fd) { return clrrd_102(fd, 1); }, {ok({0x80})},
       {"AA 61 00 07 72 00 01 00 16 00 01"}, 0},
      {"clear_rd_zone0", [](int fd) { return clrrd_102(fd, 0); }, {}, {}, -144},
      {"fuse_102", [](int fd) { return fakefus_102(fd, 1); }, {ok()}, {"AA 80 00 06 72 00 00 00 00 FF"}, 0},
      {"personalise_102", psnl_102, {ok()}, {"AA 73 00 05 72 00 00 00 C2"}, 0},
      {"type_102", chk_102, {ok({0x0F, 0x0F})}, {"AA 61 00 07 72 00 00 00 00 00 02"}, 0},
      {"type_102_7155", chk_102, {ok({0x71, 0x55})}, {"AA 61 00 07 72 00 00 00 00 00 02"}, kWin ? 0 : -133},
      {"type_102_read_fails", chk_102, {response(0x93)}, {"AA 61 00 07 72 00 00 00 00 00 02"}, -0x93},
  };
}

// Expands the shared table macro over the AT88SC102 cases; type_102_7155 returns 0 on Windows and
// -133 elsewhere.
SECURITY_FRAME_TABLE(At88sc102Frames, cases());

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
// Type byte of the AT88SC101 frames; this whole table is built only outside the Windows build.
constexpr uint8_t T1 = 0x71;

// One space of 172 bytes with zone byte 00: offset 172 gives -144, 171 with two bytes -143.
// Erasing 150 from 10 sends 144 at 0x0A and 6 at 0x9A, and a failing second piece returns its
// negated status.
std::vector<Case> cases101() {
  // Presenting a code sends address 0, while changing or reading one uses 0x0A for the code and
  // 0x96 for the erase code. clrrd_101 turns 7F into 3F, clearing 0x40; fakefus_101 with 0 sends
  // 00.
  return {
      {"read_whole", [](int fd) { return srd_101(fd, 0, 172, g_buf); }, {ok(Bytes(144, 1)), ok(Bytes(28, 2))},
       {"AA 61 00 07 71 00 00 00 00 00 90", "AA 61 00 07 71 00 00 00 90 00 1C"}, 0},
      {"read_at_172", [](int fd) { return srd_101(fd, 172, 1, g_buf); }, {}, {}, -144},
      {"read_171_len2", [](int fd) { return srd_101(fd, 171, 2, g_buf); }, {}, {}, -143},
      {"write_two_pieces", [](int fd) { return swr_101(fd, 0, 172, g_buf); }, {ok(), ok()},
       {frame(0x60, T1, 0, Bytes(144, 0xEE)), frame(0x60, T1, 144, Bytes(28, 0xEE))}, 0},
      {"write_sc", [](int fd) { return swrSC_101(fd, 10, 2, kCode); }, {ok()}, {"AA 66 00 07 71 00 00 00 0A 11 22"}, 0},
      {"erase_two_pieces", [](int fd) { return ser_101(fd, 10, 150); }, {ok(), ok()},
       {"AA 76 00 07 71 00 00 00 0A 00 90", "AA 76 00 07 71 00 00 00 9A 00 06"}, 0},
      {"erase_second_piece_fails", [](int fd) { return ser_101(fd, 10, 150); }, {ok(), response(0x97)},
       {"AA 76 00 07 71 00 00 00 0A 00 90", "AA 76 00 07 71 00 00 00 9A 00 06"}, -0x97},
      {"present_code", [](int fd) { return csc_101(fd, 2, kCode); }, {ok()}, {"AA 64 00 07 71 00 00 00 00 11 22"}, 0},
      {"present_erase_code", [](int fd) { return cesc_101(fd, 4, kCode); }, {ok()},
       {"AA 68 00 09 71 00 00 00 00 11 22 33 44"}, 0},
      {"present_erase_code_len6", [](int fd) { return cesc_101(fd, 6, kCode); }, {}, {}, -143},
      {"change_code", [](int fd) { return wsc_101(fd, 2, kCode); }, {ok(), ok()},
       {"AA 76 00 07 71 00 00 00 0A 00 02", "AA 66 00 07 71 00 00 00 0A 11 22"}, 0},
      {"change_erase_code", [](int fd) { return wesc_101(fd, 4, kCode); }, {ok(), ok()},
       {"AA 76 00 07 71 00 00 00 96 00 04", "AA 66 00 09 71 00 00 00 96 11 22 33 44"}, 0},
      {"read_erase_code", [](int fd) { return resc_101(fd, 4, g_buf); }, {ok({1, 2, 3, 4})},
       {"AA 61 00 07 71 00 00 00 96 00 04"}, 0},
      {"error_counter_3F", [](int fd) { return rsct_101(fd, &g_count); }, {ok({0x3F})},
       {"AA 61 00 07 71 00 00 00 0C 00 01"}, 0, [] { EXPECT_EQ(g_count, 6); }},
      // A failed read leaves the count as it was, rather than counting bits
      // of a byte that never came.
      {"error_counter_unread", [](int fd) { return rsct_101(fd, &g_count); }, {response(0x21)},
       {"AA 61 00 07 71 00 00 00 0C 00 01"}, -0x21, [] { EXPECT_EQ(g_count, -7); }},
      {"erase_counter", [](int fd) { return resct_101(fd, &g_count); }, {ok(Bytes(16, 0x01))},
       {"AA 61 00 07 71 00 00 00 9A 00 10"}, 0, [] { EXPECT_EQ(g_count, 16); }},
      {"clear_rd", clrrd_101, {ok({0x7F}), ok()},
       {"AA 61 00 07 71 00 00 00 16 00 01", "AA 60 00 06 71 00 00 00 16 3F"}, 0},
      {"fuse_cancelled", [](int fd) { return fakefus_101(fd, 0); }, {ok()}, {"AA 80 00 06 71 00 00 00 00 00"}, 0},
      {"personalise", psnl_101, {ok()}, {"AA 73 00 05 71 00 00 00 00"}, 0},
      {"type_101", chk_101, {ok({0x0F, 0x0F})}, {"AA 61 00 07 71 00 00 00 00 00 02"}, 0},
      {"type_101_7155", chk_101, {ok({0x71, 0x55})}, {"AA 61 00 07 71 00 00 00 00 00 02"}, -133},
  };
}

SECURITY_FRAME_TABLE(At88sc101Frames, cases101());
#endif

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
using IdCodes102 = testing_support::WireTest;

// With 10 20 registered through set_idcode, chk_102 accepts that answer; after set_idcode(0, 0, 0,
// codes) the same answer gives -133.
TEST_F(IdCodes102, RegisteredPair) {
  ASSERT_GE(open_link(), 0);
  const unsigned char codes[] = {0x10, 0x20};
  ASSERT_EQ(set_idcode(0, 1, 2, codes), 0);
  reader->reply(ok({0x10, 0x20}));
  EXPECT_EQ(chk_102(fd), 0);
  ASSERT_EQ(set_idcode(0, 0, 0, codes), 0);
  reader->reply(ok({0x10, 0x20}));
  EXPECT_EQ(chk_102(fd), -133);
}
#endif

}  // namespace
