// SLE4404 and SLE4406 on the wire: ranges, the erase gap, codes replaced by
// an erase and a write, counters, flag clearing, fuse, personalisation, the
// single-address command and the type tests of each build.
#include "security_frames.h"

using namespace sectest;

namespace {

constexpr uint8_t T4 = 0x7A, T6 = 0x7B;

const unsigned char kCode[4] = {0x12, 0x34, 0x56, 0x78};

std::vector<Case> cases() {
  return {
      // SLE4404 memory.
      {"read_last_byte", [](int fd) { return srd_4404(fd, 51, 1, g_buf); }, {ok({1})},
       {"AA 61 00 07 7A 00 00 00 33 00 01"}, 0},
      {"read_51_len2", [](int fd) { return srd_4404(fd, 51, 2, g_buf); }, {}, {}, -143},
      {"read_at_52", [](int fd) { return srd_4404(fd, 52, 1, g_buf); }, {}, {}, -144},
      {"write", [](int fd) { return swr_4404(fd, 20, 2, kCode); }, {ok()}, {"AA 60 00 07 7A 00 00 00 14 12 34"}, 0},
      {"erase_at_13", [](int fd) { return ser_4404(fd, 13, 1); }, {ok()}, {"AA 76 00 07 7A 00 00 00 0D 00 01"}, 0},
      {"erase_at_14", [](int fd) { return ser_4404(fd, 14, 1); }, {}, {}, -144},
      {"erase_at_39", [](int fd) { return ser_4404(fd, 39, 1); }, {}, {}, -144},
      {"erase_at_40", [](int fd) { return ser_4404(fd, 40, 12); }, {ok()}, {"AA 76 00 07 7A 00 00 00 28 00 0C"}, 0},
      {"erase_40_len13", [](int fd) { return ser_4404(fd, 40, 13); }, {}, {}, -143},
      {"erase_at_52", [](int fd) { return ser_4404(fd, 52, 1); }, {}, {}, -144},

      // SLE4404 codes.
      {"present_user_code", [](int fd) { return csc_4404(fd, 2, kCode); }, {ok()},
       {"AA 64 00 07 7A 00 00 00 00 12 34"}, 0},
      {"present_user_code_len4", [](int fd) { return csc_4404(fd, 4, kCode); }, {}, {}, -143},
      {"present_erase_code", [](int fd) { return cesc_4404(fd, 4, kCode); }, {ok()},
       {"AA 68 00 09 7A 00 00 00 00 12 34 56 78"}, 0},
      {"present_erase_code_len2", [](int fd) { return cesc_4404(fd, 2, kCode); }, {}, {}, -143},
      {"read_user_code", [](int fd) { return rsc_4404(fd, 2, g_buf); }, {ok({0x12, 0x34})},
       {"AA 61 00 07 7A 00 00 00 08 00 02"}, 0},
      {"change_user_code", [](int fd) { return wsc_4404(fd, 2, kCode); }, {ok(), ok()},
       {"AA 76 00 07 7A 00 00 00 08 00 02", "AA 60 00 07 7A 00 00 00 08 12 34"}, 0},
      {"change_user_code_erase_fails", [](int fd) { return wsc_4404(fd, 2, kCode); }, {response(0x97)},
       {"AA 76 00 07 7A 00 00 00 08 00 02"}, -0x97},
      {"change_user_code_write_fails", [](int fd) { return wsc_4404(fd, 2, kCode); }, {ok(), response(0x90)},
       {"AA 76 00 07 7A 00 00 00 08 00 02", "AA 60 00 07 7A 00 00 00 08 12 34"}, -0x90},
      {"read_erase_code", [](int fd) { return resc_4404(fd, 4, g_buf); }, {ok({1, 2, 3, 4})},
       {"AA 61 00 07 7A 00 00 00 28 00 04"}, 0},
      {"change_erase_code", [](int fd) { return wesc_4404(fd, 4, kCode); }, {ok(), ok()},
       {"AA 76 00 07 7A 00 00 00 28 00 04", "AA 60 00 09 7A 00 00 00 28 12 34 56 78"}, 0},
      {"change_erase_code_len3", [](int fd) { return wesc_4404(fd, 3, kCode); }, {}, {}, -143},

      // SLE4404 counters: bits 4-7 of the error counter, all 64 erase bits.
      {"error_counter_F3", [](int fd) { return rsct_4404(fd, &g_count); }, {ok({0xF3})},
       {"AA 61 00 07 7A 00 00 00 0A 00 01"}, 0, [] { EXPECT_EQ(g_count, 4); }},
      {"erase_counter_full", [](int fd) { return resct_4404(fd, &g_count); }, {ok(Bytes(8, 0xFF))},
       {"AA 61 00 07 7A 00 00 00 2C 00 08"}, 0, [] { EXPECT_EQ(g_count, 64); }},
      {"erase_counter_unread", [](int fd) { return resct_4404(fd, &g_count); }, {response(0x21)},
       {"AA 61 00 07 7A 00 00 00 2C 00 08"}, -0x21, [] { EXPECT_EQ(g_count, -7); }},

      // SLE4404 flags, fuse and personalisation.
      {"clear_rd_already_clear", clrrd_4404, {ok({0x80})}, {"AA 61 00 07 7A 00 00 00 0E 00 01"}, 0},
      {"clear_rd", clrrd_4404, {ok({0xC0}), ok()},
       {"AA 61 00 07 7A 00 00 00 0E 00 01", "AA 60 00 06 7A 00 00 00 0E 80"}, 0},
      {"clear_pr", clrpr_4404, {ok({0xFF}), ok()},
       {"AA 61 00 07 7A 00 00 00 0E 00 01", "AA 60 00 06 7A 00 00 00 0E 7F"}, 0},
      {"clear_pr_read_fails", clrpr_4404, {response(0x21)}, {"AA 61 00 07 7A 00 00 00 0E 00 01"}, -0x21},
      {"fuse_simulated", [](int fd) { return fakefus_4404(fd, 5); }, {ok()}, {"AA 80 00 06 7A 00 00 00 00 FF"}, 0},
      {"fuse_cancelled", [](int fd) { return fakefus_4404(fd, 0); }, {ok()}, {"AA 80 00 06 7A 00 00 00 00 00"}, 0},
      {"personalise_4404", psnl_4404, {ok()}, {"AA 71 00 05 7A 00 00 00 00"}, 0},

      // SLE4404 type test.
      {"type_4404_B7A0FF", chk_4404, {ok({0xB7, 0xA0, 0xFF})}, {"AA 61 00 07 7A 00 00 00 00 00 03"}, 0},
      {"type_4404_8124_any", chk_4404, {ok({0x81, 0x24, 0x00})}, {"AA 61 00 07 7A 00 00 00 00 00 03"}, 0},
      {"type_4404_B7A000", chk_4404, {ok({0xB7, 0xA0, 0x00})}, {"AA 61 00 07 7A 00 00 00 00 00 03"},
       kWin ? 0 : -133},
      {"type_4404_read_fails", chk_4404, {response(0x93)}, {"AA 61 00 07 7A 00 00 00 00 00 03"}, -0x93},

      // SLE4406.
      {"read_4406_last", [](int fd) { return srd_4406(fd, 12, 1, g_buf); }, {ok({1})},
       {"AA 61 00 07 7B 00 00 00 0C 00 01"}, 0},
      {"read_4406_12_len2", [](int fd) { return srd_4406(fd, 12, 2, g_buf); }, {}, {}, -143},
      {"write_4406_at_13", [](int fd) { return swr_4406(fd, 13, 1, kCode); }, {}, {}, -144},
      {"present_4406", [](int fd) { return csc_4406(fd, 3, kCode); }, {ok(), ok({0x12, 0x34, 0x56})},
       {"AA 64 00 08 7B 00 00 00 00 12 34 56", "AA 61 00 07 7B 00 00 00 0A 00 03"}, 0},
      {"present_4406_reads_back_otherwise", [](int fd) { return csc_4406(fd, 3, kCode); },
       {ok(), ok({0x12, 0x34, 0x57})},
       {"AA 64 00 08 7B 00 00 00 00 12 34 56", "AA 61 00 07 7B 00 00 00 0A 00 03"}, -129},
      {"present_4406_refused", [](int fd) { return csc_4406(fd, 3, kCode); }, {response(0x94)},
       {"AA 64 00 08 7B 00 00 00 00 12 34 56"}, -0x94},
      {"present_4406_read_back_fails", [](int fd) { return csc_4406(fd, 3, kCode); }, {ok(), response(0x21)},
       {"AA 64 00 08 7B 00 00 00 00 12 34 56", "AA 61 00 07 7B 00 00 00 0A 00 03"}, -0x21},
      {"present_4406_len2", [](int fd) { return csc_4406(fd, 2, kCode); }, {}, {}, -143},
      {"change_4406_code_no_erase", [](int fd) { return wsc_4406(fd, 3, kCode); }, {ok()},
       {"AA 60 00 08 7B 00 00 00 0A 12 34 56"}, 0},
      {"read_4406_code", [](int fd) { return rsc_4406(fd, 3, g_buf); }, {ok({1, 2, 3})},
       {"AA 61 00 07 7B 00 00 00 0A 00 03"}, 0},
      {"counter_4406_F3", [](int fd) { return rsct_4406(fd, &g_count); }, {ok({0xF3})},
       {"AA 61 00 07 7B 00 00 00 09 00 01"}, 0, [] { EXPECT_EQ(g_count, 6); }},
      {"personalise_4406", psnl_4406, {ok({0xFF}), ok()},
       {"AA 61 00 07 7B 00 00 00 08 00 01", "AA 60 00 06 7B 00 00 00 08 7F"}, 0},
      {"personalise_4406_done_before", psnl_4406, {ok({0x7F})}, {"AA 61 00 07 7B 00 00 00 08 00 01"}, 0},
      {"single_at_12", [](int fd) { return eswc_4406(fd, 12); }, {ok()},
       kWin ? std::vector<std::string>{"AA 70 00 05 7B 00 00 00 0C"} : std::vector<std::string>{}, kWin ? 0 : -144},
      {"single_at_0", [](int fd) { return eswc_4406(fd, 0); }, {ok()},
       kWin ? std::vector<std::string>{} : std::vector<std::string>{"AA 70 00 05 7B 00 00 00 00"}, kWin ? -144 : 0},
      {"single_at_11", [](int fd) { return eswc_4406(fd, 11); }, {ok()}, {"AA 70 00 05 7B 00 00 00 0B"}, 0},

      // SLE4406 type test: a failed read is a mismatch.
      {"type_4406_third_22", chk_4406, {ok({0x00, 0x00, 0x22})}, {"AA 61 00 07 7B 00 00 00 00 00 03"}, 0},
      {"type_4406_9820", chk_4406, {ok({0x98, 0x20, 0x00})}, {"AA 61 00 07 7B 00 00 00 00 00 03"}, 0},
      {"type_4406_other", chk_4406, {ok({0x98, 0x21, 0x21})}, {"AA 61 00 07 7B 00 00 00 00 00 03"}, -133},
      {"type_4406_read_fails", chk_4406, {response(0x93)}, {"AA 61 00 07 7B 00 00 00 00 00 03"}, -133},
  };
}

SECURITY_FRAME_TABLE(Sle4404Frames, cases());

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
using IdCodes4404 = testing_support::WireTest;

TEST_F(IdCodes4404, RegisteredFirstPairs) {
  ASSERT_GE(open_link(), 0);
  const unsigned char codes[] = {0x44, 0x04, 0x44, 0x06};
  ASSERT_EQ(set_idcode(3, 1, 2, codes), 0);
  ASSERT_EQ(set_idcode(4, 1, 2, codes + 2), 0);
  reader->reply(ok({0x44, 0x04, 0x00}));
  EXPECT_EQ(chk_4404(fd), 0);
  reader->reply(ok({0x44, 0x06, 0x00}));
  EXPECT_EQ(chk_4404(fd), -133);
  reader->reply(ok({0x44, 0x06, 0x00}));
  EXPECT_EQ(chk_4406(fd), 0);
  ASSERT_EQ(set_idcode(3, 0, 0, codes), 0);
  ASSERT_EQ(set_idcode(4, 0, 0, codes), 0);
}
#endif

}  // namespace
