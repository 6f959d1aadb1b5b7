// A reader on a parallel port, scripted at register level for the wire
// tests. It records every register access the library makes, as a trace
// ("C=27" a control write, "S>80" a status read and its value; a run of
// equal reads is written once with "*count"), and plays the reader's side of
// the handshakes instantly: it takes the request byte by byte, and answers
// it with the queued reply in full-byte or half-byte mode. Knobs make it
// stall after a given number of line changes, answer late, or flicker.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/portio.h"
#include "support/scripted_reader.h"

namespace testing_support {

class ScriptedLpt final : public ktic::PortIo {
 public:
  explicit ScriptedLpt(bool full_byte) : full_(full_byte) {}

  uint8_t read(ktic::LptReg r) override;
  void write(ktic::LptReg r, uint8_t v) override;

  // The reply to the next request (requests with none get no answer).
  void reply(const Bytes &frame) { replies_.push_back(frame); }
  // After this many changes of status bit 7 from now on, the reader stops:
  // the status lines stay as they are.
  void stall_after(int changes) { stall_after_ = changes; }
  // The first byte of each answer becomes ready this long after the request.
  void answer_after_ms(int ms) { delay_ms_ = ms; }
  // While the first byte of an answer is offered, bit 7 reads high only on
  // every second read.
  void flicker_first_byte() { flicker_ = true; }

  // Everything since the last take, joined with spaces.
  std::string take_trace();
  // Request frames received whole.
  const std::vector<Bytes> &requests() const { return requests_; }
  uint8_t control() const { return control_; }
  // Time between the last write of a send (control 0D) and the next control
  // write (the first of the receive), for the pause before a response.
  std::chrono::microseconds pause_before_receive() const { return pause_; }

 private:
  void log(char reg, char op, uint8_t v);
  void react();
  void set_busy(bool on);

  bool full_;
  uint8_t control_ = 0x24, data_ = 0xFF, lines_ = 0;
  bool busy_ = false, latched_ = false;
  bool answering_ = false, armed_ = false, offered_ = false;
  int half_ = 0;
  size_t next_ = 0;
  Bytes request_, answer_;
  std::deque<Bytes> replies_;
  std::vector<Bytes> requests_;
  int stall_after_ = -1, delay_ms_ = 0;
  bool flicker_ = false;
  unsigned flick_ = 0;
  std::chrono::steady_clock::time_point ready_at_{}, last_send_write_{};
  std::chrono::microseconds pause_{0};
  bool last_was_send_ = false;

  std::vector<std::string> trace_;
  std::vector<unsigned> counts_;
};

// A PortIo that hands every access to another one (the library owns the
// port it claims; the test keeps the scripted one).
class PortIoRef final : public ktic::PortIo {
 public:
  explicit PortIoRef(ktic::PortIo &to) : to_(to) {}
  uint8_t read(ktic::LptReg r) override { return to_.read(r); }
  void write(ktic::LptReg r, uint8_t v) override { to_.write(r, v); }

 private:
  ktic::PortIo &to_;
};

}  // namespace testing_support
