#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hex.h"
#include "calls/calls.h"

namespace ktic::calls {

// Decimal, or hexadecimal after 0x; never octal (010 is ten), no blanks.
bool parse_number(const std::string &s, long long lo, long long hi, long long &v) {
  size_t i = s.size() > 0 && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  const bool negative = i == 1 && s[0] == '-';
  const bool hex = s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
  if (hex) i += 2;
  if (i >= s.size()) return false;
  const int base = hex ? 16 : 10;
  unsigned long long x = 0;
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int d = std::isdigit(c) ? c - '0' : hex && std::isxdigit(c) ? std::tolower(c) - 'a' + 10 : -1;
    if (d < 0 || x > (1ULL << 62) / unsigned(base)) return false;
    x = x * unsigned(base) + unsigned(d);
  }
  const long long value = negative ? -static_cast<long long>(x) : static_cast<long long>(x);
  if (value < lo || value > hi) return false;
  v = value;
  return true;
}

// Pairs of hex digits; a blank, a tab or a colon may stand between whole
// bytes only ("12 34", "12:34"): one inside a byte ("1 2") or an odd digit
// would say something else than what is written, and is refused.
bool parse_hex(const std::string &s, std::vector<uint8_t> &out) {
  return base::parse_hex(s, out, base::HexBlanks::BetweenBytes);
}

std::string to_hex(const uint8_t *p, size_t n, const char *sep) { return base::to_hex(p, n, base::HexCase::Upper, sep); }

std::string parse_args(const Call &c, const std::vector<std::string> &words, int handle, std::vector<Value> &out) {
  out.clear();
  size_t w = 0;
  const size_t nk = std::strlen(c.kinds);
  for (size_t i = 0; i < nk; ++i) {
    Value v;
    switch (c.kinds[i]) {
      case 'h':
        v.num = handle;
        break;
      case 'n':
        if (w >= words.size()) return "missing argument " + std::to_string(i + 1);
        // The Windows build takes 16-bit integers; a number the C type
        // cannot hold is refused here rather than cut.
        if (!parse_number(words[w], -2147483648LL, 2147483647LL, v.num))
          return "not a number: " + words[w];
        ++w;
        break;
      case 'x':
        if (w >= words.size()) return "missing hex data for argument " + std::to_string(i + 1);
        if (!parse_hex(words[w], v.bytes)) return "bad hex: " + words[w];
        ++w;
        break;
      case 's':
        if (w >= words.size()) return "missing text argument " + std::to_string(i + 1);
        v.text = words[w++];
        break;
      case 'o':
      case 'r':
        break;
      default:
        return "bad table row";
    }
    out.push_back(std::move(v));
  }
  if (w != words.size()) return "too many arguments";
  std::string err = size_outputs(c, out);
  if (err.empty()) err = check_inputs(c, out);
  return err;
}

std::string size_outputs(const Call &c, std::vector<Value> &out) {
  const size_t nk = std::strlen(c.kinds);
  // Size the output buffer now that the arguments are known.
  for (size_t i = 0; i < nk; ++i) {
    if (c.kinds[i] != 'o') continue;
    long long size = c.out_size_arg >= 0 ? out[size_t(c.out_size_arg)].num : c.out_size_fixed;
    if (c.out_size_round > 1) size = (size + c.out_size_round - 1) / c.out_size_round * c.out_size_round;
    // A negative size is the call's own error to report: give it no buffer.
    if (size < 0) size = 0;
    if (size > 1 << 20) return "output size out of range";
    out[i].bytes.assign(size_t(size), 0);
  }
  return "";
}

std::string check_inputs(const Call &c, const std::vector<Value> &out) {
  const size_t nk = std::strlen(c.kinds);
  // Input data must hold what the call will read of it.
  const char *rule = c.in_rule ? c.in_rule : "";
  for (size_t i = 0; i < nk; ++i) {
    if (c.kinds[i] != 'x') continue;
    long long need = -1;
    bool exact = false;
    if (*rule == '@') {
      need = out[size_t(std::atoi(rule + 1))].num;
    } else if (*rule) {
      need = std::atoi(rule);
      exact = true;
    } else if (i > 0 && c.kinds[i - 1] == 'n') {
      need = out[i - 1].num;
    }
    if (const char *comma = std::strchr(rule, ',')) rule = comma + 1;
    else rule = "";
    const size_t have = out[i].bytes.size();
    if (exact && have != size_t(need)) return "argument " + std::to_string(i + 1) + " must be " + std::to_string(need) + " bytes";
    if (need > 0 && have < size_t(need)) return "fewer data bytes than the length says";
  }
  return "";
}

}  // namespace ktic::calls
