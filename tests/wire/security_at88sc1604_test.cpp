// AT88SC1604 and AT88SC1604B on the wire: variant and area bytes, absolute
// addresses, the limits of each operation per area, where each code and
// counter is, flags, fuse, personalisation and the long waits.
#include "security_frames.h"

using namespace sectest;

namespace {

// Type byte of every 1604 and 1604B frame; the 1604B frames carry 0B in the next byte, where 1604
// frames have 00.
constexpr uint8_t T = 0x73;

// Two bytes, the code length every code case here uses; csc_1604 with 3 is refused with -143.
const unsigned char kCode[2] = {0x12, 0x34};

// Area 1 begins at absolute 27 with zone byte 01; 1980 bytes split into 13 pieces of 144 and one
// of 1980 - 13*144 = 108.
std::vector<std::string> area1_to_the_end() {
  std::vector<std::string> r;
  for (unsigned off = 0; off < 1980; off += 144)
    r.push_back(read_frame(0x61, T, 0x00010000 | (27 + off), off + 144 <= 1980 ? 144 : 1980 - off));
  return r;
}

// 14 pieces of 144 and one of 26 from absolute 0.
std::vector<std::string> whole_space_reads() {
  // 0x0B in the top byte is the 1604B marker; area 0 of the 1604B reaches the whole 2042-byte
  // space from absolute 0.
  std::vector<std::string> r;
  for (unsigned off = 0; off < 2042; off += 144)
    r.push_back(read_frame(0x61, T, 0x0B000000 | off, off + 144 <= 2042 ? 144 : 2042 - off));
  return r;
}
// Full pieces and the last one carry different values, so the check after the read can see where
// the 26-byte piece landed.
std::vector<Bytes> whole_space_replies() {
  std::vector<Bytes> r(14, ok(Bytes(144, 0x22)));
  r.push_back(ok(Bytes(26, 0x33)));
  return r;
}

// Area 4 offset 257 is absolute 0x7D6. Area 2's offset 1 is 0x4CC, so erasing 255 sends 144 there
// and 111 at 0x55C. In area 1 swr_1604 refuses offset 1195, but swrSC_1604 writes it at 27 + 1195
// = 0x4C6; 1199 with two bytes gives -143.
std::vector<Case> cases() {
  // cesc_1604 zone 2 goes out with zone byte 01 and resc_1604 zone 4 with 03. Counters count set
  // bits: 0F gives 4, FF gives 8, 03 gives 2. clrpr_1604 turns C3 into 43 and sends no write when
  // it reads 7F; clrrd_1604b turns FF into BF.
  return {
      // Memory, AT88SC1604.
      {"read_area1_to_the_end", [](int fd) { return srd_1604(fd, 1, 0, 1980, g_buf); },
       std::vector<Bytes>(14, ok(Bytes(144, 0x11))), area1_to_the_end(), 0},
      {"read_area1_1981", [](int fd) { return srd_1604(fd, 1, 0, 1981, g_buf); }, {}, {}, -143},
      {"read_area5", [](int fd) { return srd_1604(fd, 5, 0, 1, g_buf); }, {}, {}, -143},
      {"read_area_minus1", [](int fd) { return srd_1604(fd, -1, 0, 1, g_buf); }, {}, {}, -143},
      {"read_area0_27", [](int fd) { return srd_1604(fd, 0, 27, 1, g_buf); }, {}, {}, -144},
      {"read_len0_before_area", [](int fd) { return srd_1604(fd, 9, 0, 0, g_buf); }, {}, {}, -143},
      {"read_area4_last", [](int fd) { return srd_1604(fd, 4, 257, 1, g_buf); }, {ok({1})},
       {"AA 61 00 07 73 00 04 07 D6 00 01"}, 0},
      {"write_area1_1195", [](int fd) { return swr_1604(fd, 1, 1195, 1, kCode); }, {}, {}, -144},
      {"write_area1_1194_len2", [](int fd) { return swr_1604(fd, 1, 1194, 2, kCode); }, {}, {}, -143},
      {"write_sc_area1_1195", [](int fd) { return swrSC_1604(fd, 1, 1195, 2, kCode); }, {ok()},
       {"AA 66 00 07 73 00 01 04 C6 12 34"}, 0},
      {"write_sc_area1_1199_len2", [](int fd) { return swrSC_1604(fd, 1, 1199, 2, kCode); }, {}, {}, -143},
      {"write_area0_21", [](int fd) { return swr_1604(fd, 0, 21, 1, kCode); }, {}, {}, -144},
      {"erase_area2", [](int fd) { return ser_1604(fd, 2, 1, 255); }, {ok(), ok()},
       {"AA 76 00 07 73 00 02 04 CC 00 90", "AA 76 00 07 73 00 02 05 5C 00 6F"}, 0},
      {"erase_area3_261", [](int fd) { return ser_1604(fd, 3, 0, 262); }, {}, {}, -143},

      // Memory, AT88SC1604B.
      {"b_read_area0_whole_space", [](int fd) { return srd_1604b(fd, 0, 0, 2042, g_buf); }, whole_space_replies(),
       whole_space_reads(), 0, [] {
         // 2015 is the last byte of the fourteenth full piece, 2016 and 2041 the first and last of
         // the 26-byte piece; 2042, one past the request, keeps its earlier 0xEE.
         EXPECT_EQ(g_buf[2015], 0x22);
         EXPECT_EQ(g_buf[2016], 0x33);
         EXPECT_EQ(g_buf[2041], 0x33);
         EXPECT_EQ(g_buf[2042], 0xEE);
       }},
      {"b_read_area4_461", [](int fd) { return srd_1604b(fd, 4, 0, 462, g_buf); }, {}, {}, -143},
      {"b_write_area4_457", [](int fd) { return swr_1604b(fd, 4, 457, 1, kCode); }, {ok()},
       kWin ? std::vector<std::string>{"AA 60 00 06 73 0B 04 07 F6 12"} : std::vector<std::string>{},
       kWin ? 0 : -144},
      {"b_write_area4_460", [](int fd) { return swr_1604b(fd, 4, 460, 1, kCode); }, {ok()},
       kWin ? std::vector<std::string>{"AA 60 00 06 73 0B 04 07 F9 12"} : std::vector<std::string>{},
       kWin ? 0 : -144},
      {"b_write_area4_456", [](int fd) { return swr_1604b(fd, 4, 456, 1, kCode); }, {ok()},
       {"AA 60 00 06 73 0B 04 07 F5 12"}, 0},
      {"b_write_area2_512", [](int fd) { return swr_1604b(fd, 2, 512, 1, kCode); }, {}, {}, -144},

      // Codes.
      {"present_zone2", [](int fd) { return csc_1604(fd, 2, 2, kCode); }, {ok()},
       {"AA 64 00 07 73 00 02 04 C6 12 34"}, 0},
      {"present_erase_zone2", [](int fd) { return cesc_1604(fd, 2, 2, kCode); }, {ok()},
       {"AA 68 00 07 73 00 01 04 C8 12 34"}, 0},
      {"present_zone0", [](int fd) { return csc_1604b(fd, 0, 2, kCode); }, {ok()},
       {"AA 64 00 07 73 0B 00 00 0A 12 34"}, 0},
      {"present_zone5", [](int fd) { return csc_1604(fd, 5, 2, kCode); }, {}, {}, -144},
      {"present_len3", [](int fd) { return csc_1604(fd, 9, 3, kCode); }, {}, {}, -143},
      {"present_erase_zone0", [](int fd) { return cesc_1604(fd, 0, 2, kCode); }, {}, {}, -144},
      {"b_present_erase_zone0", [](int fd) { return cesc_1604b(fd, 0, 2, kCode); }, {}, {}, -144},
      {"b_read_code_zone3", [](int fd) { return rsc_1604b(fd, 3, 2, g_buf); }, {ok({1, 2})},
       {"AA 61 00 07 73 0B 02 04 21 00 02"}, 0},
      {"read_erase_code_zone4", [](int fd) { return resc_1604(fd, 4, 2, g_buf); }, {ok({1, 2})},
       {"AA 61 00 07 73 00 03 06 D2 00 02"}, 0},
      {"change_code_zone1", [](int fd) { return wsc_1604(fd, 1, 2, kCode); }, {ok(), ok()},
       {"AA 76 00 07 73 00 00 00 15 00 02", "AA 66 00 07 73 00 00 00 15 12 34"}, 0},
      {"b_change_erase_code_zone2", [](int fd) { return wesc_1604b(fd, 2, 2, kCode); }, {ok(), ok()},
       {"AA 76 00 07 73 0B 01 02 1E 00 02", "AA 66 00 07 73 0B 01 02 1E 12 34"}, 0},
      {"change_code_erase_fails", [](int fd) { return wsc_1604(fd, 3, 2, kCode); }, {response(0x97)},
       {"AA 76 00 07 73 00 02 05 CB 00 02"}, -0x97},

      // Counters.
      {"counter_zone2", [](int fd) { return rsct_1604(fd, 2, &g_count); }, {}, {}, -144},
      {"counter_zone1", [](int fd) { return rsct_1604(fd, 1, &g_count); }, {ok({0x0F})},
       {"AA 61 00 07 73 00 00 00 17 00 01"}, 0, [] { EXPECT_EQ(g_count, 4); }},
      {"b_counter_zone2", [](int fd) { return rsct_1604b(fd, 2, &g_count); }, {ok({0xFF})},
       {"AA 61 00 07 73 0B 01 02 1D 00 01"}, 0, [] { EXPECT_EQ(g_count, 8); }},
      {"counter_unread_leaves_count", [](int fd) { return rsct_1604(fd, 0, &g_count); }, {response(0x21)},
       {"AA 61 00 07 73 00 00 00 0C 00 01"}, -0x21, [] { EXPECT_EQ(g_count, -7); }},
      {"erase_counter_zone3", [](int fd) { return resct_1604(fd, 3, &g_count); }, {ok({0x03})},
       {"AA 61 00 07 73 00 02 05 CF 00 01"}, 0, [] { EXPECT_EQ(g_count, 2); }},
      {"erase_counter_zone0", [](int fd) { return resct_1604b(fd, 0, &g_count); }, {}, {}, -144},

      // Flags, fuse, personalisation, type tests.
      {"clear_pr_already", [](int fd) { return clrpr_1604(fd, 1); }, {ok({0x7F})},
       {"AA 61 00 07 73 00 01 00 1B 00 01"}, 0},
      {"clear_pr", [](int fd) { return clrpr_1604(fd, 1); }, {ok({0xC3}), ok()},
       {"AA 61 00 07 73 00 01 00 1B 00 01", "AA 60 00 06 73 00 01 00 1B 43"}, 0},
      {"b_clear_rd_zone4", [](int fd) { return clrrd_1604b(fd, 4); }, {ok({0xFF}), ok()},
       {"AA 61 00 07 73 0B 04 06 2D 00 01", "AA 60 00 06 73 0B 04 06 2D BF"}, 0},
      {"clear_rd_zone0", [](int fd) { return clrrd_1604(fd, 0); }, {}, {}, -144},
      {"b_fuse_5", [](int fd) { return fakefus_1604b(fd, 5); }, {ok()}, {"AA 80 00 06 73 0B 00 00 00 FF"}, 0},
      {"b_fuse_0", [](int fd) { return fakefus_1604b(fd, 0); }, {ok()}, {"AA 80 00 06 73 0B 00 00 00 00"}, 0},
      {"personalise", psnl_1604, {ok()}, {"AA 73 00 05 73 00 00 07 F4"}, 0},
      {"b_personalise", psnl_1604b, {ok()}, {"AA 73 00 05 73 0B 00 07 FC"}, 0},
      {"type_1604", chk_1604, {ok({0x31, 0x3A})}, {"AA 61 00 07 73 00 00 00 00 00 02"}, 0},
      {"type_1604_other", chk_1604, {ok({0x72, 0x55})}, {"AA 61 00 07 73 00 00 00 00 00 02"}, -133},
      {"b_type", chk_1604b, {ok({0x72, 0x55})}, {"AA 61 00 07 73 0B 00 00 00 00 02"}, 0},
  };
}

// Expands the shared table macro over the 1604 and 1604B cases.
SECURITY_FRAME_TABLE(At88sc1604Frames, cases());

using At88sc1604Waits = testing_support::WireTest;

// swr_ and ser_ wait the long time for the first byte of their reply; the
// other operations the normal time.
TEST_F(At88sc1604Waits, WriteAndEraseWaitLong) {
  ASSERT_GE(open_link(), 0);
  // One late reply reused for each call below; ser_1604 and swr_1604b both accept it.
  testing_support::Reply late{ok(), 3200};
  reader->reply(late);
  EXPECT_EQ(ser_1604(fd, 1, 0, 1), 0);
  reader->reply(late);
  EXPECT_EQ(swr_1604b(fd, 1, 0, 1, kCode), 0);
  // Gives the read a well-formed one-byte answer, so the -132 comes from the timing alone and not
  // from a short reply.
  late.bytes = ok({0x55});
  reader->reply(late);
  EXPECT_EQ(srd_1604(fd, 1, 0, 1, g_buf), -132);
}

}  // namespace
