/*
 * Turns the --aux argument into the two terminal strings W and A, then filters the line's bytes
 * one at a time so that only those between W and A reach the reader. feed indexes into both
 * strings, so the filter needs the non-empty strings that parse_aux guarantees. One counter,
 * matched_, serves both states: it counts bytes of W while on the screen and bytes of A inside the
 * window. When a byte breaks a partial match, rematch finds how much of the string is still
 * matched, so a string that overlaps itself is not missed.
 */
#include "terminal_aux.h"

#include "base/hex.h"

namespace ktic::sim {

namespace {

using base::hex_digit;

// The longest proper suffix of text that is a prefix of pattern, where text
// is pattern's first `matched` bytes followed by b.
size_t rematch(const std::string &pattern, size_t matched, char b) {
  // k starts at matched+1 at most and counts down, so the first hit is the longest. Example:
  // pattern "aab" with "aa" matched and b 'a' gives text "aaa"; k=3 fails and k=2 matches "aa", so
  // the result is 2.
  std::string text = pattern.substr(0, matched) + b;
  for (size_t k = text.size() < pattern.size() ? text.size() : pattern.size(); k > 0; --k)
    if (text.compare(text.size() - k, k, pattern, 0, k) == 0) return k;
  // No suffix of text begins the pattern, so matching starts over.
  return 0;
}

}  // namespace

std::optional<AuxStrings> parse_aux(const std::string &arg, std::string *error) {
  // Each byte goes into parts[part]; each unescaped comma moves on to the next string.
  std::string parts[2];
  int part = 0;
  auto fail = [&](const std::string &why) -> std::optional<AuxStrings> {
    if (error) *error = "--aux: " + why;
    return std::nullopt;
  };
  for (size_t i = 0; i < arg.size(); ++i) {
    char c = arg[i];
    if (c == ',') {
      if (++part > 1) return fail("more than two strings");
      continue;
    }
    if (c != '\\') {
      parts[part] += c;
      continue;
    }
    // Every escape needs a byte after its backslash.
    if (++i >= arg.size()) return fail("a backslash at the end");
    c = arg[i];
    if (c == 'e') {
      parts[part] += '\033';
    } else if (c == '\\' || c == ',') {
      parts[part] += c;
    } else if (c == 'x') {
      // Looks ahead without moving i: hi and lo are below zero when a digit is missing or not hex,
      // and i skips both digits only on success.
      int hi = i + 1 < arg.size() ? hex_digit(arg[i + 1]) : -1;
      int lo = i + 2 < arg.size() ? hex_digit(arg[i + 2]) : -1;
      if (hi < 0 || lo < 0) return fail("\\x needs two hex digits");
      parts[part] += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c >= '0' && c <= '7') {
      // Exactly three octal digits are read, starting with the one just seen. For example, \101
      // gives 1*64+0*8+1 = 65. The loop leaves i one past the last digit, so --i lets the outer
      // ++i land right after it.
      int v = 0;
      for (int k = 0; k < 3; ++k, ++i) {
        if (i >= arg.size() || arg[i] < '0' || arg[i] > '7') return fail("an octal escape needs three digits");
        v = v * 8 + (arg[i] - '0');
      }
      --i;
      // Three octal digits can reach 0777 = 511, so \400 and above are refused.
      if (v > 255) return fail("octal escape above \\377");
      parts[part] += static_cast<char>(v);
    } else {
      return fail(std::string("unknown escape \\") + c);
    }
  }
  if (part != 1) return fail("expected two strings W,A");
  if (parts[0].empty() || parts[1].empty()) return fail("W and A must not be empty");
  return AuxStrings{parts[0], parts[1]};
}

void AuxFilter::feed(uint8_t byte, std::vector<uint8_t> &out) {
  const char b = static_cast<char>(byte);
  if (!in_aux_) {
    // On the screen every byte is dropped, and only the count of W seen moves. With W "\033[5i",
    // the bytes ESC [ ESC leave matched_ at 1, because the second ESC may begin W again.
    matched_ = s_.start[matched_] == b ? matched_ + 1 : rematch(s_.start, matched_, b);
    if (matched_ == s_.start.size()) {
      in_aux_ = true;
      matched_ = 0;
    }
    return;
  }
  const std::string &end = s_.end;
  // In the window, a byte that continues A is held back rather than output; finishing A closes the
  // window.
  if (end[matched_] == b) {
    if (++matched_ == end.size()) reset();
    return;
  }
  // The bytes held as a possible start of A were data after all, except
  // those that still begin A.
  const size_t keep = rematch(end, matched_, b);
  // held is the matched_ bytes of A plus b, all of them not yet passed on. The first held-keep of
  // them go out, because the last keep may still begin A. With A "\033[4i", matched_ 2 and b 'x',
  // keep is 0, so ESC, [ and x all go out.
  const size_t held = matched_ + 1;
  for (size_t i = 0; i < held - keep; ++i)
    out.push_back(static_cast<uint8_t>(i < matched_ ? end[i] : b));
  matched_ = keep;
}

}  // namespace ktic::sim
