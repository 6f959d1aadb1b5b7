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

RequestParser::Step RequestParser::feed(uint8_t b) {
  if (got_ == 0) {
    if (b != kRequestLead) return Step::Skipped;
    want_ = 4;  // up to the length byte
  }
  raw_[got_++] = b;
  if (got_ == 4) {
    const size_t len = raw_[3];
    if (len < 5) {
      got_ = 0;
      return Step::BadLength;
    }
    want_ = len + 5;  // L counts offsets 4 to the last data byte; lead, cmd, b2, L and BCC make 5
  }
  if (got_ < want_) return Step::More;
  got_ = 0;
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

}  // namespace ktic
