// The files the virtual reader reads: its state file and the CPU card and
// SAM scripts. Each is taken as the regular file it should be, read whole up
// to what such a file can hold, or refused at once: a FIFO would block the
// start with no word, a device such as /dev/zero would never end.
#pragma once

#include <cstddef>
#include <string>

namespace ktic::sim {

// The most a script file may hold: thousands of rules, far more than a
// card's conversation needs.
constexpr size_t kMaxScriptFile = 1u << 20;

enum class TextFile { Read, Missing, Refused };

// Reads the file at path into text. Missing: no such file (text and why
// untouched). Refused: why says what it is instead (not a regular file,
// more than most bytes, or the system's reason).
TextFile read_text_file(const std::string &path, size_t most, std::string &text, std::string &why);

// A script or profile the user named (`what` says which): its text, or
// false with *error "cannot read the WHAT PATH: why" (a missing file too).
bool read_script_file(const char *what, const std::string &path, std::string &text, std::string *error);

}  // namespace ktic::sim
