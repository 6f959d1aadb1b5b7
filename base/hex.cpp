/*
 * Converts between bytes and hexadecimal text: parse_hex pairs digits into bytes, letting blanks
 * through as HexBlanks allows, and to_hex writes two digits per byte with a chosen separator.
 */
#include "base/hex.h"

namespace ktic::base {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == ':'; }

}  // namespace

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex(std::string_view text, std::vector<uint8_t> &out, HexBlanks blanks) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  int high = -1;
  for (char c : text) {
    if (blanks != HexBlanks::None && blank(c)) {
      // A pending high digit means the blank is inside a byte: "0 A" fails, while "0A 1B" gives
      // 0x0A, 0x1B.
      if (high >= 0 && blanks == HexBlanks::BetweenBytes) return false;
      continue;
    }
    const int d = hex_digit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  // An odd number of digits leaves half a byte.
  if (high >= 0) return false;
  // out changes only on success.
  out = std::move(bytes);
  return true;
}

std::string to_hex(const uint8_t *bytes, size_t n, HexCase letters, std::string_view between) {
  const char *digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  s.reserve(n * (2 + between.size()));
  for (size_t i = 0; i < n; ++i) {
    // The separator comes before every byte but the first: 0x0A, 0x1B with ":" gives "0A:1B".
    if (i) s += between;
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

}  // namespace ktic::base
