#include "support/scripted_lpt.h"

#include <cstdio>
#include <thread>

namespace testing_support {

using ktic::LptReg;

namespace {
constexpr uint8_t kInput = 0x20, kReady = 0x02, kWhole = 0x01, kBusy = 0x80;
}

void ScriptedLpt::log(char reg, char op, uint8_t v) {
  char e[8];
  std::snprintf(e, sizeof e, "%c%c%02X", reg, op, v);
  if (op == '>' && !trace_.empty() && trace_.back() == e) {
    ++counts_.back();
    return;
  }
  trace_.push_back(e);
  counts_.push_back(1);
}

std::string ScriptedLpt::take_trace() {
  std::string s;
  for (size_t i = 0; i < trace_.size(); ++i) {
    if (i) s += ' ';
    s += trace_[i];
    if (counts_[i] > 1) s += "*" + std::to_string(counts_[i]);
  }
  trace_.clear();
  counts_.clear();
  return s;
}

uint8_t ScriptedLpt::read(LptReg r) {
  react();
  uint8_t v = 0xFF;
  switch (r) {
    case LptReg::Data:
      v = !(control_ & kInput) ? data_ : (offered_ && full_) ? answer_[next_] : 0xFF;
      log('D', '>', v);
      break;
    case LptReg::Status:
      v = static_cast<uint8_t>((busy_ ? kBusy : 0) | lines_);
      if (flicker_ && answering_ && next_ == 0 && busy_) {
        if (flick_++ % 2) v &= ~kBusy;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      // A wait that goes on polls slowly: the trace and the processor are spared.
      if (!trace_.empty() && trace_.back()[0] == 'S' && counts_.back() > 8)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      log('S', '>', v);
      break;
    case LptReg::Control:
      v = control_;
      log('C', '>', v);
      break;
  }
  return v;
}

void ScriptedLpt::write(LptReg r, uint8_t v) {
  const auto now = std::chrono::steady_clock::now();
  if (r == LptReg::Control) {
    if (last_was_send_ && v != 0x0D) pause_ = std::chrono::duration_cast<std::chrono::microseconds>(now - last_send_write_);
    last_was_send_ = v == 0x0D;
    if (last_was_send_) last_send_write_ = now;
  }
  log(r == LptReg::Data ? 'D' : r == LptReg::Status ? 'S' : 'C', '=', v);
  if (r == LptReg::Data) data_ = v;
  if (r != LptReg::Control) return;
  control_ = v;
  react();
}

void ScriptedLpt::set_busy(bool on) {
  if (busy_ == on || stall_after_ == 0) return;
  busy_ = on;
  if (stall_after_ > 0) --stall_after_;
}

void ScriptedLpt::react() {
  if (stall_after_ == 0) return;
  if (!(control_ & kInput)) {
    // Once the host has turned to reading, sending again gives up the answer.
    if (answering_ && armed_) answering_ = offered_ = false;
    if (answering_) return;  // the end of the request's last byte
    if (!(control_ & kReady)) {
      latched_ = false;
      set_busy(true);
    } else if (busy_ && !latched_) {
      latched_ = true;
      request_.push_back(data_);
      set_busy(false);
      if (request_.size() >= 4 && request_.size() == size_t(request_[3]) + 5) {
        requests_.push_back(request_);
        request_.clear();
        if (!replies_.empty()) {
          answer_ = replies_.front();
          replies_.pop_front();
          answering_ = !answer_.empty();
          armed_ = false;
          next_ = 0;
          half_ = 0;
          flick_ = 0;
          ready_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms_);
        }
      }
    }
    return;
  }
  if (!answering_) {
    set_busy(false);
    return;
  }
  armed_ = true;
  const bool asks = control_ & kReady;
  if (!offered_) {
    if (asks && ((control_ & kWhole) != 0) == full_ && std::chrono::steady_clock::now() >= ready_at_) {
      offered_ = true;
      if (!full_) lines_ = static_cast<uint8_t>((((half_ ? answer_[next_] >> 4 : answer_[next_])) & 0x0F) << 3);
      set_busy(true);
    }
    return;
  }
  if (asks) return;
  offered_ = false;
  lines_ = 0;
  set_busy(false);
  if (full_ || ++half_ == 2) {
    half_ = 0;
    if (++next_ == answer_.size()) answering_ = false;
  }
}

}  // namespace testing_support
