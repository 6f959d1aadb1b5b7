#include "grid_text.h"

#include <string>

#include "hex.h"

namespace demo {

namespace {

bool separator(char c) {
  switch (c) {
    case ' ': case '\t': case '\r': case '\n': case ',': case ';': case ':': case '-':
    case '{': case '}': case '[': case ']': case '(': case ')':
      return true;
    default: return false;
  }
}

// Digits only, as bytes: one digit is one byte ("0x5"), otherwise pairs.
bool digits_to_bytes(std::string_view d, bool one_allowed, std::vector<uint8_t> *out) {
  if (d.empty()) return false;
  for (char c : d)
    if (hex_digit(c) < 0) return false;
  if (d.size() == 1) {
    if (!one_allowed) return false;
    out->push_back(static_cast<uint8_t>(hex_digit(d[0])));
    return true;
  }
  if (d.size() % 2 != 0) return false;
  for (size_t i = 0; i < d.size(); i += 2)
    out->push_back(static_cast<uint8_t>(hex_digit(d[i]) << 4 | hex_digit(d[i + 1])));
  return true;
}

// One token between separators.
bool token_bytes(std::string_view t, std::vector<uint8_t> *out) {
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) return digits_to_bytes(t.substr(2), true, out);
  if (t.size() >= 2 && t[0] == '\\' && (t[1] == 'x' || t[1] == 'X')) {
    // "\x41\x42": each escape one or two digits.
    size_t i = 0;
    while (i < t.size()) {
      if (i + 2 >= t.size() || t[i] != '\\' || (t[i + 1] != 'x' && t[i + 1] != 'X')) return false;
      i += 2;
      size_t n = 0;
      while (n < 2 && i + n < t.size() && hex_digit(t[i + n]) >= 0) ++n;
      if (n == 0 || !digits_to_bytes(t.substr(i, n), true, out)) return false;
      i += n;
    }
    return true;
  }
  if (t.size() >= 2 && (t.back() == 'h' || t.back() == 'H') && t.size() <= 3)
    return digits_to_bytes(t.substr(0, t.size() - 1), true, out);
  return digits_to_bytes(t, false, out);
}

}  // namespace

std::optional<std::vector<uint8_t>> parse_hex_bytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  size_t i = 0;
  while (i < text.size()) {
    if (separator(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && !separator(text[j])) ++j;
    if (!token_bytes(text.substr(i, j - i), &bytes)) return std::nullopt;
    i = j;
  }
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

std::optional<unsigned long> parse_address(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H'))
    text.remove_suffix(1);
  if (text.empty() || text.size() > 8) return std::nullopt;
  unsigned long v = 0;
  for (char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<unsigned long>(d);
  }
  return v;
}

std::vector<uint8_t> ascii_bytes(std::string_view utf8, size_t *left_out) {
  std::vector<uint8_t> out;
  size_t other = 0;
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E)
      out.push_back(c);
    else if (c == '\r' || c == '\n' || c == '\t')
      continue;
    else if (c < 0x80 || (c & 0xC0) == 0xC0)  // a control, or a character's first byte
      ++other;
  }
  if (left_out) *left_out = other;
  return out;
}

}  // namespace demo
