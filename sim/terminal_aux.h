// Terminal auxiliary mode. The host sends every request byte wrapped in two
// terminal strings: W (switch the terminal's output to its auxiliary port)
// before it and A (switch back) after it; it also sends other terminal
// strings at open and close. The reader sits on the auxiliary port, so it
// sees only what the terminal passes through between W and A. This filter
// does the terminal's part: bytes outside a W ... A window are the screen's
// and dropped; bytes inside reach the reader; W and A themselves never do.
//
// --aux W,A syntax: two strings separated by a comma. Escapes: \033 (a
// backslash and three octal digits), \xHH (two hex digits), \e (ESC), \\ and
// \, (a comma). Both strings must be non-empty.
//   Example: --aux '\033[5i,\033[4i'
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ktic::sim {

struct AuxStrings {
  std::string start;  // W
  std::string end;    // A
};

// Parses "W,A"; nullopt and *error on bad syntax.
std::optional<AuxStrings> parse_aux(const std::string &arg, std::string *error);

class AuxFilter {
 public:
  explicit AuxFilter(AuxStrings s) : s_(std::move(s)) {}
  // Takes one byte from the line; appends to out what reaches the reader.
  void feed(uint8_t b, std::vector<uint8_t> &out);
  // Back to the screen, forgetting any partly seen string.
  void reset() {
    in_aux_ = false;
    matched_ = 0;
  }
  bool in_aux() const { return in_aux_; }

 private:
  AuxStrings s_;
  bool in_aux_ = false;
  size_t matched_ = 0;  // bytes of W (on the screen) or A (in the window) seen so far
};

}  // namespace ktic::sim
