// Status words of a card's answer (ISO/IEC 7816-4): what each means, and
// the patterns an APDU statement accepts, four hex digits of which any may
// be "x" for any nibble ("9000", "63Cx", "6A82").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ktic::calls {

// What a status word means, in a few words; "63Cx" adds the tries left.
std::string sw_meaning(unsigned sw);
// "6A 82 (file not found)".
std::string sw_named(unsigned sw);

struct SwPattern {
  uint16_t value = 0x9000;
  uint16_t mask = 0xFFFF;  // the nibbles that must match
  bool matches(unsigned sw) const { return (sw & mask) == value; }
  bool operator==(const SwPattern &o) const { return value == o.value && mask == o.mask; }
};

// Four hex digits, any of them "x" or "X"; false for anything else.
bool parse_sw_pattern(std::string_view text, SwPattern &p);
// The patterns of "9000|6A82|63Cx"; false and why for a bad one.
bool parse_sw_list(std::string_view text, std::vector<SwPattern> &out, std::string &why);
// "9000", "63Cx": as parse_sw_pattern reads it.
std::string sw_pattern_text(const SwPattern &p);
// "90 00 or 63 Cx": for messages.
std::string sw_list_text(const std::vector<SwPattern> &list);

}  // namespace ktic::calls
