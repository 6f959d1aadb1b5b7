// The parallel-port transport of the Windows build: the reader on a PC
// parallel port, each byte moved by a handshake on status bit 7 (BUSY).
//
// Registers (platform/portio.h): data (base + 0), status (base + 1), control
// (base + 2). Control values:
//   24  idle; written at open and after every wait that ran out
//   25  full-byte receive: byte taken       26  half-byte receive: ready for a half
//   27  full-byte receive: ready for a byte 0D  send: between bytes, data lines out
//   0F  send: byte on the data lines
//
// Send, per byte (a frame starts with control 0D, data FF):
//   C=0D, wait S7=1 | D=byte, C=0F | wait S7=0 | C=0D
// Receive, full byte:  C=27, wait S7=1 | read D | C=25, wait S7=0
// Receive, half byte:  C=26, wait S7=1 | read S: bits 3-6 low half | C=24, wait S7=0
//                      then the same again for the high half
// The first byte of a response comes after a 1 ms pause and is read warily:
// each control value written three times, each wait satisfied only by three
// reads in a row that show it, each value read three times (the third
// counts). Every wait is 800 ms, except the first wait of a response, which
// has the response's first-byte limit (3000 ms, or 8000 ms for the long
// operations). A wait that runs out writes 24 to control and gives -132.
//
// Each of the two handles has a transport of its own, over the process's one
// claimed parallel port; its state is whether the next byte read opens a
// response.
#include <chrono>
#include <memory>

#include "common/errors.h"
#include "link/lpt.h"
#include "link/ports.h"
#include "platform/portio.h"

namespace ktic {

namespace {

constexpr uint8_t kIdle = 0x24;
constexpr uint8_t kByteTaken = 0x25;
constexpr uint8_t kHalfReady = 0x26;
constexpr uint8_t kByteReady = 0x27;
constexpr uint8_t kSendIdle = 0x0D;
constexpr uint8_t kSendStrobe = 0x0F;
constexpr uint8_t kBusy = 0x80;
constexpr int kStepMs = kWinParallelWaits.per_byte_ms;
constexpr long kSpinUs = 2000;     // reads back to back at the start of a wait
constexpr long kFirstNapUs = 500;  // then a sleep between reads, doubled each time
constexpr long kLastNapUs = 4000;  // up to this

class LptTransport final : public Transport {
 public:
  LptTransport(std::shared_ptr<PortIo> port, bool full_byte)
      : port_(std::move(port)), io_(port_.get()), full_(full_byte) {}

  int send_byte(uint8_t b) override {
    first_ = true;
    if (!io_) return kErrTimeout;
    const int rc = put(b);
    return rc == kOk ? 1 : rc;
  }

  int send(const uint8_t *data, size_t len) override {
    first_ = true;
    if (!io_) return kErrTimeout;
    io_->write(LptReg::Control, kSendIdle);
    io_->write(LptReg::Data, 0xFF);
    for (size_t i = 0; i < len; ++i)
      if (const int rc = put(data[i]); rc != kOk) return rc;
    return kOk;
  }

  int read_byte(uint8_t &b, int limit_ms) override {
    if (!io_) return kErrTimeout;
    const bool first = first_;
    first_ = false;
    if (first) sleep_ms(1);
    const int n = first ? 3 : 1;
    return full_ ? read_full(b, limit_ms, n) : read_half(b, limit_ms, n);
  }

  void after_response() override { first_ = true; }
  Waits waits() const override { return kWinParallelWaits; }
  // The data are counted with both length bytes, in every receive.
  bool wide_length(FirstWait) const override { return true; }

 private:
  int put(uint8_t b) {
    io_->write(LptReg::Control, kSendIdle);
    if (!await(true, kStepMs, 1)) return timed_out();
    io_->write(LptReg::Data, b);
    io_->write(LptReg::Control, kSendStrobe);
    if (!await(false, kStepMs, 1)) return timed_out();
    io_->write(LptReg::Control, kSendIdle);
    return kOk;
  }

  int read_full(uint8_t &b, int limit_ms, int n) {
    control(kByteReady, n);
    if (!await(true, limit_ms, n)) return timed_out();
    const uint8_t v = sample(LptReg::Data, n);
    control(kByteTaken, n);
    if (!await(false, kStepMs, n)) return timed_out();
    b = v;
    return kOk;
  }

  int read_half(uint8_t &b, int limit_ms, int n) {
    uint8_t half[2];
    for (int i = 0; i < 2; ++i) {
      control(kHalfReady, n);
      if (!await(true, i == 0 ? limit_ms : kStepMs, n)) return timed_out();
      half[i] = static_cast<uint8_t>((sample(LptReg::Status, n) >> 3) & 0x0F);
      control(kIdle, n);
      if (!await(false, kStepMs, n)) return timed_out();
    }
    b = static_cast<uint8_t>(half[1] << 4 | half[0]);
    return kOk;
  }

  // Polls status bit 7 until `needed` reads in a row show `high`; false once
  // more than limit_ms have passed without that. A reader takes each
  // handshake step within microseconds, so the first kSpinUs of a wait read
  // the register back to back; after that (a reader preparing an answer,
  // or none at all) the reads come further apart, up to one every
  // kLastNapUs, so a wait of seconds costs the processor next to nothing
  // and an answer is seen at most that late.
  bool await(bool high, int limit_ms, int needed) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto limit = std::chrono::milliseconds(limit_ms);
    const auto spin = std::chrono::microseconds(kSpinUs);
    int run = 0;
    long nap = kFirstNapUs;
    for (;;) {
      if (((io_->read(LptReg::Status) & kBusy) != 0) == high) {
        if (++run == needed) return true;
        continue;  // the reads that confirm a level follow at once
      }
      run = 0;
      const auto waited = Clock::now() - start;
      if (waited > limit) return false;
      if (waited > spin) {
        sleep_us(nap);
        nap = nap * 2 < kLastNapUs ? nap * 2 : kLastNapUs;
      }
    }
  }

  void control(uint8_t v, int times) {
    for (int i = 0; i < times; ++i) io_->write(LptReg::Control, v);
  }

  uint8_t sample(LptReg r, int times) {
    uint8_t v = 0;
    for (int i = 0; i < times; ++i) v = io_->read(r);
    return v;
  }

  // The port goes back to idle, so the next exchange starts from the same
  // line state.
  int timed_out() {
    io_->write(LptReg::Control, kIdle);
    return kErrTimeout;
  }

  const std::shared_ptr<PortIo> port_;  // kept while the handle is open
  PortIo *const io_;
  const bool full_;
  bool first_ = true;
};

}  // namespace

int lpt_open(int base, long mode) {
  int code = kErrPort;
  const std::shared_ptr<PortIo> port = claim_port_io(static_cast<unsigned>(base), &code);
  if (!port) return code;
  PortIo *const io = port.get();
  // An open COM port whose handle has this number keeps it: the parallel
  // port is then refused as in use.
  const int handle = mode == 1 ? kLptFullByte : kLptHalfByte;
  if (int rc = add_port(handle, std::make_unique<LptTransport>(port, mode == 1), lpt_handle); rc != kOk) return rc;
  io->write(LptReg::Control, kIdle);
  io->write(LptReg::Data, 0xFF);
  return handle;
}

bool lpt_handle(const Port &p) { return dynamic_cast<const LptTransport *>(p.transport) != nullptr; }

}  // namespace ktic
