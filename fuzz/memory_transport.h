// A transport that answers from memory: what a fuzzer (or a test) wants the
// reader to have sent. Reading past the end is a time-out, at once: the
// transport keeps no time.
//
// The bytes given at construction are the reader's script, read in order
// whatever was asked. A test can also model the line around it: reply()
// queues an answer that arrives once the next request has been sent whole,
// push() puts bytes on the line now, unasked; bytes on the line are read
// before the script, and dropped before each request, as a serial port
// drops stale input. Everything sent is kept (sent()), and refuse_sends()
// makes every later send fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "link/ports.h"

namespace ktic {

class MemoryTransport final : public Transport {
 public:
  MemoryTransport() = default;
  MemoryTransport(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  // One byte a call, so the count of bytes written: as sendchar reports it.
  int send_byte(uint8_t b) override {
    if (refuse_) return 0;
    sent_.push_back(b);
    return 1;
  }
  int send(const uint8_t *data, size_t len) override {
    if (refuse_) return kErrSend;
    sent_.insert(sent_.end(), data, data + len);
    if (!replies_.empty()) {
      line_.insert(line_.end(), replies_.front().begin(), replies_.front().end());
      replies_.pop_front();
    }
    return 0;
  }
  int read_byte(uint8_t &b, int) override {
    if (!line_.empty()) {
      b = line_.front();
      line_.pop_front();
      return 0;
    }
    if (pos_ >= size_) return kErrTimeout;
    b = data_[pos_++];
    return 0;
  }
  int before_request() override {
    line_.clear();
    return 0;
  }
  Waits waits() const override { return kUnixWaits; }

  size_t used() const { return pos_; }
  void reply(const std::vector<uint8_t> &frame) { replies_.push_back(frame); }
  void push(const std::vector<uint8_t> &bytes) { line_.insert(line_.end(), bytes.begin(), bytes.end()); }
  const std::vector<uint8_t> &sent() const { return sent_; }
  void refuse_sends() { refuse_ = true; }

 private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  std::deque<uint8_t> line_;
  std::deque<std::vector<uint8_t>> replies_;
  std::vector<uint8_t> sent_;
  bool refuse_ = false;
};

}  // namespace ktic
