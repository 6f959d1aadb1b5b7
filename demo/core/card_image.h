// The card's memory as a page holds it: the data bytes and, on the pages of
// cards with a protection bit per byte, a flag per byte (nonzero: the byte
// may be written). A page opens with every byte and flag at 0xFF.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace demo {

class CardImage {
 public:
  CardImage(size_t size, bool with_flags) : size_(size), bytes_(size * (with_flags ? 3 : 1), 0xFF) {}

  size_t size() const { return size_; }
  uint8_t *data() { return bytes_.data(); }
  const uint8_t *data() const { return bytes_.data(); }
  uint8_t &operator[](size_t addr) { return bytes_[addr]; }
  uint8_t operator[](size_t addr) const { return bytes_[addr]; }

  bool has_flags() const { return bytes_.size() > size_; }
  // The flags lie in the third plane, after the data and a spare plane.
  uint8_t *flags() { return has_flags() ? bytes_.data() + 2 * size_ : nullptr; }
  bool writable(size_t addr) const { return !has_flags() || bytes_[2 * size_ + addr] != 0; }
  void set_writable(size_t addr, bool on) {
    if (has_flags()) bytes_[2 * size_ + addr] = on ? 0xFF : 0x00;
  }
  void allow_all() {
    if (has_flags()) std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(2 * size_), bytes_.end(), 0xFF);
  }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

}  // namespace demo
