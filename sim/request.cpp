/*
 * Cuts request frames from the byte stream one byte at a time and builds response frames. feed
 * keeps a partial frame in raw_ between calls, hunting for the lead byte after each frame or bad
 * length; encode_response writes lead, status, zero, length, data and a closing BCC.
 */
#include "request.h"

#include "common/bytes.h"

namespace ktic::sim {

RequestParser::Step RequestParser::feed(uint8_t b) {
  if (got_ == 0) {
    if (b != kRequestLead) return Step::Skipped;
    want_ = 4;  // up to the length byte
  }
  raw_[got_++] = b;
  if (got_ == 4) {
    const size_t len = raw_[3];
    // A length of 3, for example, is dropped at once and hunting starts again.
    if (len < 5) {
      got_ = 0;
      return Step::BadLength;
    }
    want_ = len + 5;  // L counts offsets 4 to the last data byte; lead, cmd, b2, L and BCC make 5
  }
  if (got_ < want_) return Step::More;
  got_ = 0;
  // got_ is already 0, so after a bad BCC the next byte starts a new hunt.
  if (bcc(raw_.data(), want_) != 0) return Step::BadBcc;
  frame_ = Request();
  frame_.cmd = raw_[1];
  frame_.b2 = raw_[2];
  frame_.type = raw_[4];
  frame_.param = get_be32(raw_.data() + 5);
  frame_.n = 0;
  frame_.add(raw_.data() + kRequestHeader, want_ - kRequestHeader - 1);
  return Step::Frame;
}

std::vector<uint8_t> encode_response(uint8_t status, const uint8_t *data, size_t n) {
  // Longer data is cut to kMaxResponseData bytes.
  if (n > kMaxResponseData) n = kMaxResponseData;
  std::vector<uint8_t> out;
  out.reserve(n + 5);
  out.push_back(kResponseLead);
  out.push_back(status);
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), data, data + n);
  out.push_back(bcc(out.data(), out.size()));
  return out;
}

}  // namespace ktic::sim
