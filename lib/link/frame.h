// The frame codec, both sides of the wire: the host builds request frames
// and parses response frames; the reader (the virtual reader) parses
// requests and builds responses. Each parser takes one byte at a time and
// yields a frame only after its checks have passed: a frame that failed a
// check cannot be looked at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/protocol.h"

namespace ktic {

uint8_t bcc(const uint8_t *data, size_t len);

struct Request {
  uint8_t cmd = 0;
  uint8_t b2 = 0;
  uint8_t type = 0;
  uint32_t param = 0;  // offsets 5..8, most significant first
  std::array<uint8_t, kMaxRequestData> data{};
  size_t n = 0;
  // The check byte covers the nine header bytes only, not the data (some
  // CPU-card operations send their frames so).
  bool header_check = false;

  Request() = default;
  Request(Cmd c, CardType t, uint32_t p = 0) : cmd(byte(c)), type(byte(t)), param(p) {}

  // A read request: the data are the number of bytes wanted, big-endian.
  static Request read(Cmd c, CardType t, uint32_t p, unsigned count);
  // Appends bytes to the data (at most kMaxRequestData in all).
  Request &add(const uint8_t *bytes, size_t len);
  Request &add(uint8_t b) { return add(&b, 1); }

  size_t size() const { return kRequestHeader + n + 1; }
  // Writes size() bytes to out.
  size_t encode(uint8_t *out) const;
  std::array<uint8_t, kMaxRequest> bytes() const {
    std::array<uint8_t, kMaxRequest> b{};
    encode(b.data());
    return b;
  }
};

// A checked response frame.
class Response {
 public:
  uint8_t status() const { return raw_[1]; }
  size_t data_size() const { return n_; }
  const uint8_t *data() const { return raw_.data() + kResponseHeader; }
  // The whole frame as received, lead byte to BCC.
  const uint8_t *raw() const { return raw_.data(); }
  size_t size() const { return kResponseHeader + n_ + 1; }

  // Copies at most `want` data bytes to dst; returns how many were copied.
  size_t copy_data(uint8_t *dst, size_t want) const;

 private:
  friend class ResponseParser;
  std::array<uint8_t, kRecvBuf> raw_{};
  size_t n_ = 0;
};

class ResponseParser {
 public:
  enum class Step { More, Frame, BadLead, BadBcc, TooLong };

  // wide_length: count the data by offsets 2 and 3 together (the Windows long
  // receive). A length that does not fit a receive buffer gives TooLong.
  explicit ResponseParser(bool wide_length = false) : wide_(wide_length) {}

  Step feed(uint8_t b);
  // The frame, once the last feed() returned Frame; nullptr otherwise (a
  // frame whose lead byte, length or check byte failed is never handed out).
  const Response *frame() const { return done_ ? &frame_ : nullptr; }
  size_t received() const { return got_; }
  // Bytes still missing before the frame can be judged (at least 1).
  size_t needed() const { return want_ - got_; }
  // Bytes the frame is sure to take yet: before its length is known, at
  // least a header and a check byte; after, exactly what is missing. A read
  // of this many never takes a byte of whatever follows the frame.
  size_t room() const { return got_ < kResponseHeader ? kResponseHeader + 1 - got_ : want_ - got_; }

 private:
  bool wide_;
  bool done_ = false;
  size_t got_ = 0;
  size_t want_ = kResponseHeader;  // bytes needed before the frame is complete
  Response frame_;
};

// ---- The reader's side: requests in, responses out ----------------------
// Used by the virtual reader. The parser hunts for the lead byte 0xAA and
// drops anything else while it hunts; a length byte below 5 or a wrong BCC
// drops the frame. A frame that failed a check is never handed out.
//
//   request  AA cmd b2 L type p0 p1 p2 p3 data[L-5] BCC     (L >= 5, L + 5 bytes in all)
//   response 55 status 00 N data[N] BCC

class RequestParser {
 public:
  enum class Step {
    More,       // the byte was taken; the frame is not complete
    Frame,      // a whole, checked frame: see frame()
    Skipped,    // a byte outside any frame (not the lead byte) was dropped
    BadLength,  // the length byte was below 5: the bytes so far were dropped
    BadBcc,     // the frame was complete but its BCC was wrong: dropped
  };

  Step feed(uint8_t b);
  // Valid after feed() returned Frame, until the next feed().
  const Request &frame() const { return frame_; }
  // Bytes of a frame taken so far (0 while hunting for a lead byte).
  size_t partial() const { return got_; }
  void reset() { got_ = 0; }

 private:
  std::array<uint8_t, kMaxRequest> raw_{};
  size_t got_ = 0;
  size_t want_ = 0;
  Request frame_;
};

// A response frame with the given status and data (at most 255 bytes; more
// are cut, the reader never builds such a reply).
std::vector<uint8_t> encode_response(uint8_t status, const uint8_t *data, size_t n);
inline std::vector<uint8_t> encode_response(uint8_t status, const std::vector<uint8_t> &data) {
  return encode_response(status, data.data(), data.size());
}

}  // namespace ktic
