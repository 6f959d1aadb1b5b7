#include "link/frame.h"

#include <cstring>

#include "common/bytes.h"

namespace ktic {

uint8_t bcc(const uint8_t *data, size_t len) {
  uint8_t x = 0;
  for (size_t i = 0; i < len; ++i) x ^= data[i];
  return x;
}

Request Request::read(Cmd c, CardType t, uint32_t p, unsigned count) {
  Request r(c, t, p);
  uint8_t n[2];
  put_be16(n, count);
  return r.add(n, 2);
}

Request &Request::add(const uint8_t *bytes, size_t len) {
  if (len > data.size() - n) len = data.size() - n;  // callers check lengths first
  std::memcpy(data.data() + n, bytes, len);
  n += len;
  return *this;
}

size_t Request::encode(uint8_t *out) const {
  out[0] = kRequestLead;
  out[1] = cmd;
  out[2] = b2;
  out[3] = static_cast<uint8_t>(5 + n);
  out[4] = type;
  put_be32(out + 5, param);
  std::memcpy(out + kRequestHeader, data.data(), n);
  out[kRequestHeader + n] = bcc(out, header_check ? kRequestHeader : kRequestHeader + n);
  return size();
}

size_t Response::copy_data(uint8_t *dst, size_t want) const {
  size_t k = want < n_ ? want : n_;
  std::memcpy(dst, data(), k);
  return k;
}

ResponseParser::Step ResponseParser::feed(uint8_t b) {
  done_ = false;
  if (got_ == 0 && b != kResponseLead) return Step::BadLead;
  frame_.raw_[got_++] = b;
  if (got_ == kResponseHeader) {
    size_t n = frame_.raw_[3];
    if (wide_) n += 256u * frame_.raw_[2];
    if (n > kMaxResponseData) return Step::TooLong;
    frame_.n_ = n;
    want_ = kResponseHeader + n + 1;
  }
  if (got_ < want_) return Step::More;
  done_ = bcc(frame_.raw_.data(), got_) == 0;
  return done_ ? Step::Frame : Step::BadBcc;
}

}  // namespace ktic
