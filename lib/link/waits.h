// How long the link waits for a byte, per build. Each wait is a deadline on
// the monotonic clock; the process sleeps in poll() meanwhile.
#pragma once

#include <chrono>

#include "common/flavour.h"

namespace ktic {

enum class FirstWait { Normal, Long };

struct Waits {
  int per_byte_ms;
  int first_normal_ms;
  int first_long_ms;
};

constexpr Waits kUnixWaits{800, 3000, 8000};
constexpr Waits kScoAuxWaits{800, 2000, 8000};  // SCO through a terminal's aux port
constexpr Waits kWinSerialWaits{200, 2000, 8000};
constexpr Waits kWinParallelWaits{800, 3000, 8000};

constexpr int first_wait_ms(const Waits &w, FirstWait f) {
  return f == FirstWait::Long ? w.first_long_ms : w.first_normal_ms;
}

class Deadline {
 public:
  explicit Deadline(int ms) : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
  // Milliseconds left, rounded up so a poll never ends before the deadline.
  int remaining_ms() const {
    auto left = end_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }
  bool expired() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

// Sleeps for the given time (interrupted sleeps are resumed).
void sleep_us(long usec);
inline void sleep_ms(long ms) { sleep_us(ms * 1000); }

}  // namespace ktic
