#include "calls/status_words.h"

#include <cctype>

#include "base/hex.h"

namespace ktic::calls {

namespace {

// What a status word means: the first row whose masked value matches.
struct SwText {
  uint16_t sw, mask;
  const char *text;
};
constexpr SwText kSwTexts[] = {
    {0x9000, 0xFFFF, "normal processing"},
    {0x6100, 0xFF00, "more response bytes waiting"},
    {0x6281, 0xFFFF, "part of the returned data may be corrupted"},
    {0x6282, 0xFFFF, "end of file reached before Le bytes"},
    {0x6283, 0xFFFF, "selected file invalidated"},
    {0x6284, 0xFFFF, "file control information not formatted"},
    {0x6200, 0xFF00, "warning: non-volatile memory unchanged"},
    {0x63C0, 0xFFF0, "verification failed"},
    {0x6381, 0xFFFF, "file filled up by the last write"},
    {0x6300, 0xFFFF, "authentication failed"},
    {0x6300, 0xFF00, "warning: non-volatile memory changed"},
    {0x6400, 0xFF00, "execution error: non-volatile memory unchanged"},
    {0x6581, 0xFFFF, "memory failure"},
    {0x6500, 0xFF00, "execution error: non-volatile memory changed"},
    {0x6700, 0xFFFF, "wrong length"},
    {0x6881, 0xFFFF, "logical channel not supported"},
    {0x6882, 0xFFFF, "secure messaging not supported"},
    {0x6800, 0xFF00, "function in CLA not supported"},
    {0x6981, 0xFFFF, "command incompatible with file structure"},
    {0x6982, 0xFFFF, "security status not satisfied"},
    {0x6983, 0xFFFF, "authentication method blocked"},
    {0x6984, 0xFFFF, "referenced data invalidated"},
    {0x6985, 0xFFFF, "conditions of use not satisfied"},
    {0x6986, 0xFFFF, "command not allowed (no current EF)"},
    {0x6987, 0xFFFF, "secure messaging data objects missing"},
    {0x6988, 0xFFFF, "secure messaging data objects incorrect"},
    {0x6900, 0xFF00, "command not allowed"},
    {0x6A80, 0xFFFF, "incorrect parameters in the data field"},
    {0x6A81, 0xFFFF, "function not supported"},
    {0x6A82, 0xFFFF, "file not found"},
    {0x6A83, 0xFFFF, "record not found"},
    {0x6A84, 0xFFFF, "not enough memory space in the file"},
    {0x6A85, 0xFFFF, "Lc inconsistent with TLV structure"},
    {0x6A86, 0xFFFF, "incorrect parameters P1-P2"},
    {0x6A87, 0xFFFF, "Lc inconsistent with P1-P2"},
    {0x6A88, 0xFFFF, "referenced data not found"},
    {0x6A00, 0xFF00, "wrong parameters P1-P2"},
    {0x6B00, 0xFFFF, "wrong parameters P1-P2"},
    {0x6C00, 0xFF00, "wrong length Le"},
    {0x6D00, 0xFFFF, "instruction not supported"},
    {0x6E00, 0xFFFF, "class not supported"},
    {0x6F00, 0xFFFF, "no precise diagnosis"},
};

std::string two_bytes(unsigned sw) {
  const uint8_t b[2] = {uint8_t(sw >> 8), uint8_t(sw)};
  return base::to_hex(b, 2, base::HexCase::Upper, " ");
}

}  // namespace

std::string sw_meaning(unsigned sw) {
  for (const SwText &t : kSwTexts) {
    if ((sw & t.mask) != t.sw) continue;
    if (t.sw == 0x63C0) return std::string(t.text) + ", " + std::to_string(sw & 0x0F) + " tries left";
    return t.text;
  }
  return "unknown status";
}

std::string sw_named(unsigned sw) { return two_bytes(sw) + " (" + sw_meaning(sw) + ")"; }

bool parse_sw_pattern(std::string_view text, SwPattern &p) {
  if (text.size() != 4) return false;
  p = SwPattern{0, 0};
  for (char c : text) {
    p.value = static_cast<uint16_t>(p.value << 4);
    p.mask = static_cast<uint16_t>(p.mask << 4);
    if (c == 'x' || c == 'X') continue;
    const int d = base::hex_digit(c);
    if (d < 0) return false;
    p.value = static_cast<uint16_t>(p.value | d);
    p.mask = static_cast<uint16_t>(p.mask | 0xF);
  }
  return true;
}

bool parse_sw_list(std::string_view text, std::vector<SwPattern> &out, std::string &why) {
  out.clear();
  for (size_t from = 0;;) {
    const size_t bar = text.find('|', from);
    const std::string_view one = text.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from);
    SwPattern p;
    if (!parse_sw_pattern(one, p)) {
      why = "an expected status word is four hex digits (x for any nibble), not \"" + std::string(one) + "\"";
      return false;
    }
    out.push_back(p);
    if (bar == std::string_view::npos) return true;
    from = bar + 1;
  }
}

std::string sw_pattern_text(const SwPattern &p) {
  static const char kDigits[] = "0123456789ABCDEF";  // nibble by nibble: x stands for any
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += ((p.mask >> shift) & 15) ? kDigits[(p.value >> shift) & 15] : 'x';
  return s;
}

std::string sw_list_text(const std::vector<SwPattern> &list) {
  std::string s;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) s += i + 1 == list.size() ? " or " : ", ";
    const std::string t = sw_pattern_text(list[i]);
    s += t.substr(0, 2) + " " + t.substr(2);
  }
  return s;
}

}  // namespace ktic::calls
