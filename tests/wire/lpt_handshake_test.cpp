// The Windows build's parallel-port transport against a reader scripted at
// register level: the exact register traces of both handshakes, every wait
// running out at its own limit, and the verdicts on what the reader sends.
#include "ktic.h"

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "platform/portio.h"
#include "support/scripted_lpt.h"
#include "support/wire_fixture.h"

using namespace testing_support;

namespace {

constexpr kt_int kBase = 0x378;
const Bytes kStatusRequest = {0xAA, 0xB9, 0x00, 0x05, 0x80, 0x00, 0x00, 0x00, 0x00, 0x96};

// What the host does for one request byte.
std::string sent(uint8_t b) {
  char s[64];
  std::snprintf(s, sizeof s, "C=0D S>80 D=%02X C=0F S>00 C=0D", b);
  return s;
}

std::string sent(const Bytes &frame) {
  std::string s = "C=0D D=FF";
  for (uint8_t b : frame) s += " " + sent(b);
  return s;
}

class LptWire : public ::testing::Test {
 protected:
  // Claims the port with a scripted reader in the given mode; the open's
  // own accesses are checked and dropped from the trace.
  int open(bool full_byte, long mode) {
    release();
    port = std::make_unique<ScriptedLpt>(full_byte);
    EXPECT_TRUE(ktic::set_port_io_factory([this](unsigned) { return std::make_unique<PortIoRef>(*port); }));
    const int h = ic_init(kBase, mode);
    EXPECT_EQ(port->take_trace(), "C=24 D=FF");
    return h;
  }
  int open(bool full_byte) { return open(full_byte, full_byte ? 1 : 0); }
  void TearDown() override { release(); }
  // The handles left open are closed before their scripted reader goes:
  // the library keeps the backend of an open port.
  void release() {
    ic_exit(8888);
    ic_exit(6666);
    EXPECT_TRUE(ktic::set_port_io_factory(nullptr));
  }

  std::unique_ptr<ScriptedLpt> port;
};

TEST_F(LptWire, OpenGivesTheHandleOfTheMode) {
  const struct {
    long mode;
    int handle;
  } rows[] = {{1, 8888}, {0, 6666}, {2, 6666}, {-1, 6666}};
  for (auto &r : rows) {
    EXPECT_EQ(open(true, r.mode), r.handle) << r.mode;
    EXPECT_EQ(ic_exit(r.handle), 0);
    EXPECT_EQ(port->take_trace(), "");  // closing touches nothing
  }
}

TEST_F(LptWire, FullByteExchangeRegisterByRegister) {
  const int h = open(true);
  port->reply(response(0x00, {0x01}));  // 55 00 00 01 01 55
  kt_int state = -1;
  ASSERT_EQ(get_status0(h, &state), 0);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(port->requests().size(), 1u);
  EXPECT_EQ(port->requests()[0], kStatusRequest);
  const std::string first = "C=27 C=27 C=27 S>80*3 D>55*3 C=25 C=25 C=25 S>00*3";
  auto next = [](const char *b) { return std::string("C=27 S>80 D>") + b + " C=25 S>00"; };
  EXPECT_EQ(port->take_trace(),
            sent(kStatusRequest) + " " + first + " " + next("00") + " " + next("00") + " " + next("01") + " " +
                next("01") + " " + next("55"));
  EXPECT_GE(port->pause_before_receive().count(), 1000);
}

TEST_F(LptWire, HalfByteExchangeRegisterByRegister) {
  const int h = open(false);
  port->reply(response(0x00, {0x5A}));  // 55 00 00 01 5A 0E
  ASSERT_EQ(send_com(h, static_cast<kt_int>(kStatusRequest.size()), kStatusRequest.data()), 0);
  unsigned char buf[KT_RECV_BUF];
  ASSERT_EQ(receive_com(h, buf), 0);
  EXPECT_EQ(Bytes(buf, buf + 6), response(0x00, {0x5A}));
  // The first byte, 0x55: each half three times over, on status bits 3-6.
  const std::string first =
      "C=26 C=26 C=26 S>A8*6 C=24 C=24 C=24 S>00*3 C=26 C=26 C=26 S>A8*6 C=24 C=24 C=24 S>00*3";
  auto next = [](const char *lo, const char *hi) {
    return std::string("C=26 S>") + lo + "*2 C=24 S>00 C=26 S>" + hi + "*2 C=24 S>00";
  };
  // 0x5A: status D0 gives the low half A, status A8 the high half 5.
  EXPECT_EQ(port->take_trace(), sent(kStatusRequest) + " " + first + " " + next("80", "80") + " " +
                                    next("80", "80") + " " + next("88", "80") + " " + next("D0", "A8") + " " +
                                    next("F0", "80"));
}

// A reader that stops after a number of changes of status bit 7: the wait
// it leaves the host in runs out at its limit, with -132 and the port idle.
struct Stall {
  bool full;
  int changes;
  int limit_ms;
  const char *tail;  // the host's last write and the reads it waited on, before it went idle
  const char *where;
};

void PrintTo(const Stall &s, std::ostream *os) { *os << (s.full ? "full byte, " : "half byte, ") << s.where; }

// The trace without read counts.
std::string plain(std::string t) {
  for (size_t at; (at = t.find('*')) != std::string::npos;) t.erase(at, t.find(' ', at) - at);
  return t;
}

class LptStall : public LptWire, public ::testing::WithParamInterface<Stall> {};

TEST_P(LptStall, EndsAtTheLimitOfItsWait) {
  const Stall &s = GetParam();
  const int h = open(s.full);
  port->reply(response(0x00, {0x01}));
  port->stall_after(s.changes);
  kt_int state;
  int rc = 0;
  const long ms = elapsed_ms([&] { rc = get_status0(h, &state); });
  EXPECT_EQ(rc, -132) << s.where;
  EXPECT_GE(ms, s.limit_ms) << s.where;
  EXPECT_LT(ms, s.limit_ms + 400) << s.where;
  const std::string trace = plain(port->take_trace());
  const std::string tail = std::string(" ") + s.tail + " C=24";
  ASSERT_GT(trace.size(), tail.size());
  EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail) << s.where << ": " << trace;
  // Request bytes put on the lines before the stall.
  size_t strobes = 0;
  for (size_t at = 0; (at = trace.find("C=0F", at)) != std::string::npos; at += 4) ++strobes;
  EXPECT_EQ(strobes, static_cast<size_t>(std::min(10, (s.changes + 1) / 2))) << s.where;
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, LptStall,
    ::testing::Values(Stall{true, 0, 800, "C=0D S>00", "no reader"},
                      Stall{true, 1, 800, "C=0F S>80", "first request byte not taken"},
                      Stall{true, 18, 800, "C=0D S>00", "reader not ready for the last request byte"},
                      Stall{true, 19, 800, "C=0F S>80", "last request byte not taken"},
                      Stall{true, 20, 3000, "C=27 C=27 C=27 S>00", "no answer"},
                      Stall{true, 21, 800, "C=25 C=25 C=25 S>80", "first byte held"},
                      Stall{true, 22, 800, "C=27 S>00", "second byte never offered"},
                      Stall{true, 31, 800, "C=25 S>80", "last byte held"},
                      Stall{false, 0, 800, "C=0D S>00", "no reader"},
                      Stall{false, 20, 3000, "C=26 C=26 C=26 S>00", "no answer"},
                      Stall{false, 21, 800, "C=24 C=24 C=24 S>A8", "first half held"},
                      Stall{false, 22, 800, "C=26 C=26 C=26 S>00", "second half never offered"},
                      Stall{false, 23, 800, "C=24 C=24 C=24 S>A8", "second half held"},
                      Stall{false, 24, 800, "C=26 S>00", "next byte never offered"},
                      Stall{false, 43, 800, "C=24 S>A8", "last half held"}),
    [](const ::testing::TestParamInfo<Stall> &i) {
      return std::string(i.param.full ? "Full" : "Half") + "After" + std::to_string(i.param.changes);
    });

TEST_F(LptWire, SendThatStallsGivesTimeOutNotSendFailure) {
  const int h = open(true);
  port->stall_after(4);  // two bytes go, the third is never taken in
  EXPECT_EQ(send_com(h, static_cast<kt_int>(kStatusRequest.size()), kStatusRequest.data()), -132);
  EXPECT_EQ(port->control(), 0x24);
  EXPECT_EQ(sendchar(h, 0xAA), -132);
}

TEST_F(LptWire, FlickeringFirstByteNeverPassesTheTripleCheck) {
  const int h = open(true);
  port->reply(response(0x00, {0x01}));
  port->flicker_first_byte();
  kt_int state;
  int rc = 0;
  const long ms = elapsed_ms([&] { rc = get_status0(h, &state); });
  EXPECT_EQ(rc, -132);
  EXPECT_GE(ms, 3000);
  EXPECT_LT(ms, 3400);
  EXPECT_EQ(port->control(), 0x24);
}

// A first byte 3.5 s late: past the normal limit, within the long one.
TEST_F(LptWire, LateAnswerNeedsTheLongReceive) {
  const int h = open(false);
  unsigned char buf[KT_RECV_BUF];
  port->answer_after_ms(3500);
  port->reply(response(0x00, {0x01}));
  ASSERT_EQ(send_com(h, static_cast<kt_int>(kStatusRequest.size()), kStatusRequest.data()), 0);
  EXPECT_EQ(receive_com(h, buf), -132);
  port->reply(response(0x00, {0x01}));
  ASSERT_EQ(send_com(h, static_cast<kt_int>(kStatusRequest.size()), kStatusRequest.data()), 0);
  EXPECT_EQ(receive_com0(h, buf), 0);
  EXPECT_EQ(Bytes(buf, buf + 6), response(0x00, {0x01}));
}

TEST_F(LptWire, WhatTheReaderSendsIsJudged) {
  Bytes bad_bcc = response(0x00, {0x01});
  bad_bcc.back() ^= 0xFF;
  Bytes too_long = response(0x00, {0x01});
  too_long[2] = 0x01;  // 256 + 1 data bytes cannot fit a receive buffer
  too_long.back() ^= 0x01;
  const struct {
    Bytes reply;
    int code;
    size_t bytes_read;  // how much of the answer the host took in
  } rows[] = {
      {{0x00, 0x00, 0x00, 0x01, 0x01, 0x00}, -142, 1},
      {{0xAA, 0x00, 0x00, 0x01, 0x01, 0xAA}, -142, 1},
      {bad_bcc, -138, 6},
      {too_long, -142, 4},
  };
  for (bool full : {true, false}) {
    for (auto &r : rows) {
      const int h = open(full);
      port->reply(r.reply);
      unsigned char buf[KT_RECV_BUF];
      ASSERT_EQ(send_com(h, static_cast<kt_int>(kStatusRequest.size()), kStatusRequest.data()), 0);
      port->take_trace();
      EXPECT_EQ(receive_com(h, buf), r.code) << hexs(r.reply);
      // Bytes are taken in by "C=25" (full) or the second "C=24" (half).
      const std::string t = port->take_trace();
      size_t taken = 0;
      for (size_t at = 0; (at = t.find(full ? "C=25" : "C=24", at)) != std::string::npos; ++at) {
        ++taken;
        at += 3;
      }
      // The first byte writes each value three times.
      const size_t k = r.bytes_read;
      EXPECT_EQ(taken, full ? k + 2 : 2 * k + 4) << hexs(r.reply) << (full ? " full" : " half");
    }
  }
}

// chk_baud takes 100 and up for a parallel port, 100 included (ic_init
// opens COM1 for 100).
TEST_F(LptWire, ChkBaudTakesPort100ForTheParallelPort) {
  port = std::make_unique<ScriptedLpt>(false);
  unsigned claimed = 0;
  ASSERT_TRUE(ktic::set_port_io_factory([&](unsigned base) {
    claimed = base;
    return std::make_unique<PortIoRef>(*port);
  }));
  port->reply(response(0x00, {0x00}));
  EXPECT_EQ(chk_baud(100), 0);
  EXPECT_EQ(claimed, 100u);
  ASSERT_EQ(port->requests().size(), 1u);
  EXPECT_EQ(port->requests()[0], kStatusRequest);
}

// An open handle keeps its port: no new backend while it is open, and a
// claim of the port at another address leaves it the registers it uses.
TEST_F(LptWire, OpenPortKeepsItsBackend) {
  ScriptedLpt at378(true), at278(false);
  ASSERT_TRUE(ktic::set_port_io_factory(
      [&](unsigned base) { return std::make_unique<PortIoRef>(base == 0x378 ? at378 : at278); }));
  ASSERT_EQ(ic_init(0x378, 1), 8888);
  EXPECT_FALSE(ktic::set_port_io_factory(nullptr));
  ASSERT_EQ(ic_init(0x278, 0), 6666);
  at378.reply(response(0x00, {0x01}));
  at278.reply(response(0x00, {0x02}));
  kt_int state = -1;
  EXPECT_EQ(get_status0(8888, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(get_status0(6666, &state), 0);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(ic_exit(6666), 0);
  EXPECT_FALSE(ktic::set_port_io_factory(nullptr));  // 8888 is still open on the first port
  EXPECT_EQ(ic_exit(8888), 0);
  EXPECT_TRUE(ktic::set_port_io_factory(nullptr));
}

TEST_F(LptWire, PortThatCannotBeHad) {
  ASSERT_TRUE(ktic::set_port_io_factory([](unsigned) { return std::unique_ptr<ktic::PortIo>(); }));
  EXPECT_EQ(ic_init(kBase, 1), -136);
  // A parallel handle with no port behind it is not open: refused at once.
  int rc = 0;
  const long ms = elapsed_ms([&] { rc = send_com(8888, static_cast<kt_int>(kStatusRequest.size()), kStatusRequest.data()); });
  EXPECT_EQ(rc, -136);
  EXPECT_LT(ms, 100);
}

}  // namespace

#endif
