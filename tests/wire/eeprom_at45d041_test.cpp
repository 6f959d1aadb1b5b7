// The AT45D041 flash card on the wire: the presence check before every
// transfer, blocks that stop at page ends and at 144 bytes, the four-round
// status read, argument checks, and the Windows build's page transfers.
#include <cstring>

#include "common/flavour.h"
#include "eeprom_wire.h"

using namespace eeprom_wire;

namespace {

// The status request without its BCC: command 0x77, length 5, card type 0x6E and four zero address
// bytes. Each of the four rounds sends it unchanged, and with its check byte the frame ends in B6.
const std::string kStatusFrame = "AA 77 00 05 6E 00 00 00 00";

// Builds an AT45D041 request as hex text without the BCC, in the form requests_without_bcc
// returns. The length byte counts the type, page and offset bytes plus the tail, and page and
// offset go high byte first: rd(5, 200, 64) gives AA 61 00 07 6E 00 05 00 C8 00 40.
std::string at45(uint8_t cmd, unsigned page, unsigned offset, const Bytes &tail) {
  Bytes b{0xAA, cmd, 0x00, uint8_t(5 + tail.size()), 0x6E, uint8_t(page >> 8), uint8_t(page), uint8_t(offset >> 8), uint8_t(offset)};
  b.insert(b.end(), tail.begin(), tail.end());
  return hex(b);
}
// A read (0x61) carries the byte count as a two-byte tail, so its length byte is 7.
std::string rd(unsigned page, unsigned offset, unsigned n) { return at45(0x61, page, offset, {uint8_t(n >> 8), uint8_t(n)}); }
// A write (0x60) carries the data itself, so its length byte is 5 plus the block size.
std::string wr(unsigned page, unsigned offset, const Bytes &data) { return at45(0x60, page, offset, data); }

// Replies of one status read (four rounds) whose last byte is s.
std::vector<Bytes> status_rounds(uint8_t s) { return {ok({0x00}), ok({0x00}), ok({0x00}), ok({s})}; }
// Every status round sends the same frame, so three failed presence tries expect 12 copies.
std::vector<std::string> status_frames(int rounds) { return std::vector<std::string>(size_t(rounds), kStatusFrame); }

// Appends each further vector to the first in argument order, so status replies and data replies
// queue in the order the reader must hand them out.
template <class... V>
std::vector<Bytes> cat(std::vector<Bytes> a, V... rest) {
  (a.insert(a.end(), rest.begin(), rest.end()), ...);
  return a;
}
template <class... V>
std::vector<std::string> cat_s(std::vector<std::string> a, V... rest) {
  (a.insert(a.end(), rest.begin(), rest.end()), ...);
  return a;
}

// Byte i is i*3 cut to eight bits, so the pattern wraps inside 600 bytes (byte 86 is 2), and a
// block cut at the wrong source offset changes the expected frame.
Bytes seq(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 3);
  return b;
}

// buf and d are static because the case lambdas capture nothing and run later, inside the test
// body.
std::vector<Case> cases() {
  static unsigned char buf[600];
  static const Bytes d = seq(600);
  // The slice of d that a write block starting at source offset from should carry.
  auto part = [](size_t from, size_t n) { return Bytes(d.begin() + long(from), d.begin() + long(from + n)); };
  // Presence: a check reads the status up to three times and takes a last byte of 0x00 or 0xFF as
  // no card, giving -133 after the third try. A transport code from the first round returns at
  // once. srd turns both a missing card and a transport failure into -128, and swr turns a missing
  // card into -129. Blocks: a page holds 264 bytes, so 300 bytes from page 5 offset 200 go as 64
  // to the page end, then 144 at the cap, then 92.
  return {
      {"status_four_rounds", [](int fd) { return rdstrg_45d041(fd, buf); }, status_rounds(0x9C), status_frames(4), 0},
      {"status_refused_midway", [](int fd) { return rdstrg_45d041(fd, buf); }, {ok({0x9C}), response(0x22)},
       status_frames(2), -0x22},
      {"check_present", chk_45d041, status_rounds(0x1C), status_frames(4), 0},
      {"check_absent_low_and_high", chk_45d041, cat(status_rounds(0x00), status_rounds(0xFF), status_rounds(0x00)),
       status_frames(12), -133},
      {"check_third_try_answers", chk_45d041, cat(status_rounds(0xFF), status_rounds(0xFF), status_rounds(0x9C)),
       status_frames(12), 0},
      {"check_passes_the_transport_code", chk_45d041, {response(0x86)}, status_frames(1), -0x86},
      // No card: reads say -128 and writes -129, before any data frame.
      {"read_without_card", [](int fd) { return srd_45d041(fd, 0, 0, 16, buf); },
       cat(status_rounds(0xFF), status_rounds(0xFF), status_rounds(0xFF)), status_frames(12), -128},
      {"write_without_card", [](int fd) { return swr_45d041(fd, 0, 0, 16, d.data()); },
       cat(status_rounds(0x00), status_rounds(0x00), status_rounds(0x00)), status_frames(12), -129},
      {"read_check_fails_on_status", [](int fd) { return srd_45d041(fd, 0, 0, 16, buf); }, {response(0x86)},
       status_frames(1), -128},
      // Blocks stop at the page end and at 144 bytes.
      {"read_300_from_5_200", [](int fd) { return srd_45d041(fd, 5, 200, 300, buf); },
       cat(status_rounds(0x9C), std::vector<Bytes>{ok(Bytes(64)), ok(Bytes(144)), ok(Bytes(92))}),
       cat_s(status_frames(4), std::vector<std::string>{rd(5, 200, 64), rd(6, 0, 144), rd(6, 144, 92)}), 0},
      {"read_page_from_0", [](int fd) { return srd_45d041(fd, 9, 0, 264, buf); },
       cat(status_rounds(0x9C), std::vector<Bytes>{ok(Bytes(144)), ok(Bytes(120))}),
       cat_s(status_frames(4), std::vector<std::string>{rd(9, 0, 144), rd(9, 144, 120)}), 0},
      {"write_from_120_runs_into_next_page", [](int fd) { return swr_45d041(fd, 2046, 120, 200, d.data()); },
       cat(status_rounds(0x9C), std::vector<Bytes>{ok(), ok()}),
       cat_s(status_frames(4), std::vector<std::string>{wr(2046, 120, part(0, 144)), wr(2047, 0, part(144, 56))}), 0},
      {"write_last_byte", [](int fd) { return swr_45d041(fd, 2047, 263, 1, d.data()); },
       cat(status_rounds(0x9C), std::vector<Bytes>{ok()}), cat_s(status_frames(4), std::vector<std::string>{wr(2047, 263, part(0, 1))}),
       0},
      {"write_second_block_refused", [](int fd) { return swr_45d041(fd, 0, 0, 300, d.data()); },
       cat(status_rounds(0x9C), std::vector<Bytes>{ok(), response(0x85)}),
       cat_s(status_frames(4), std::vector<std::string>{wr(0, 0, part(0, 144)), wr(0, 144, part(144, 120))}), -0x85},
  };
}

class At45Frames : public FrameTest {};
TEST_P(At45Frames, ExactFramesAndResult) { run(GetParam()); }
// Each Case goes through FrameTest::run, and case_name makes its name the test name.
INSTANTIATE_TEST_SUITE_P(At45d041, At45Frames, ::testing::ValuesIn(cases()), case_name);

using At45Wire = EepromWire;

TEST_F(At45Wire, StatusIsTheFourthReplyAndItsFrameEndsInB6) {
  ASSERT_GE(open_link(), 0);
  // The rounds answer with different bytes, so only the fourth one landing in status can pass.
  for (uint8_t s : {0x11, 0x22, 0x33, 0x9C}) reader->reply(ok({s}));
  unsigned char status = 0;
  ASSERT_EQ(rdstrg_45d041(fd, &status), 0);
  EXPECT_EQ(status, 0x9C);
  EXPECT_EQ(sent(), std::vector<std::string>(4, kStatusFrame + " B6"));
}

TEST_F(At45Wire, ReadPlacesEachBlockAtItsRunningTotal) {
  ASSERT_GE(open_link(), 0);
  for (const Bytes &r : status_rounds(0x9C)) reader->reply(r);
  // Each block has its own fill byte, so the loop below shows where it landed: 64 bytes at 0, 144
  // at 64, and 92 at 208.
  reader->reply(ok(Bytes(64, 0x01)));
  reader->reply(ok(Bytes(144, 0x02)));
  reader->reply(ok(Bytes(92, 0x03)));
  unsigned char buf[310];
  // The 0xEE guard past byte 300 shows that no block writes beyond the requested length.
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(srd_45d041(fd, 5, 200, 300, buf), 0);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(buf[i], i < 64 ? 0x01 : i < 208 ? 0x02 : 0x03) << i;
  for (size_t i = 300; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xEE) << i;
}

TEST_F(At45Wire, RangeChecksComeBeforeThePresenceCheck) {
  ASSERT_GE(open_link(), 0);
  static unsigned char buf[600];
  struct {
    int page, offset, len, rc;
  } rows[] = {
      {0, 0, 0, -143},      {-1, 0, 0, -143},     // the length is checked first
      {0, 264, 1, -144},    {0, -1, 1, -144},     {2048, 0, 1, -144}, {-1, 0, 1, -144},
      {2047, 263, 2, -143}, {2047, 0, 265, -143},
  };
  // A zero length gives -143 even with page -1, and a bad page or offset gives -144. A span past
  // the card's last byte gives -143. Reads and writes share every code.
  for (const auto &r : rows) {
    EXPECT_EQ(srd_45d041(fd, kt_int(r.page), kt_int(r.offset), kt_int(r.len), buf), r.rc) << r.page << "/" << r.offset;
    EXPECT_EQ(swr_45d041(fd, kt_int(r.page), kt_int(r.offset), kt_int(r.len), buf), r.rc) << r.page << "/" << r.offset;
  }
  // No refused call sent even a status frame, so every range check comes before the presence
  // check.
  EXPECT_TRUE(reader->requests().empty());
  // The last byte of a page and of the card are in range.
  for (const Bytes &r : status_rounds(0x9C)) reader->reply(r);
  reader->reply(ok({7}));
  EXPECT_EQ(srd_45d041(fd, 0, 263, 1, buf), 0);
  // The stored request keeps its BCC, computed here by cr_bcc over the 11 bytes of the read frame
  // and appended to it.
  EXPECT_EQ(reader->requests().back(), unhex(rd(0, 263, 1) + " " + hex(Bytes{uint8_t(cr_bcc(11, unhex(rd(0, 263, 1)).data()))})));
}

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS

// The Windows page transfers: no presence check, blocks up to the page end
// (no more than one frame carries), each request tried up to four times,
// each read block asked for twice.
TEST_F(At45Wire, WindowsWriteRunsToThePageEnd) {
  ASSERT_GE(open_link(), 0);
  const Bytes d = seq(400);
  for (int i = 0; i < 2; ++i) reader->reply(ok());
  // 400 bytes from page 3 offset 100: 164 reach the page end, and the other 236 go to page 4 in
  // one frame.
  ASSERT_EQ(write_45(fd, 3, 100, 400, d.data()), 0);
  EXPECT_EQ(requests_without_bcc(), (std::vector<std::string>{
                                        wr(3, 100, Bytes(d.begin(), d.begin() + 164)),
                                        wr(4, 0, Bytes(d.begin() + 164, d.begin() + 164 + 236)),
                                    }));
  // A whole page from offset 0 is more than one request frame holds.
  reader->clear();
  for (int i = 0; i < 2; ++i) reader->reply(ok());
  // From offset 0 the page splits 250 + 14, so one write frame carries at most 250 data bytes.
  ASSERT_EQ(write_45(fd, 7, 0, 264, d.data()), 0);
  EXPECT_EQ(requests_without_bcc(), (std::vector<std::string>{
                                        wr(7, 0, Bytes(d.begin(), d.begin() + 250)),
                                        wr(7, 250, Bytes(d.begin() + 250, d.begin() + 264)),
                                    }));
}

TEST_F(At45Wire, WindowsWriteTriesEachBlockFourTimes) {
  ASSERT_GE(open_link(), 0);
  const Bytes d = seq(10);
  // Two refusals and then an acceptance give three identical frames and result 0.
  reader->reply(response(0x21));
  reader->reply(response(0x21));
  reader->reply(ok());
  EXPECT_EQ(write_45(fd, 0, 0, 10, d.data()), 0);
  EXPECT_EQ(requests_without_bcc(), std::vector<std::string>(3, wr(0, 0, d)));
  reader->clear();
  // Four refusals use up the tries. The last refusal's code, -0x24, is returned, and no fifth
  // frame goes out.
  for (int i = 0; i < 4; ++i) reader->reply(response(uint8_t(0x21 + i)));
  EXPECT_EQ(write_45(fd, 0, 0, 10, d.data()), -0x24);
  EXPECT_EQ(reader->requests().size(), 4u);
}

TEST_F(At45Wire, WindowsReadAsksTwiceAndKeepsTheFirstReply) {
  ASSERT_GE(open_link(), 0);
  // 200 bytes from page 3 offset 100 split 164 + 36. The fill bytes show which reply of each pair
  // the buffer keeps.
  reader->reply(ok(Bytes(164, 0x01)));
  reader->reply(ok(Bytes(164, 0x02)));
  reader->reply(response(0x30));  // the first request of the next block fails once
  reader->reply(ok(Bytes(36, 0x03)));
  reader->reply(ok(Bytes(36, 0x04)));
  unsigned char buf[210];
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(read_45(fd, 3, 100, 200, buf), 0);
  // The failed request is sent again, so the second block takes three frames.
  EXPECT_EQ(requests_without_bcc(), (std::vector<std::string>{rd(3, 100, 164), rd(3, 100, 164), rd(4, 0, 36), rd(4, 0, 36), rd(4, 0, 36)}));
  // 0x01 and 0x03 come from the first good reply of each block.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(buf[i], i < 164 ? 0x01 : 0x03) << i;
  EXPECT_EQ(buf[200], 0xEE);
}

TEST_F(At45Wire, WindowsReadOfAWholePageFitsTheReceiveBuffer) {
  ASSERT_GE(open_link(), 0);
  // Reads split at 255 bytes, not at the write limit of 250, so 264 bytes from offset 0 go as 255
  // + 9.
  for (int i = 0; i < 2; ++i) reader->reply(ok(Bytes(255, 0x05)));
  for (int i = 0; i < 2; ++i) reader->reply(ok(Bytes(9, 0x06)));
  unsigned char buf[264];
  ASSERT_EQ(read_45(fd, 0, 0, 264, buf), 0);
  EXPECT_EQ(requests_without_bcc(), (std::vector<std::string>{rd(0, 0, 255), rd(0, 0, 255), rd(0, 255, 9), rd(0, 255, 9)}));
  EXPECT_EQ(buf[254], 0x05);
  EXPECT_EQ(buf[255], 0x06);
}

TEST_F(At45Wire, WindowsTransfersCheckTheirArguments) {
  ASSERT_GE(open_link(), 0);
  unsigned char buf[4];
  EXPECT_EQ(read_45(fd, 0, 0, 0, buf), -143);
  EXPECT_EQ(write_45(fd, 0, 264, 1, buf), -144);
  EXPECT_EQ(read_45(fd, 2047, 263, 2, buf), -143);
  EXPECT_TRUE(reader->requests().empty());
}

#endif

}  // namespace
