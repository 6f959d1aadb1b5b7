// A transport that answers from a byte string: what a fuzzer (or a test)
// wants the reader to have sent. Sends always succeed; reading past the end
// is a time-out, at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/ports.h"

namespace ktic {

class MemoryTransport final : public Transport {
 public:
  MemoryTransport(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  int send_byte(uint8_t) override { return 1; }
  int read_byte(uint8_t &b, int) override {
    if (pos_ >= size_) return -132;
    b = data_[pos_++];
    return 0;
  }
  Waits waits() const override { return kUnixWaits; }
  size_t used() const { return pos_; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace ktic
