// The transport contract (link/transport.h): the same cases over every
// transport this build can run. The Unix builds have the terminal (a pty
// with a scripted reader on its far side), the Linux build its auxiliary
// port as well; the Windows build has its COM port (the Win32 stand-in over
// a pty) and its parallel port in both modes (a reader scripted at register
// level); every build has the in-memory transport the fuzzers use. Each
// case goes through the port's own open and the exported calls, as a
// program does, except where it asks the transport itself what it promises.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/flavour.h"
#include "fuzz/memory_transport.h"
#include "ktic.h"
#include "link/ports.h"
#include "link/waits.h"
#include "support/scripted_reader.h"
#include "support/temp_dir.h"
#include "support/wire_fixture.h"
#include "test_util.h"
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
#include "platform/portio.h"
#include "support/scripted_lpt.h"
#endif

using namespace testing_support;
using ktic::FirstWait;
using ktic::Waits;

namespace {

constexpr bool kWin = ktic::kFlavour == ktic::Flavour::Windows;
constexpr int kLeadCode = kWin ? ktic::kErrLeadWin : ktic::kErrLead;
constexpr int kBccCode = kWin ? ktic::kErrBccCheck : ktic::kErrBcc;
const Bytes kStatusRequest = {0xAA, 0xB9, 0x00, 0x05, 0x80, 0x00, 0x00, 0x00, 0x00, 0x96};

// One transport under test: opens it as a program would and plays the
// reader on its far side.
class Rig {
 public:
  virtual ~Rig() = default;
  virtual int open() = 0;  // the handle, or the open's code
  virtual void close(int h) { ic_exit(h); }
  // The reader's answer to the next request, sent as it stands.
  virtual void reply(const Bytes &bytes) = 0;
  // Puts bytes on the line now, unasked, and lets them reach the host;
  // false where the port holds no bytes between exchanges.
  virtual bool push(const Bytes &) { return false; }
  // Every byte the reader has taken from the host since the open, once
  // there are n of them (the wait is bounded).
  virtual Bytes wire(size_t n) = 0;
  // The reader goes away: every send fails from now on.
  virtual void cut() = 0;
};

// A scripted reader on a pty: the terminal transport of the Unix builds, or
// the COM port of the Windows build (which the stand-in maps to the pty).
class PtyRig final : public Rig {
 public:
  int open() override {
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
    setenv("KTIC_COM7", reader_->slave_path().c_str(), 1);  // port 6 is COM7
    const int h = ic_init(6, 9600);
#else
    const int h = ic_init_dev(reader_->slave_path().c_str(), 9600);
#endif
    reader_->clear();
    return h;
  }
  void reply(const Bytes &bytes) override { reader_->reply(bytes); }
  bool push(const Bytes &bytes) override {
    reader_->push(bytes);
    EXPECT_TRUE(reader_->wait_queued(bytes.size())) << "the pushed bytes never reached the host's queue";
    return true;
  }
  Bytes wire(size_t n) override {
    reader_->wait_raw(n);
    return reader_->raw();
  }
  void cut() override { reader_.reset(); }  // the far side of the pty closes

 private:
  std::unique_ptr<ScriptedReader> reader_ = std::make_unique<ScriptedReader>();
};

#if KTIC_FLAVOUR == KTIC_FLAVOUR_LINUX
// The terminal's auxiliary port (Linux build): the port opens the terminal
// of standard output, which is the pty while it opens, and wraps every byte
// it sends as "<" byte ">>". (The SCO build reads the answers from standard
// input, which a test in this process cannot lend it; tests/wire/aux_mode
// runs that in a child.)
class AuxRig final : public Rig {
 public:
  int open() override {
    reader_->reply(response(0, Bytes(10, 'V')));  // the version asked at the open
    const std::string cfg = tmp_.write("aux.cfg", "W=<\nA=>>\n");
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int slave = ::open(reader_->slave_path().c_str(), O_RDWR | O_NOCTTY);
    if (saved < 0 || slave < 0 || ::dup2(slave, STDOUT_FILENO) < 0) return -1;
    const int h = ic_init(cfg.c_str(), 9600);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(slave);
    // The request is whole at its check byte, but the wrapping after it
    // may still be on its way: clear only once all of it has come.
    if (reader_->wait_requests(1)) reader_->wait_raw(4 * reader_->requests().front().size());
    reader_->clear();
    return h;
  }
  void reply(const Bytes &bytes) override { reader_->reply(bytes); }
  bool push(const Bytes &bytes) override {
    reader_->push(bytes);
    EXPECT_TRUE(reader_->wait_queued(bytes.size())) << "the pushed bytes never reached the host's queue";
    return true;
  }
  // The bytes inside their wrapping; a byte not wrapped as it should be
  // shows as "??".
  Bytes wire(size_t n) override {
    reader_->wait_raw(4 * n);
    const Bytes raw = reader_->raw();
    Bytes out;
    for (size_t i = 0; i < raw.size(); i += 4) {
      const bool wrapped = i + 3 < raw.size() && raw[i] == '<' && raw[i + 2] == '>' && raw[i + 3] == '>';
      out.push_back(wrapped ? raw[i + 1] : 0x3F);
    }
    return out;
  }
  void cut() override { reader_.reset(); }

 private:
  std::unique_ptr<ScriptedReader> reader_ = std::make_unique<ScriptedReader>("<", ">>");
  TempDir tmp_;
};
#endif

// The fuzzers' transport, put in place of every handle's.
class MemoryRig final : public Rig {
 public:
  int open() override {
    ktic::override_transport(&t_);
    return 7;  // any number reaches it
  }
  void close(int) override { ktic::override_transport(nullptr); }
  void reply(const Bytes &bytes) override { t_.reply(bytes); }
  bool push(const Bytes &bytes) override {
    t_.push(bytes);
    return true;
  }
  Bytes wire(size_t) override { return t_.sent(); }
  void cut() override { t_.refuse_sends(); }

 private:
  ktic::MemoryTransport t_;
};

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
// The parallel port in one of its modes, over a reader scripted at register
// level. Its reader hands out each byte only when the host asks for it: the
// port holds nothing between exchanges.
class LptRig final : public Rig {
 public:
  explicit LptRig(bool full_byte) : port_(full_byte), full_(full_byte) {}
  int open() override {
    ktic::set_port_io_factory([this](unsigned) { return std::make_unique<PortIoRef>(port_); });
    return ic_init(0x378, full_ ? 1 : 0);
  }
  void close(int h) override {
    ic_exit(h);
    EXPECT_TRUE(ktic::set_port_io_factory(nullptr));
  }
  void reply(const Bytes &bytes) override { port_.reply(bytes); }
  // A byte is sent by putting it on the data lines and then strobing
  // (control 0F): read back from the register trace.
  Bytes wire(size_t) override {
    trace_ += " " + port_.take_trace();
    Bytes out;
    for (size_t at = trace_.find(" D="); at != std::string::npos; at = trace_.find(" D=", at + 1)) {
      if (trace_.compare(at + 5, 6, " C=0F ") != 0) continue;
      out.push_back(static_cast<uint8_t>(std::stoi(trace_.substr(at + 3, 2), nullptr, 16)));
    }
    return out;
  }
  void cut() override { port_.stall_after(0); }

 private:
  ScriptedLpt port_;
  bool full_;
  std::string trace_;
};
#endif

// What each transport promises, beside the cases every one must pass.
struct Kind {
  const char *name;
  std::function<std::unique_ptr<Rig>()> make;
  Waits waits;
  bool keeps_time;              // false: a wait for a byte that is not there ends at once
  bool wide_normal, wide_long;  // data counted with both length bytes, per receive
  int failed_send;              // what a request that cannot be sent gives
  int byte_sent;                // what send_byte (and sendchar) give for a byte sent
  // Whether the cases that wait a per-byte limit out run here. The parallel
  // port's two modes differ only in how a byte is read; their waits and their
  // send are one code, run out in the full-byte mode (800 ms a wait).
  bool runs_out = true;
};

void PrintTo(const Kind &k, std::ostream *os) { *os << k.name; }

std::vector<Kind> kinds() {
  std::vector<Kind> k;
  const ktic::Waits serial = kWin ? ktic::kWinSerialWaits : ktic::kUnixWaits;
  k.push_back({kWin ? "com" : "tty", [] { return std::make_unique<PtyRig>(); }, serial, true, false, kWin,
               ktic::kErrSend, 1});
#if KTIC_FLAVOUR == KTIC_FLAVOUR_LINUX
  // A wrapped byte counts as the last write made for it: the end string.
  k.push_back({"tty_aux", [] { return std::make_unique<AuxRig>(); }, serial, true, false, false, ktic::kErrSend, 2});
#endif
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
  // A handshake that runs out of time is the port's time-out, in sends too.
  for (bool full : {true, false})
    k.push_back({full ? "lpt_full_byte" : "lpt_half_byte", [full] { return std::make_unique<LptRig>(full); },
                 ktic::kWinParallelWaits, true, true, true, ktic::kErrTimeout, 1, full});
#endif
  k.push_back({"memory", [] { return std::make_unique<MemoryRig>(); }, ktic::kUnixWaits, false, false, false,
               ktic::kErrSend, 1});
  return k;
}

class TransportContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { ASSERT_GE(open(), 0); }
  void TearDown() override {
    close();
    EXPECT_FALSE(ktic::operation_held());
  }
  int open() {
    rig = GetParam().make();
    return h = rig->open();
  }
  void close() {
    if (rig && h >= 0) rig->close(h);
    rig.reset();
    h = -1;
  }

  // The transport behind the handle, asked directly (outside any operation:
  // one thread uses the handle here).
  ktic::Transport &transport() {
    ktic::Port *p = ktic::operation_port(h);
    EXPECT_NE(p, nullptr);
    ktic::end_operation(0);
    return *p->transport;
  }

  // A status request sent, and the response taken into a buffer filled with
  // 0xEE beforehand: what the exported receive hands a caller.
  int ask(unsigned char (&buf)[KT_RECV_BUF], FirstWait first = FirstWait::Normal) {
    std::memset(buf, 0xEE, sizeof buf);
    if (int rc = send_com(h, static_cast<kt_int>(kStatusRequest.size()), kStatusRequest.data()); rc != 0) return rc;
    return first == FirstWait::Long ? receive_com0(h, buf) : receive_com(h, buf);
  }

  static bool untouched(const unsigned char (&buf)[KT_RECV_BUF]) {
    for (unsigned char c : buf)
      if (c != 0xEE) return false;
    return true;
  }

  std::unique_ptr<Rig> rig;
  int h = -1;
};

TEST_P(TransportContract, StatusExchangeSendsTheExactFrameAndReadsTheAnswer) {
  rig->reply(response(0, {0x01}));
  kt_int state = -1;
  ASSERT_EQ(get_status0(h, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(hex(rig->wire(10)), hex(kStatusRequest));

  // A second exchange on the same handle starts from a clean line.
  rig->reply(response(0, {0x02}));
  ASSERT_EQ(get_status0(h, &state), 0);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(hex(rig->wire(20)), hex(kStatusRequest) + " " + hex(kStatusRequest));
}

TEST_P(TransportContract, SilenceIsATimeOutWithinTheLimit) {
  constexpr int kLimitMs = 150;
  uint8_t buf[8];
  int rc = 0;
  ktic::Transport &t = transport();
  // The waits the exchange takes from the port are its build's.
  const Waits w = t.waits(), want = GetParam().waits;
  EXPECT_EQ(w.per_byte_ms, want.per_byte_ms);
  EXPECT_EQ(w.first_normal_ms, want.first_normal_ms);
  EXPECT_EQ(w.first_long_ms, want.first_long_ms);
  ASSERT_EQ(t.send(kStatusRequest.data(), kStatusRequest.size()), 0);
  const long ms = elapsed_ms([&] { rc = t.read_some(buf, sizeof buf, kLimitMs, true); });
  t.after_response();
  EXPECT_EQ(rc, ktic::kErrTimeout);
  if (GetParam().keeps_time) {
    EXPECT_GE(ms, kLimitMs - 20);
  }
  EXPECT_LE(ms, kLimitMs + 400);
}

// The exchange asks for what the frame is sure to take yet, so a read must
// never deliver more than it was asked for, nor lose what it left waiting.
TEST_P(TransportContract, ReadSomeTakesNoMoreThanAskedAndLosesNothing) {
  const Bytes answer = response(0, {0x01, 0x02, 0x03});
  rig->reply(answer);
  ktic::Transport &t = transport();
  ASSERT_EQ(t.send(kStatusRequest.data(), kStatusRequest.size()), 0);
  Bytes got;
  bool early = true;
  const size_t asks[] = {2, 1, 3};
  for (size_t i = 0; i < 3 * answer.size() && got.size() < answer.size(); ++i) {
    const size_t ask = asks[i % 3];
    uint8_t buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    const int n = t.read_some(buf, ask, early ? 1000 : 300, early);
    early = false;
    ASSERT_GE(n, 1);
    ASSERT_LE(size_t(n), ask);
    for (size_t j = size_t(n); j < sizeof buf; ++j) EXPECT_EQ(buf[j], 0xEE) << j;
    got.insert(got.end(), buf, buf + n);
  }
  t.after_response();
  EXPECT_EQ(hex(got), hex(answer));
}

// Answers that must not reach the caller: the code, and a buffer that
// stays as it was.
struct Broken {
  const char *name;
  Bytes bytes;
  int rc;
  bool per_byte_wait;  // the call ends by waiting out the per-byte limit
};

std::vector<Broken> broken_answers() {
  Bytes bad_bcc = response(0, {0x01});
  bad_bcc.back() ^= 0x01;
  Bytes bad_lead = response(0, {0x01});
  bad_lead[0] = 0x54;
  return {
      {"bad_check_byte", bad_bcc, kBccCode, false},
      {"bad_lead_byte", bad_lead, kLeadCode, false},
      // Each torn answer costs a per-byte wait: one, cut inside its data.
      {"torn", {0x55, 0x00, 0x00, 0x03, 0x01, 0x02}, ktic::kErrTimeout, true},
  };
}

// Each on a port of its own, so the time is the answer's alone: a broken
// answer ends at once or after the per-byte wait, never the first-byte one
// (a wait may run over its limit by one of the port's own reads).
TEST_P(TransportContract, BrokenAnswersHandOutNothing) {
  const Kind &k = GetParam();
  bool first = true;
  for (const Broken &b : broken_answers()) {
    if (b.per_byte_wait && !k.runs_out) continue;
    SCOPED_TRACE(b.name);
    if (!first) {
      close();
      ASSERT_GE(open(), 0);
    }
    first = false;
    rig->reply(b.bytes);
    unsigned char buf[KT_RECV_BUF];
    int rc = 0;
    const long ms = elapsed_ms([&] { rc = ask(buf); });
    EXPECT_EQ(rc, b.rc);
    EXPECT_TRUE(untouched(buf));
    const int bound = b.per_byte_wait ? k.waits.per_byte_ms : 0;
    if (k.keeps_time) {
      EXPECT_GE(ms, bound - 20);
    }
    EXPECT_LE(ms, bound + k.waits.per_byte_ms + 300);
  }
  // The handle is still good for the next exchange, whatever the last
  // answer left behind.
  rig->reply(response(0, {0x03}));
  kt_int state = -1;
  EXPECT_EQ(get_status0(h, &state), 0);
  EXPECT_EQ(state, 3);
}

TEST_P(TransportContract, AShortAnswerIsRefusedByTheCall) {
  // A sound frame without the data byte the status call needs.
  rig->reply(response(0));
  kt_int state = -7;
  EXPECT_EQ(get_status0(h, &state), ktic::kErrShort);
  EXPECT_EQ(state, -7);
}

// A stale whole answer must never be taken for the next call's answer: one
// the reader sent unasked, or one that followed the first byte of an answer
// the last call refused (the host stopped reading there).
TEST_P(TransportContract, AStaleAnswerIsNotTheNextCallsAnswer) {
  kt_int state = -1;
  if (rig->push(response(0, {0x03}))) {
    rig->reply(response(0, {0x01}));
    ASSERT_EQ(get_status0(h, &state), 0);
    EXPECT_EQ(state, 1);
  }
  Bytes refused = {0x54};
  const Bytes stale = response(0, {0x03});
  refused.insert(refused.end(), stale.begin(), stale.end());
  rig->reply(refused);
  EXPECT_EQ(get_status0(h, &state), kLeadCode);
  rig->reply(response(0, {0x02}));
  ASSERT_EQ(get_status0(h, &state), 0);
  EXPECT_EQ(state, 2);
}

// 55 00 01 02 AA BB: two data bytes counted by offset 3 alone, 258 by both
// length bytes (more than a response can hold, refused at once).
TEST_P(TransportContract, TheTwoByteLengthWhereTheTransportSaysSo) {
  const Kind &k = GetParam();
  ktic::Transport &t = transport();
  EXPECT_EQ(t.wide_length(FirstWait::Normal), k.wide_normal);
  EXPECT_EQ(t.wide_length(FirstWait::Long), k.wide_long);

  Bytes frame = {0x55, 0x00, 0x01, 0x02, 0xAA, 0xBB};
  frame.push_back(static_cast<uint8_t>(0x55 ^ 0x01 ^ 0x02 ^ 0xAA ^ 0xBB));
  for (FirstWait first : {FirstWait::Normal, FirstWait::Long}) {
    const bool wide = first == FirstWait::Long ? k.wide_long : k.wide_normal;
    SCOPED_TRACE(first == FirstWait::Long ? "long receive" : "normal receive");
    rig->reply(frame);
    unsigned char buf[KT_RECV_BUF];
    const int rc = ask(buf, first);
    if (wide) {
      EXPECT_EQ(rc, ktic::kErrLeadWin);
      EXPECT_TRUE(untouched(buf));
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(hex(buf, frame.size()), hex(frame));
    }
  }
}

// send_byte reports success as a count of bytes (positive), unlike the
// other calls, because sendchar hands its result to callers as it stands.
// A send reports 0, whatever it sent (nothing included), or a code.
TEST_P(TransportContract, SuccessConventions) {
  ktic::Transport &t = transport();
  EXPECT_EQ(t.send_byte(0x5A), GetParam().byte_sent);
  EXPECT_EQ(sendchar(h, 0xA5), GetParam().byte_sent);
  // The bytes are with the reader before the next request begins (the COM
  // stand-in's pty holds a sent byte until the reader takes it, and the
  // purge before a request would drop it there: a real line has it gone).
  EXPECT_EQ(hex(rig->wire(2)), "5A A5");
  EXPECT_EQ(t.send(kStatusRequest.data(), 0), 0);
  EXPECT_EQ(send_com(h, 0, kStatusRequest.data()), 0);
  EXPECT_EQ(send_com(h, 2, kStatusRequest.data()), 0);
  EXPECT_EQ(hex(rig->wire(4)), "5A A5 AA B9");
  if (!GetParam().runs_out) return;

  // Once the reader is gone, a byte is not counted and a request is the
  // port's code.
  rig->cut();
  EXPECT_LE(sendchar(h, 0xA5), 0);
  EXPECT_EQ(send_com(h, static_cast<kt_int>(kStatusRequest.size()), kStatusRequest.data()), GetParam().failed_send);
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportContract, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<Kind> &i) { return std::string(i.param.name); });

}  // namespace
