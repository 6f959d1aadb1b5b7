#include <cstdio>

#include "calls/call_text.h"

namespace ktic::calls {

namespace {

constexpr const char *kLineEnd = "\r\n";
constexpr size_t kBytesPerLine = 15;

}  // namespace

std::string compose_statement(std::string_view name, const std::vector<long> &args, const uint8_t *data, size_t len,
                              const std::vector<std::string> &options) {
  std::string s(name);
  s += "(icdev";
  char b[16];
  for (long a : args) {
    // Printed as the recorder always has: lowercase hex of the 32-bit value.
    std::snprintf(b, sizeof b, ",0x%x", static_cast<unsigned>(a));
    s += b;
  }
  for (const std::string &o : options) s += "," + o;
  if (len == 0 || data == nullptr) {
    s += ");";
  } else {
    s += ",*);";
    s += kLineEnd;
    s += '{';
    size_t on_line = 0;
    for (size_t i = 0; i < len; ++i) {
      std::snprintf(b, sizeof b, "0x%02x", data[i]);
      s += b;
      ++on_line;
      if (i + 1 == len) break;
      s += ',';
      // A full line breaks only when at least two more bytes follow, so
      // that a lone last byte stays with its line.
      if (on_line >= kBytesPerLine && len - (i + 1) >= 2) {
        s += kLineEnd;
        on_line = 0;
      }
    }
    s += "};";
  }
  s += kLineEnd;
  s += kLineEnd;
  return s;
}

bool Recording::append(std::string_view name, const std::vector<long> &args, const uint8_t *data, size_t len,
                       const std::vector<std::string> &options) {
  const std::string s = compose_statement(name, args, data, len, options);
  if (text_.size() + s.size() > capacity_) return false;
  text_ += s;
  return true;
}

}  // namespace ktic::calls
