// The reader on a PC parallel port, seen from the host's side of the three
// registers: the reader's half of the handshakes, in full-byte and half-byte
// mode. Whole request frames go to the same VirtualReader that serves the
// pty, so both ports reach one reader (its memory, cards and faults).
//
// The model is driven by the host's register accesses: every write and every
// read lets the reader react, and timed answers (a fault's late byte) come
// into view on the first read after their time. One host at a time.
//
// The reader's side:
//   listening  control bit 5 clear (host drives the data lines):
//                 bit 1 clear (0D)  reader raises status bit 7: ready
//                 bit 1 set (0F)    while ready: takes the data byte, drops bit 7
//              control bit 5 set (idle, or the host reads): bit 7 low; a
//              request cut short is dropped
//   answering  from a complete request on; the mode is the reader's parallel
//              mode (configuration byte bits 4-7: F full byte, else half byte)
//              when the request arrived, so a mode change answers in the old
//              mode and holds from the next request on
//     full     27 (ready for a byte): byte on the data lines, bit 7 high
//              25 (taken):            bit 7 low, on to the next byte
//     half     26 (ready for a half): half on status bits 3-6 (low half
//                                     first), bit 7 high
//              24 (taken):            bit 7 low, on to the next half
//              A request for the other mode (26 in full-byte mode, 27 in
//              half-byte mode) is not answered: the host's wait runs out.
//   Once the host has turned to reading, a control value with bit 5 clear
//   starts a new request: an answer not read to its end is given up.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "link/frame.h"
#include "server.h"

namespace ktic::sim {

class LptRegisters {
 public:
  static constexpr int kData = 0;
  static constexpr int kStatus = 1;
  static constexpr int kControl = 2;

  explicit LptRegisters(VirtualReader &reader) : reader_(reader) {}
  ~LptRegisters();
  LptRegisters(const LptRegisters &) = delete;
  LptRegisters &operator=(const LptRegisters &) = delete;

  uint8_t read(int reg);
  void write(int reg, uint8_t v);

  // Whether an answer is waiting to be read (tests).
  bool answering() const { return phase_ == Phase::Answer; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { Listen, Answer };
  struct Out {
    uint8_t byte;
    int delay_ms;  // after the byte before it was taken (the first: after the request)
  };

  void react();
  void take(uint8_t b);
  void present();
  void next_byte();
  void finish();

  VirtualReader &reader_;
  uint8_t control_ = 0x24;
  uint8_t host_data_ = 0xFF;
  bool busy_ = false;  // status bit 7
  uint8_t lines_ = 0;  // status bits 3-6
  Phase phase_ = Phase::Listen;

  // Listening.
  RequestParser parser_;
  bool latched_ = false;  // the byte on the lines was taken; wait for 0D

  // Answering.
  bool full_ = false;
  bool armed_ = false;      // the host has turned to reading since the request
  bool presented_ = false;  // a byte or half is on the lines, bit 7 high
  int half_ = 0;
  std::vector<Out> out_;
  size_t next_ = 0;
  Clock::time_point ready_at_{};

  // A host polling a line that does not change is slowed a little, so a
  // wait that runs out costs little processor time.
  uint8_t last_status_ = 0;
  unsigned same_reads_ = 0;
};

}  // namespace ktic::sim
