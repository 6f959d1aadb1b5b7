// Text for a terminal or a log: control bytes and bytes from 0x7F up
// written as \xNN, so that a name or a file's content echoed in a message
// can never drive the terminal. Applying it twice changes nothing more
// (messages pass through more than one layer). Shared by the tool, the
// virtual reader and the call-text reader.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ktic {

inline std::string printable(std::string_view s) {
  std::string o;
  for (const unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o;
}

}  // namespace ktic
