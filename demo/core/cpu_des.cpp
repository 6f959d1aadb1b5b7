#include "cpu_des.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hex.h"
#include "ktic.h"

namespace demo {

namespace {

constexpr size_t kDesBlock = 8;
constexpr size_t kSingleKeyDigits = 16;
constexpr size_t kDoubleKeyDigits = 32;

using Step = kt_int (*)(const unsigned char *, const unsigned char *, kt_int, unsigned char *);

// One block through the steps, each with its key.
void run(const Step *steps, const uint8_t *const *keys, size_t n, const uint8_t *in, uint8_t *out) {
  uint8_t a[kDesBlock], b[kDesBlock];
  std::copy(in, in + kDesBlock, a);
  for (size_t i = 0; i < n; ++i) {
    steps[i](keys[i], a, kDesBlock, b);
    std::copy(b, b + kDesBlock, a);
  }
  std::copy(a, a + kDesBlock, out);
}

}  // namespace

DesResult des_digits(DesDirection dir, const std::string &key_digits, const std::string &data_digits) {
  DesResult r;
  if (key_digits.size() != kSingleKeyDigits && key_digits.size() != kDoubleKeyDigits) {
    r.error = Text::KeyDigitCount;
    return r;
  }
  std::vector<uint8_t> key, data;
  if (!hex_to_bytes(key_digits, &key)) {
    r.error = Text::InputNotHex;
    return r;
  }
  if (data_digits.size() % (2 * kDesBlock) != 0) {
    r.error = Text::DataDigitCount;
    return r;
  }
  if (!hex_to_bytes(data_digits, &data)) {
    r.error = Text::InputNotHex;
    return r;
  }

  const Step enc = ic_encrypt, dec = ic_decrypt;
  const Step forward = dir == DesDirection::Encrypt ? enc : dec;
  const Step backward = dir == DesDirection::Encrypt ? dec : enc;
  const uint8_t *k1 = key.data();
  const uint8_t *k2 = key.size() > kDesBlock ? key.data() + kDesBlock : k1;
  const Step steps[] = {forward, backward, forward};
  const uint8_t *keys[] = {k1, k2, k1};
  const size_t n = key.size() > kDesBlock ? 3 : 1;

  // Block by block: each call stays far inside the library's 16-bit length.
  std::vector<uint8_t> out(data.size());
  for (size_t at = 0; at < data.size(); at += kDesBlock) run(steps, keys, n, data.data() + at, out.data() + at);
  r.ok = true;
  r.digits = bytes_to_hex(out.data(), out.size());
  return r;
}

}  // namespace demo
