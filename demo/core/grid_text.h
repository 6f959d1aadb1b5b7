// What the grid's text entries take: a card address to go to, bytes to look
// for, and a clipboard's text to paste, in the notations engineers copy out
// of their other tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace demo {

// Hexadecimal bytes written in any of the usual ways: digit pairs with or
// without separators ("41 42", "4142", "41:42", "41-42", "41,42"), C and
// assembler forms ("0x41, 0x42", "{0x41,0x42}", "41h"), escapes
// ("\x41\x42"). Nothing when the text is anything else or holds no byte:
// the caller then takes it as text and says so.
std::optional<std::vector<uint8_t>> parse_hex_bytes(std::string_view text);

// A card address in hexadecimal ("1f0", "0x1F0", "1f0h"), blanks around it
// allowed; nothing otherwise.
std::optional<unsigned long> parse_address(std::string_view text);

// The printable ASCII characters of UTF-8 text, one byte each (the
// character view shows no others); *left_out counts the other characters,
// line ends and tabs aside.
std::vector<uint8_t> ascii_bytes(std::string_view utf8, size_t *left_out);

}  // namespace demo
