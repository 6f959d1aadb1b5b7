// A caller's buffer with guard bytes on both sides: a write outside it is
// caught when the guards are checked.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ktic {

class Guarded {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kFill = 0xA5;
  explicit Guarded(size_t n) : n_(n), mem_(n + 2 * kGuard, kFill) {}
  unsigned char *data() { return mem_.data() + kGuard; }
  // Aborts (a finding) if a guard byte changed.
  void check() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (mem_[i] != kFill || mem_[kGuard + n_ + i] != kFill) std::abort();
  }

 private:
  size_t n_;
  std::vector<uint8_t> mem_;
};

}  // namespace ktic
