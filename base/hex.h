// Bytes as hexadecimal text, read and written one way everywhere: two
// digits per byte, the high nibble first, letters in either case on the way
// in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ktic::base {

// The value of one hexadecimal digit, or -1.
int hex_digit(char c);

// Where blanks (a space, a tab or a colon) may stand in hexadecimal text.
enum class HexBlanks {
  None,          // nowhere: "0A1B"
  BetweenBytes,  // between whole bytes only ("0A 1B", "0A:1B"); one inside a byte ("0 A") is refused
  Anywhere,      // anywhere, and skipped
};

// Pairs of digits to bytes. False for an odd digit, a character that is no
// digit (nor a blank where blanks may stand); out is then left as it was.
bool parse_hex(std::string_view text, std::vector<uint8_t> &out, HexBlanks blanks = HexBlanks::None);

enum class HexCase { Upper, Lower };

// Two digits per byte, `between` between bytes.
std::string to_hex(const uint8_t *bytes, size_t n, HexCase letters = HexCase::Upper, std::string_view between = "");
inline std::string to_hex(const std::vector<uint8_t> &bytes, HexCase letters = HexCase::Upper,
                          std::string_view between = "") {
  return to_hex(bytes.data(), bytes.size(), letters, between);
}

}  // namespace ktic::base
