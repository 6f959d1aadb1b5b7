#include "lpt_regs.h"

#include <thread>

#include "common/reader_map.h"

namespace ktic::sim {

namespace {

constexpr uint8_t kInput = 0x20;  // control: data lines driven by the reader
constexpr uint8_t kReady = 0x02;  // control: host ready (send: byte on the lines)
constexpr uint8_t kWhole = 0x01;  // control, while reading: a whole byte wanted
constexpr uint8_t kBusy = 0x80;   // status bit 7
constexpr unsigned kPoliteAfter = 8;
constexpr auto kPolitePause = std::chrono::microseconds(50);

}  // namespace

LptRegisters::~LptRegisters() {
  if (phase_ == Phase::Answer) reader_.answer_sent();
}

uint8_t LptRegisters::read(int reg) {
  react();
  switch (reg) {
    case kData:
      if (!(control_ & kInput)) return host_data_;
      return (presented_ && full_) ? out_[next_].byte : 0xFF;
    case kStatus: {
      const uint8_t s = static_cast<uint8_t>((busy_ ? kBusy : 0) | lines_);
      if (s == last_status_ && ++same_reads_ > kPoliteAfter) std::this_thread::sleep_for(kPolitePause);
      last_status_ = s;
      return s;
    }
    case kControl:
      return control_;
    default:
      return 0xFF;
  }
}

void LptRegisters::write(int reg, uint8_t v) {
  same_reads_ = 0;
  if (reg == kData) host_data_ = v;
  if (reg != kControl) return;
  control_ = v;
  react();
}

void LptRegisters::react() {
  if (!(control_ & kInput)) {
    // The host drives the data lines: it sends.
    if (phase_ == Phase::Answer && armed_) finish();  // a new request: the old answer is given up
    if (phase_ == Phase::Answer) return;              // still the end of the request's last byte
    if (control_ & kReady) {
      if (busy_ && !latched_) {
        latched_ = true;
        busy_ = false;
        take(host_data_);
      }
    } else {
      latched_ = false;
      busy_ = true;
    }
    return;
  }
  if (phase_ == Phase::Listen) {
    busy_ = false;
    latched_ = false;
    parser_.reset();  // the host went idle or reads: a request cut short is dropped
    return;
  }
  armed_ = true;
  const bool asks = (control_ & kReady) != 0;
  if (!presented_) {
    const bool mode_fits = ((control_ & kWhole) != 0) == full_;
    if (asks && mode_fits && next_ < out_.size() && Clock::now() >= ready_at_) present();
    return;
  }
  if (asks) return;
  // Taken.
  presented_ = false;
  busy_ = false;
  lines_ = 0;
  if (full_ || ++half_ == 2) next_byte();
}

void LptRegisters::take(uint8_t b) {
  switch (parser_.feed(b)) {
    case RequestParser::Step::Frame:
      break;
    default:
      return;  // more to come; or dropped (no answer)
  }
  const Request req = parser_.frame();
  const uint8_t config = reader_.with_reader([](Reader &r) { return r.memory()[reader_map::kConfig]; });
  full_ = (config & reader_map::kModeMask) == reader_map::kModeMask;
  out_.clear();
  for (const Segment &s : reader_.respond(req)) {
    int delay = s.delay_ms;
    for (uint8_t byte : s.bytes) {
      out_.push_back(Out{byte, delay});
      delay = 0;
    }
  }
  phase_ = Phase::Answer;
  armed_ = false;
  presented_ = false;
  half_ = 0;
  next_ = 0;
  if (out_.empty()) {
    finish();
    return;
  }
  ready_at_ = Clock::now() + std::chrono::milliseconds(out_[0].delay_ms);
}

void LptRegisters::present() {
  presented_ = true;
  busy_ = true;
  if (!full_) {
    const uint8_t b = out_[next_].byte;
    lines_ = static_cast<uint8_t>(((half_ == 0 ? b : b >> 4) & 0x0F) << 3);
  }
}

void LptRegisters::next_byte() {
  half_ = 0;
  if (++next_ == out_.size()) {
    finish();
    return;
  }
  ready_at_ = Clock::now() + std::chrono::milliseconds(out_[next_].delay_ms);
}

void LptRegisters::finish() {
  phase_ = Phase::Listen;
  presented_ = false;
  busy_ = false;
  lines_ = 0;
  out_.clear();
  next_ = 0;
  reader_.answer_sent();
}

}  // namespace ktic::sim
