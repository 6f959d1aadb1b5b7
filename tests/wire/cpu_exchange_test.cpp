// CPU cards and the SAM on the wire: the exact frames with their check
// bytes, the attempts each operation makes, the T=1 follow-up of 61xx and
// 6Cxx, and the bounds of what reaches the caller's buffers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "common/flavour.h"
#include "ktic.h"
#include "support/t1_bytes.h"
#include "support/wire_fixture.h"
#include "test_util.h"

using namespace testing_support;
using ktic::Flavour;
using ktic::kFlavour;

namespace {

constexpr bool kWin = kFlavour == Flavour::Windows;
constexpr bool kSco = kFlavour == Flavour::Sco;

Bytes ok(const Bytes &data = {}) { return response(0, data); }

constexpr auto t1 = t1_bytes::block;

// INF of n data bytes (n, n+1, ...) followed by SW1 SW2.
Bytes inf(size_t n, uint8_t sw1, uint8_t sw2, uint8_t first = 0x10) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(first + i));
  b.push_back(sw1);
  b.push_back(sw2);
  return b;
}

// The request frame of an exchange (0x21) carrying bytes, with the check
// byte over the header alone or over everything.
std::string exchange_frame(uint8_t target, const Bytes &data, bool header_check) {
  Bytes f{0xAA, 0x21, 0x80, static_cast<uint8_t>(data.size() + 5), target, 0, 0, 0, 0};
  uint8_t x = 0;
  for (uint8_t v : f) x ^= v;
  for (uint8_t v : data) {
    f.push_back(v);
    if (!header_check) x ^= v;
  }
  f.push_back(x);
  return hex(f);
}

// The operations with a card-target and a SAM-target form, for the tables:
// cpu_protocol and the build's own SAM (Unix) or target-chosen (Windows)
// T=1 exchange.
int card_t1(int fd, const Bytes &block, unsigned char *reply) {
  return cpu_protocol(fd, static_cast<kt_int>(block.size()), block.data(), reply);
}
int sam_t1(int fd, const Bytes &block, unsigned char *reply) {
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
  kt_int count = 0;
  return card_protocol(fd, 1, static_cast<kt_int>(block.size()), block.data(), &count, reply);
#else
  return sam_protocol(fd, static_cast<kt_int>(block.size()), block.data(), reply);
#endif
}

struct FrameCase {
  const char *name;
  std::function<int(int)> call;
  std::vector<Bytes> replies;
  std::vector<std::string> requests;  // hex, check byte included
  int rc;
};

std::vector<FrameCase> frame_cases() {
  static unsigned char buf[KT_T1_REPLY_MAX];
  static kt_int count;
  const Bytes apdu = t1(0x00, 0x00, {0x00, 0x84, 0x00, 0x00, 0x08});
  const Bytes bad_lrc = {0x00, 0x00, 0x01, 0x42, 0x99};  // its LRC is not the XOR
  std::vector<FrameCase> c = {
      {"cpu_reset", [](int fd) { return cpu_reset(fd, buf); }, {ok({0x3B, 0x00})},
       {"AA 20 80 05 20 00 00 00 00 2F"}, 0},
      {"cpu_protocol_first_check_is_header_only", [bad_lrc](int fd) { return card_t1(fd, bad_lrc, buf); },
       {ok(t1(0, 0, {0x90, 0x00}))}, {exchange_frame(0x20, bad_lrc, true)}, 0},
      {"cpu_protocol_well_formed_block", [apdu](int fd) { return card_t1(fd, apdu, buf); },
       {ok(t1(0, 0, {0x90, 0x00}))}, {exchange_frame(0x20, apdu, false)}, 0},
      // The SAM's (and the Windows card_protocol's) first frame takes the
      // frame rule's check byte.
      {"sam_t1_first_check_is_whole", [bad_lrc](int fd) { return sam_t1(fd, bad_lrc, buf); },
       {ok(t1(0, 0, {0x90, 0x00}))}, {exchange_frame(0x21, bad_lrc, false)}, 0},
      {"t1_len_251_refused", [](int fd) { return cpu_protocol(fd, 251, buf, buf); }, {}, {}, -143},
      {"t1_negative_len_refused", [](int fd) { return cpu_protocol(fd, -1, buf, buf); }, {}, {}, -143},
      {"t1_status_after_three_attempts", [apdu](int fd) { return card_t1(fd, apdu, buf); },
       {response(0x41), response(0x42), response(0x43)},
       {exchange_frame(0x20, apdu, false), exchange_frame(0x20, apdu, false), exchange_frame(0x20, apdu, false)},
       -0x43},
  };
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
  c.push_back({"card_reset_card", [](int fd) { return card_reset(fd, 0, &count, buf); }, {ok({0x3B})},
               {"AA 20 80 05 20 00 00 00 00 2F"}, 0});
  c.push_back({"card_reset_sam_one_attempt", [](int fd) { return card_reset(fd, 7, &count, buf); },
               {response(0x89)}, {"AA 20 80 05 21 00 00 00 00 2E"}, -0x89});
#else
  const Bytes raw = {0x00, 0xA4, 0x04, 0x00};  // XORs to 0xA0
  c.push_back({"sam_reset_one_attempt", [](int fd) { return sam_reset(fd, &count, buf); }, {response(0x89)},
               {"AA 20 80 05 21 00 00 00 00 2E"}, -0x89});
  c.push_back({"cpu_comres_len0", [](int fd) { return cpu_comres(fd, 0, buf, buf); }, {ok({0x90, 0x00})},
               {"AA 21 80 05 20 00 00 00 00 2E"}, 0});
  c.push_back({"cpu_comres_whole_check", [raw](int fd) { return cpu_comres(fd, 4, raw.data(), buf); },
               {ok({0x90, 0x00})}, {exchange_frame(0x20, raw, false)}, 0});
  c.push_back({"sam_comres_header_check", [raw](int fd) { return sam_comres(fd, 4, raw.data(), buf); },
               {ok({0x90, 0x00})}, {exchange_frame(0x21, raw, true)}, 0});
  c.push_back({"cpu_comres_len_251_refused", [](int fd) { return cpu_comres(fd, 251, buf, buf); }, {}, {}, -143});
  c.push_back({"cpu_comres_three_attempts", [raw](int fd) { return cpu_comres(fd, 4, raw.data(), buf); },
               {response(0x51), response(0x52), response(0x53), ok()},
               {exchange_frame(0x20, raw, false), exchange_frame(0x20, raw, false), exchange_frame(0x20, raw, false)},
               -0x53});
  c.push_back({"sam_comres_third_attempt_succeeds", [raw](int fd) { return sam_comres(fd, 4, raw.data(), buf); },
               {response(0x51), response(0x52), ok({0x90, 0x00})},
               {exchange_frame(0x21, raw, true), exchange_frame(0x21, raw, true), exchange_frame(0x21, raw, true)}, 0});
  c.push_back({"set_card_baud_card", [](int fd) { return set_card_baud(fd, 0, 0x13); }, {ok()},
               {"AA 22 00 06 20 00 00 00 00 13 BD"}, 0});
  c.push_back({"set_card_baud_low_byte_0_is_card", [](int fd) { return set_card_baud(fd, 0x100, 0x13); }, {ok()},
               {"AA 22 00 06 20 00 00 00 00 13 BD"}, 0});
  c.push_back({"set_card_baud_sam", [](int fd) { return set_card_baud(fd, 2, 0x13); }, {response(0x20)},
               {"AA 22 00 06 21 00 00 00 00 13 BC"}, -0x20});
  c.push_back({"sam_select", [](int fd) { return sam_select(fd, 0x02); }, {ok()},
               {"AA 23 00 06 21 00 00 00 00 02 AC"}, 0});
  c.push_back({"sam_power_on", [](int fd) { return sam_power_on(fd); }, {ok()}, {"AA B2 00 05 21 00 00 00 00 3C"}, 0});
  c.push_back({"sam_power_down_one_attempt", [](int fd) { return sam_power_down(fd); }, {response(0x89), ok()},
               {"AA B3 00 05 21 00 00 00 00 3D"}, -0x89});
#endif
  return c;
}

class CpuFrames : public WireTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(CpuFrames, ExactFramesAttemptsAndResult) {
  const FrameCase &c = GetParam();
  ASSERT_GE(open_link(), 0);
  for (const Bytes &r : c.replies) reader->reply(r);
  EXPECT_EQ(c.call(fd), c.rc);
  EXPECT_EQ(sent(), c.requests);
}

// The case as the test listing (and so CTest's test name) shows it, not the
// struct's raw bytes.
void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cpu, CpuFrames, ::testing::ValuesIn(frame_cases()),
                         [](const ::testing::TestParamInfo<FrameCase> &i) { return std::string(i.param.name); });

using CpuReset = WireTest;

// Four attempts: three failures and a good reply succeed, a fourth failure
// gives the last failure's code. Failures of any kind count alike.
TEST_F(CpuReset, FourAttempts) {
  ASSERT_GE(open_link(), 0);
  struct {
    std::vector<Bytes> replies;
    int rc;
    size_t requests;
  } rows[] = {
      {{response(0x11), response(0x12), response(0x13), ok({0x3B})}, 0, 4},
      {{response(0x11), response(0x12), response(0x13), response(0x14), ok({0x3B})}, -0x14, 4},
      {{response(0x11), Bytes{0x56}, response(0x13), ok({0x3B})}, 0, 4},
      {{response(0x11), response(0x12), response(0x13), Bytes{0x56}}, kWin ? -142 : -128, 4},
  };
  for (auto &row : rows) {
    reader->clear();
    for (const Bytes &r : row.replies) reader->reply(r);
    unsigned char atr[KT_ATR_MAX];
    EXPECT_EQ(cpu_reset(fd, atr), row.rc);
    EXPECT_EQ(reader->requests().size(), row.requests);
  }
}

// The reply's high length byte announces more than the frame carried (the
// receive counts the low byte alone): only the bytes of the frame are
// copied.
TEST_F(CpuReset, CopiesNoMoreThanTheFrameCarried) {
  ASSERT_GE(open_link(), 0);
  Bytes frame = {0x55, 0x00, 0x01, 0x03, 0x3B, 0x02, 0x14};
  uint8_t x = 0;
  for (uint8_t v : frame) x ^= v;
  frame.push_back(x);
  reader->reply(frame);
  unsigned char atr[KT_ATR_MAX + 8];
  std::memset(atr, 0xEE, sizeof atr);
  ASSERT_EQ(cpu_reset(fd, atr), 0);
  EXPECT_EQ(hex(atr, 4), "3B 02 14 EE");
  for (size_t i = 3; i < sizeof atr; ++i) ASSERT_EQ(atr[i], 0xEE) << i;
}

#if KTIC_FLAVOUR == KTIC_FLAVOUR_SCO
// Captures what fn writes to standard output.
std::string stdout_of(const std::function<void()> &fn) {
  std::fflush(stdout);
  char path[] = "/tmp/ktic-stdout-XXXXXX";
  int tmp = mkstemp(path);
  int saved = dup(1);
  dup2(tmp, 1);
  fn();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  char b[256];
  lseek(tmp, 0, SEEK_SET);
  for (ssize_t n; (n = read(tmp, b, sizeof b)) > 0;) out.append(b, static_cast<size_t>(n));
  close(tmp);
  unlink(path);
  return out;
}

TEST_F(CpuReset, ScoToldOnStandardOutput) {
  ASSERT_GE(open_link(), 0);
  unsigned char atr[KT_ATR_MAX];
  for (int i = 0; i < 4; ++i) reader->reply(response(0x21));
  EXPECT_EQ(stdout_of([&] { EXPECT_EQ(cpu_reset(fd, atr), -0x21); }),
            "rData[1] error!\nrData[1] error!\nrData[1] error!\nrData[1] error!\n");
  reader->clear();
  reader->reply(response(0x21));
  reader->reply(ok({0x3B}));
  EXPECT_EQ(stdout_of([&] { EXPECT_EQ(cpu_reset(fd, atr), 0); }), "rData[1] error!\n");
  reader->clear();
  for (int i = 0; i < 3; ++i) reader->reply(response(0x21));
  reader->reply(Bytes{0x56});
  EXPECT_EQ(stdout_of([&] { EXPECT_EQ(cpu_reset(fd, atr), -128); }),
            "rData[1] error!\nrData[1] error!\nrData[1] error!\nreceive_com() error!\n");
}
#endif

// The SCO build waits the long time for the first byte of the reset's reply.
TEST_F(CpuReset, FirstByteWaitPerBuild) {
  ASSERT_GE(open_link(), 0);
  Reply late{ok({0x3B})};
  // Past the normal wait, within the long one; and well past the moment the
  // host gives up its first attempt (a COM wait may run one read of 200 ms
  // over, more on a loaded machine), so that the reply does not land in the
  // purge before the second request.
  late.delay_ms = kWin ? 3000 : 4000;
  reader->reply(late);
  reader->reply(ok({0x3B}));
  unsigned char atr[KT_ATR_MAX];
  EXPECT_EQ(cpu_reset(fd, atr), 0);
  if (kSco) {
    EXPECT_EQ(reader->requests().size(), 1u);
  } else {
    // The late reply came after the normal wait: a failed attempt, and the
    // reset was sent again.
    EXPECT_TRUE(reader->wait_requests(2));
  }
}

// ---- T=1 follow-up ------------------------------------------------------

struct T1Case {
  const char *name;
  Bytes block;                 // the caller's block
  std::vector<Bytes> replies;  // the card's blocks, each in a good frame
  std::vector<Bytes> sent;     // blocks sent after the caller's
  std::string reply;           // hex of the merged reply
};

std::vector<T1Case> t1_cases() {
  const Bytes select = t1(0x00, 0x00, {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00});
  const Bytes read = t1(0x00, 0x00, {0x00, 0xB0, 0x00, 0x00, 0x00});
  const Bytes read40 = t1(0x00, 0x40, {0x00, 0xB0, 0x00, 0x00, 0x00});
  return {
      {"single_block", select, {t1(0x00, 0x00, inf(3, 0x90, 0x00))}, {}, "00 00 05 " + hex(inf(3, 0x90, 0x00))},
      {"61_without_data_sends_get_response", select,
       {t1(0x00, 0x00, {0x61, 0x10}), t1(0x00, 0x40, inf(0x10, 0x90, 0x00))},
       {t1(0x00, 0x40, {0x00, 0xC0, 0x00, 0x00, 0x10})},
       "00 40 12 " + hex(inf(0x10, 0x90, 0x00))},
      {"6C_sends_the_command_again_with_le", read,
       {t1(0x00, 0x00, {0x6C, 0x20}), t1(0x00, 0x40, inf(0x20, 0x90, 0x00))},
       {t1(0x00, 0x40, {0x00, 0xB0, 0x00, 0x00, 0x20})},
       "00 40 22 " + hex(inf(0x20, 0x90, 0x00))},
      {"6C_toggles_pcb_40_to_00", read40,
       {t1(0x00, 0x40, {0x6C, 0x08}), t1(0x00, 0x00, inf(8, 0x90, 0x00))},
       {t1(0x00, 0x00, {0x00, 0xB0, 0x00, 0x00, 0x08})},
       "00 00 0A " + hex(inf(8, 0x90, 0x00))},
      // Two 61xx blocks with LEN 12 and 6, then a last one with LEN 4: 10
      // and 4 data bytes gathered, then the last 4 INF bytes, LEN 18. The
      // GET RESPONSE blocks go on alternating the send sequence bit from
      // the caller's block.
      {"two_61_then_last", select,
       {t1(0x00, 0x00, inf(10, 0x61, 0x04, 0xA0)), t1(0x00, 0x40, inf(4, 0x61, 0x02, 0xB0)),
        t1(0x00, 0x00, inf(2, 0x90, 0x00, 0xC0))},
       {t1(0x00, 0x40, {0x00, 0xC0, 0x00, 0x00, 0x04}), t1(0x00, 0x00, {0x00, 0xC0, 0x00, 0x00, 0x02})},
       "00 00 12 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 B0 B1 B2 B3 C0 C1 90 00"},
      {"6C_then_61", read,
       {t1(0x00, 0x00, {0x6C, 0x04}), t1(0x00, 0x40, inf(2, 0x61, 0x02, 0xA0)),
        t1(0x00, 0x00, inf(2, 0x90, 0x00, 0xB0))},
       {t1(0x00, 0x40, {0x00, 0xB0, 0x00, 0x00, 0x04}), t1(0x00, 0x00, {0x00, 0xC0, 0x00, 0x00, 0x02})},
       "00 00 06 A0 A1 B0 B1 90 00"},
      // A 6Cxx after a GET RESPONSE rebuilds the caller's command at the
      // length of the block last sent (9 bytes): its bytes 2..6, then Le.
      {"61_then_6C_keeps_last_length", select,
       {t1(0x00, 0x00, {0x61, 0x04}), t1(0x00, 0x40, {0x6C, 0x02}), t1(0x00, 0x00, inf(2, 0x90, 0x00, 0xB0))},
       {t1(0x00, 0x40, {0x00, 0xC0, 0x00, 0x00, 0x04}),
        [] {
          Bytes b = {0x00, 0x00, 0x07, 0x00, 0xA4, 0x04, 0x00, 0x02};
          uint8_t x = 0;
          for (uint8_t v : b) x ^= v;
          b.push_back(x);
          return b;
        }()},
       "00 00 04 B0 B1 90 00"},
  };
}

class CpuT1 : public WireTest, public ::testing::WithParamInterface<T1Case> {};

TEST_P(CpuT1, FollowUpBlocksAndMergedReply) {
  const T1Case &c = GetParam();
  ASSERT_GE(open_link(), 0);
  for (const Bytes &b : c.replies) reader->reply(ok(b));
  unsigned char reply[KT_T1_REPLY_MAX + 4];
  std::memset(reply, 0xEE, sizeof reply);
  ASSERT_EQ(card_t1(fd, c.block, reply), 0);
  const std::vector<Bytes> got = reader->requests();
  ASSERT_EQ(got.size(), c.sent.size() + 1);
  for (size_t i = 0; i < c.sent.size(); ++i)
    EXPECT_EQ(hex(got[i + 1]), exchange_frame(0x20, c.sent[i], true)) << "follow-up " << i;
  // The merged block, then the last block's LRC, the frame's check byte and
  // two filler bytes, and nothing more.
  const Bytes &last = c.replies.back();
  const std::string tail = hex(Bytes{last.back(), ok(last).back(), 0xFF, 0xFF});
  const size_t total = unhex(c.reply).size() + 4;
  EXPECT_EQ(hex(reply, total), c.reply + " " + tail);
  for (size_t i = total; i < sizeof reply; ++i) ASSERT_EQ(reply[i], 0xEE) << "written at " << i;
}

void PrintTo(const T1Case &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cpu, CpuT1, ::testing::ValuesIn(t1_cases()),
                         [](const ::testing::TestParamInfo<T1Case> &i) { return std::string(i.param.name); });

using CpuT1Bounds = WireTest;

// The two bytes after the frame's check byte are filler, 0xFF, whatever the
// reply's length: never bytes from outside the received frame (such as
// those of a longer reply received before).
TEST_F(CpuT1Bounds, TrailingFillerNeverComesFromOutsideTheFrame) {
  ASSERT_GE(open_link(), 0);
  unsigned char reply[KT_T1_REPLY_MAX];
  const Bytes cmd = t1(0, 0, {0x00, 0xB0, 0x00, 0x00, 0x00});
  reader->reply(ok(t1(0, 0, Bytes(250, 0xAB))));
  ASSERT_EQ(card_t1(fd, cmd, reply), 0);
  const Bytes last = t1(0, 0, inf(150, 0x90, 0x00));
  const Bytes frame = ok(last);
  reader->reply(frame);
  std::memset(reply, 0xEE, sizeof reply);
  ASSERT_EQ(card_t1(fd, cmd, reply), 0);
  EXPECT_EQ(hex(reply + 3 + 152, 5), hex(Bytes{last.back(), frame.back(), 0xFF, 0xFF, 0xEE}));
}

// A card that keeps answering 61xx: at most KT_T1_MAX_FOLLOWUPS follow-up
// blocks, then -143.
TEST_F(CpuT1Bounds, FollowUpRoundsAreBounded) {
  ASSERT_GE(open_link(), 0);
  reader->set_responder([](const Bytes &) { return Reply{ok(t1(0, 0, {0x61, 0x00}))}; });
  unsigned char reply[KT_T1_REPLY_MAX];
  EXPECT_EQ(card_t1(fd, t1(0, 0, {0x00, 0xB0, 0x00, 0x00, 0x00}), reply), -143);
  EXPECT_EQ(reader->requests().size(), 1u + KT_T1_MAX_FOLLOWUPS);
}

// Gathered data may not pass 255 INF bytes in all (the merged LEN is one
// byte): the card that would go past it ends the exchange with -143, and
// nothing is written past KT_T1_REPLY_MAX.
TEST_F(CpuT1Bounds, MergedReplySizeIsBounded) {
  ASSERT_GE(open_link(), 0);
  struct {
    std::vector<size_t> chunks;  // data bytes of each 61xx block; a last 90 00 block follows
    size_t last;                 // data bytes of the last block
    int rc;
  } rows[] = {
      {{200, 53}, 0, 0},    // 253 + SW1 SW2 = 255 INF bytes
      {{200, 54}, 0, -143}, // the last block's SW would not fit
      {{200}, 54, -143},    // 200 + 54 + 2
      {{200}, 53, 0},
  };
  for (auto &row : rows) {
    reader->clear();
    for (size_t n : row.chunks) reader->reply(ok(t1(0, 0, inf(n, 0x61, 0x10, 0x01))));
    reader->reply(ok(t1(0, 0, inf(row.last, 0x90, 0x00, 0x02))));
    unsigned char reply[KT_T1_REPLY_MAX + 16];
    std::memset(reply, 0xEE, sizeof reply);
    EXPECT_EQ(card_t1(fd, t1(0, 0, {0x00, 0xB0, 0x00, 0x00, 0x00}), reply), row.rc);
    for (size_t i = KT_T1_REPLY_MAX; i < sizeof reply; ++i) ASSERT_EQ(reply[i], 0xEE) << i;
    if (row.rc == 0) {
      EXPECT_EQ(reply[2], 255);
    }
  }
}

// A reply whose block does not reach the SW1 SW2 it announces is refused.
TEST_F(CpuT1Bounds, ReplyShorterThanItsBlock) {
  ASSERT_GE(open_link(), 0);
  for (const Bytes &data : {Bytes{}, Bytes{0x00, 0x00}, Bytes{0x00, 0x00, 0x05, 0x90, 0x00}}) {
    reader->clear();
    reader->reply(ok(data));
    unsigned char reply[KT_T1_REPLY_MAX];
    EXPECT_EQ(card_t1(fd, t1(0, 0, {0x00, 0xB0, 0x00, 0x00, 0x00}), reply), -130) << hex(data);
  }
}

// A card block whose LRC is wrong is not handed back as the card's answer,
// after follow-up blocks neither.
TEST_F(CpuT1Bounds, GarbledReplyIsAFailure) {
  ASSERT_GE(open_link(), 0);
  for (bool after_follow_up : {false, true}) {
    reader->clear();
    if (after_follow_up) reader->reply(ok(t1(0, 0, {0x61, 0x02})));
    Bytes bad = t1(0, 0x40, {0x01, 0x02, 0x90, 0x00});
    bad.back() ^= 0x01;
    reader->reply(ok(bad));
    unsigned char reply[KT_T1_REPLY_MAX];
    EXPECT_EQ(card_t1(fd, t1(0, 0, {0x00, 0xB0, 0x00, 0x00, 0x02}), reply), KT_ERR_T1) << after_follow_up;
  }
}

// A failure after follow-up blocks leaves the gathered INF bytes from
// offset 3 on.
TEST_F(CpuT1Bounds, FailureKeepsWhatWasGathered) {
  ASSERT_GE(open_link(), 0);
  reader->reply(ok(t1(0, 0, inf(3, 0x61, 0x05, 0xA0))));
  for (int i = 0; i < 3; ++i) reader->reply(response(0x77));
  unsigned char reply[KT_T1_REPLY_MAX];
  std::memset(reply, 0xEE, sizeof reply);
  EXPECT_EQ(card_t1(fd, t1(0, 0, {0x00, 0xB0, 0x00, 0x00, 0x00}), reply), -0x77);
  EXPECT_EQ(hex(reply, 7), "EE EE EE A0 A1 A2 EE");
}

// The Linux cpu_protocol counts failures anew with every GET RESPONSE block;
// the SCO and Windows cpu_protocol and every SAM exchange count them over
// the whole call.
TEST_F(CpuT1Bounds, FailureCountingPerOperationAndBuild) {
  ASSERT_GE(open_link(), 0);
  const Bytes block = t1(0, 0, {0x00, 0xB0, 0x00, 0x00, 0x00});
  struct {
    const char *op;
    std::function<int(unsigned char *)> call;
    bool per_block;
  } rows[] = {
      {"card", [&](unsigned char *r) { return card_t1(fd, block, r); }, kFlavour == Flavour::Linux},
      {"sam", [&](unsigned char *r) { return sam_t1(fd, block, r); }, false},
  };
  for (auto &row : rows) {
    reader->clear();
    // Two failures, 61xx, two failures, the last block.
    reader->reply(response(0x31));
    reader->reply(response(0x32));
    reader->reply(ok(t1(0, 0, {0x61, 0x02})));
    reader->reply(response(0x33));
    reader->reply(response(0x34));
    reader->reply(ok(t1(0, 0, {0x01, 0x02, 0x90, 0x00})));
    unsigned char reply[KT_T1_REPLY_MAX];
    EXPECT_EQ(row.call(reply), row.per_block ? 0 : -0x33) << row.op;
    EXPECT_EQ(reader->requests().size(), row.per_block ? 6u : 4u) << row.op;
  }
}

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
// card_reset and card_protocol report their counts.
TEST_F(CpuT1Bounds, WindowsCounts) {
  ASSERT_GE(open_link(), 0);
  reader->reply(ok({0x3B, 0x11, 0x22}));
  unsigned char buf[KT_T1_REPLY_MAX];
  kt_int count = -1;
  ASSERT_EQ(card_reset(fd, 0, &count, buf), 0);
  EXPECT_EQ(count, 3);
  reader->reply(response(0x10));
  EXPECT_EQ(card_reset(fd, 0, &count, buf), -0x10);
  EXPECT_EQ(count, 0);

  reader->reply(ok(t1(0, 0, inf(4, 0x61, 0x02, 0xA0))));
  reader->reply(ok(t1(0, 0, inf(2, 0x90, 0x00, 0xB0))));
  const Bytes block = t1(0, 0, {0x00, 0xB0, 0x00, 0x00, 0x00});
  ASSERT_EQ(card_protocol(fd, 0, static_cast<kt_int>(block.size()), block.data(), &count, buf), 0);
  // 3 header bytes, 4 gathered, 4 INF, LRC and three trailing bytes.
  EXPECT_EQ(count, 3 + 4 + 4 + 4);
  EXPECT_EQ(buf[2], 8);
}
#else
TEST_F(CpuT1Bounds, SamResetCount) {
  ASSERT_GE(open_link(), 0);
  reader->reply(ok({0x3B, 0x11, 0x22}));
  unsigned char buf[KT_ATR_MAX];
  kt_int count = -1;
  ASSERT_EQ(sam_reset(fd, &count, buf), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(hex(buf, 3), "3B 11 22");
  count = -1;
  reader->reply(response(0x89));
  EXPECT_EQ(sam_reset(fd, &count, buf), -0x89);
  EXPECT_EQ(count, 0);
}
#endif

}  // namespace
