#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "common/errors.h"
#include "link/frame.h"
#include "test_util.h"

using namespace ktic;

TEST(Frame, StatusRequestBytes) {
  Request r(Cmd::Status, CardType::Reader);
  EXPECT_EQ(hex(r.bytes().data(), r.size()), "AA B9 00 05 80 00 00 00 00 96");
}

TEST(Frame, ReadRequestCarriesCountBigEndian) {
  Request v = Request::read(Cmd::Version, CardType::Reader, 0, 10);
  EXPECT_EQ(hex(v.bytes().data(), v.size()), "AA B0 00 07 80 00 00 00 00 00 0A 97");
  Request e = Request::read(Cmd::ReadMemory, CardType::Reader, 0x120, 96);
  EXPECT_EQ(hex(e.bytes().data(), e.size()).substr(0, 32), "AA B7 00 07 80 00 00 01 20 00 60");
}

TEST(Frame, WriteRequestOfLargestPiece) {
  std::vector<uint8_t> data(144, 0x5A);
  Request w(Cmd::WriteMemory, CardType::Reader, 0);
  w.add(data.data(), data.size());
  auto b = w.bytes();
  ASSERT_EQ(w.size(), 154u);
  EXPECT_EQ(b[3], 149);
  EXPECT_EQ(bcc(b.data(), w.size()), 0);
}

TEST(Frame, AddNeverGrowsPastTheFrame) {
  std::vector<uint8_t> big(400, 1);
  Request w(Cmd::WriteMemory, CardType::Reader, 0);
  w.add(big.data(), big.size());
  EXPECT_EQ(w.n, kMaxRequestData);
}

struct ParseCase {
  const char *name;
  std::vector<uint8_t> bytes;
  ResponseParser::Step last;
  size_t consumed;  // bytes fed when the parser gave its verdict
};

// Names a case in test output (its bytes include padding).
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class ParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserCases, Verdict) {
  const ParseCase &c = GetParam();
  ResponseParser p;
  ResponseParser::Step s = ResponseParser::Step::More;
  size_t i = 0;
  while (i < c.bytes.size() && s == ResponseParser::Step::More) s = p.feed(c.bytes[i++]);
  EXPECT_EQ(static_cast<int>(s), static_cast<int>(c.last));
  EXPECT_EQ(i, c.consumed);
  // Only a frame whose checks held can be looked at.
  EXPECT_EQ(p.frame() != nullptr, c.last == ResponseParser::Step::Frame);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ParserCases,
    ::testing::Values(
        // N = 0: five bytes, BCC = 55 ^ status ^ hi ^ 0.
        ParseCase{"empty", {0x55, 0x00, 0x00, 0x00, 0x55}, ResponseParser::Step::Frame, 5},
        ParseCase{"status85", {0x55, 0x85, 0x00, 0x00, 0xD0}, ResponseParser::Step::Frame, 5},
        ParseCase{"data", {0x55, 0x00, 0x00, 0x02, 0x12, 0x34, 0x55 ^ 0x02 ^ 0x12 ^ 0x34}, ResponseParser::Step::Frame, 7},
        // A wrong lead byte is refused on the first byte.
        ParseCase{"lead", {0x54, 0x00, 0x00, 0x00, 0x54}, ResponseParser::Step::BadLead, 1},
        ParseCase{"bcc", {0x55, 0x00, 0x00, 0x00, 0x56}, ResponseParser::Step::BadBcc, 5},
        // The high length byte is stored but not counted.
        ParseCase{"hiIgnored", {0x55, 0x00, 0x01, 0x00, 0x54}, ResponseParser::Step::Frame, 5}),
    [](const ::testing::TestParamInfo<ParseCase> &c) { return std::string(c.param.name); });

TEST(Frame, WideLengthRefusesFramesLargerThanABuffer) {
  ResponseParser p(true);
  for (uint8_t b : {0x55, 0x00, 0x01}) EXPECT_EQ(p.feed(b), ResponseParser::Step::More);
  EXPECT_EQ(p.feed(0x00), ResponseParser::Step::TooLong);  // 256 data bytes
}

TEST(Frame, CopyDataNeverPastTheFrame) {
  ResponseParser p;
  for (uint8_t b : {0x55, 0x00, 0x00, 0x02, 0xAB, 0xCD}) p.feed(b);
  ASSERT_EQ(p.feed(0x55 ^ 0x02 ^ 0xAB ^ 0xCD), ResponseParser::Step::Frame);
  uint8_t out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_NE(p.frame(), nullptr);
  EXPECT_EQ(p.frame()->copy_data(out, 8), 2u);
  EXPECT_EQ(out[1], 0xCD);
  EXPECT_EQ(out[2], 1);
}

TEST(Errors, EveryCodeHasAName) {
  for (int i = 0; i < kErrorCount; ++i) {
    EXPECT_STRNE(ktic_strerror(kErrors[i].code), "unknown result code") << kErrors[i].code;
  }
  EXPECT_STREQ(ktic_strerror(-0x21), "the reader answered status 0x21");
  EXPECT_STREQ(ktic_strerror(-131), "the device password is in effect and has not been presented");
  EXPECT_STREQ(ktic_strerror(12345), "unknown result code");
}

TEST(Errors, BccRoutines) {
  const unsigned char req[] = {0xAA, 0xB9, 0x00, 0x05, 0x80, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(cr_bcc(9, req), 0x96);
  EXPECT_EQ(cr_bcc(0, req), 0);
  const unsigned char good[] = {0x55, 0x00, 0x00, 0x00, 0x55};
  const unsigned char bad[] = {0x55, 0x00, 0x00, 0x00, 0x56};
  EXPECT_EQ(ck_bcc(5, good), 0);
  EXPECT_EQ(ck_bcc(5, bad), -138);
}
