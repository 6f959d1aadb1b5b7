// Hexadecimal text as the demo shows and takes it: two digits per byte, the
// first the high nibble, letters in either case on the way in and in lower
// case on the way out. The reading and writing are the shared ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/hex.h"

namespace demo {

using ktic::base::hex_digit;

// False (and *out untouched) for an odd length or a character that is not a
// hexadecimal digit.
inline bool hex_to_bytes(const std::string &text, std::vector<uint8_t> *out) { return ktic::base::parse_hex(text, *out); }

// Lowercase hexadecimal, two digits per byte.
inline std::string bytes_to_hex(const uint8_t *bytes, size_t n) {
  return ktic::base::to_hex(bytes, n, ktic::base::HexCase::Lower);
}

}  // namespace demo
