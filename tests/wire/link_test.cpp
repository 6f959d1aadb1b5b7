// The exchange itself: how each kind of broken reply ends, within which
// bound, and what each build does with stale bytes.
#include <gtest/gtest.h>

#include <ostream>

#include "common/flavour.h"
#include "ktic.h"
#include "link/waits.h"
#include "support/wire_fixture.h"
#include "test_util.h"

using namespace testing_support;
using ktic::Flavour;
using ktic::kFlavour;

namespace {

constexpr bool kWin = kFlavour == Flavour::Windows;
constexpr ktic::Waits kWaits = kWin ? ktic::kWinSerialWaits : ktic::kUnixWaits;

struct ReplyCase {
  const char *name;
  Reply reply;
  int rc;
  int min_ms, max_ms;  // how long the call may take
};

// Names a case in test output (its bytes include padding).
void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

std::vector<ReplyCase> reply_cases() {
  Bytes good = response(0, {1});
  Bytes bad_bcc = good;
  bad_bcc.back() ^= 0x01;
  Bytes bad_lead = good;
  bad_lead[0] = 0x54;
  const int pb = kWaits.per_byte_ms;
  return {
      {"good", {good}, 0, 0, 500},
      // A wrong lead byte fails at once, without waiting for the rest of the frame.
      {"wrong_lead", {bad_lead}, kWin ? -142 : -128, 0, 500},
      {"wrong_bcc", {bad_bcc}, kWin ? -138 : -133, 0, 500},
      // A sound frame carrying status 0x85 is the status, negated.
      {"status_85", {response(0x85, {1})}, -133, 0, 500},
      // Bytes that stop after the first: the per-byte wait, not the first-byte wait.
      {"cut_after_lead", {Bytes{0x55}}, -132, pb - 50, pb + 500},
      {"cut_in_data", {Bytes{0x55, 0x00, 0x00, 0x05, 0x01}}, -132, pb - 50, pb + 500},
      // A byte slower than the per-byte wait inside the frame.
      {"slow_byte", {good, 0, 2, pb + 300}, -132, pb - 50, pb + 500},
      // A byte a little faster than the wait is fine.
      {"late_but_in_time", {good, 0, 2, pb / 2}, 0, pb / 2 - 50, pb + 300},
      // A frame claiming 255 data bytes and then noise: a code, no crash.
      {"noise_frame", {[] {
         Bytes b{0x55, 0x00, 0x00, 0xFF};
         for (int i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(i * 37 + 11));
         return b;
       }()},
       kWin ? -138 : -133, 0, 1500},
  };
}

class ReplyVerdict : public WireTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyVerdict, EndsWithTheRightCodeInTime) {
  const ReplyCase &c = GetParam();
  ASSERT_GE(open_link(), 0);
  reader->reply(c.reply);
  kt_int state = 0;
  int rc = 0;
  long ms = elapsed_ms([&] { rc = get_status0(fd, &state); });
  EXPECT_EQ(rc, c.rc);
  EXPECT_GE(ms, c.min_ms);
  EXPECT_LE(ms, c.max_ms);
}

INSTANTIATE_TEST_SUITE_P(Link, ReplyVerdict, ::testing::ValuesIn(reply_cases()),
                         [](const ::testing::TestParamInfo<ReplyCase> &i) { return std::string(i.param.name); });

using Waits = WireTest;

TEST_F(Waits, SilenceEndsAfterTheFirstByteWait) {
  ASSERT_GE(open_link(), 0);
  kt_int state;
  int rc = 0;
  long ms = elapsed_ms([&] { rc = get_status0(fd, &state); });
  EXPECT_EQ(rc, -132);
  EXPECT_GE(ms, kWaits.first_normal_ms - 20);
  EXPECT_LT(ms, kWaits.first_long_ms);  // not the long wait
}

TEST_F(Waits, LongReceiveWaitsForALateFirstByte) {
  ASSERT_GE(open_link(), 0);
  const int late = kWaits.first_normal_ms + 500;  // too late for the normal wait
  const unsigned char req[] = {0xAA, 0xB9, 0x00, 0x05, 0x80, 0x00, 0x00, 0x00, 0x00, 0x96};
  unsigned char buf[KT_RECV_BUF];

  reader->reply(Reply{response(0, {1}), late});
  ASSERT_EQ(send_com(fd, sizeof req, req), 0);
  EXPECT_EQ(receive_com(fd, buf), -132);

  // The late reply is all in the host's queue before the next request, which
  // leaves it behind; the long wait then gets the next reply.
  ASSERT_TRUE(reader->wait_replies_sent(1));
  reader->wait_requests(1);
  reader->clear();
  ASSERT_TRUE(reader->requests().empty());
  reader->reply(Reply{response(0, {1}), late});
  ASSERT_EQ(send_com(fd, sizeof req, req), 0);
  EXPECT_EQ(receive_com0(fd, buf), 0);
  EXPECT_EQ(hex(buf, 6), "55 00 00 01 01 55");
}

TEST_F(Waits, SingleByteReadsUseTheirLimits) {
  ASSERT_GE(open_link(), 0);
  unsigned char c = 0;
  long ms = elapsed_ms([&] { EXPECT_EQ(receive_data(fd, &c), -132); });
  EXPECT_GE(ms, kWaits.per_byte_ms - 20);
  EXPECT_LT(ms, kWaits.first_normal_ms);  // not a first-byte wait
  reader->push({0x42});
  EXPECT_EQ(receive_data_2k(fd, &c), 0);
  EXPECT_EQ(c, 0x42);
}

TEST_F(Waits, StaleBytesBeforeARequest) {
  ASSERT_GE(open_link(), 0);
  // Bytes the reader sent after an earlier failure are still queued: a
  // whole stale answer among them. Every build drops them before it sends
  // (SCO reads off up to 60, Windows purges, Linux flushes its input), so
  // the next call gets its own answer and not the stale one.
  const Bytes stale = response(0, {3});
  reader->push(stale);
  reader->push({0x01, 0x02, 0x03});
  ASSERT_TRUE(reader->wait_queued(stale.size() + 3));
  reader->reply(response(0, {1}));
  kt_int state = 0;
  EXPECT_EQ(get_status0(fd, &state), 0);
  EXPECT_EQ(state, 1);
}

TEST_F(Waits, DelayReturnsTenAndSleeps) {
  long ms = elapsed_ms([] { EXPECT_EQ(ic_delay(200000), 10); });
  EXPECT_GE(ms, 195);
  EXPECT_LT(ms, 2000);  // microseconds, not milliseconds
}

}  // namespace
