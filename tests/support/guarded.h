// A caller's buffer with guard bytes on both sides: a write outside it shows
// as a changed guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

class Guarded {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kFill = 0xA5;
  explicit Guarded(size_t size) : size_(size), mem_(size + 2 * kGuard, kFill) {}
  unsigned char *data() { return mem_.data() + kGuard; }
  bool intact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (mem_[i] != kFill || mem_[kGuard + size_ + i] != kFill) return false;
    return true;
  }

 private:
  size_t size_;
  std::vector<uint8_t> mem_;
};

}  // namespace testing_support
