// The reader's side of the wire: taking request frames from the line one byte
// at a time, and building response frames.
//
//   request  AA cmd b2 L type p0 p1 p2 p3 data[L-5] BCC     (L >= 5, L + 5 bytes in all)
//   response 55 status 00 N data[N] BCC
//
// The parser hunts for the lead byte 0xAA and drops anything else while it
// hunts; a length byte below 5 or a wrong BCC drops the frame. A frame that
// failed a check is never handed out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/frame.h"

namespace ktic::sim {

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

}  // namespace ktic::sim
