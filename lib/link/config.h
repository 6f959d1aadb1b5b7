// The link configuration file of the Unix builds.
//
//   P=/dev/ttyS0      direct mode: the reader is on this serial device; reading stops here
//   S=... I=...       terminal strings sent once when the port is opened (aux mode)
//   C=...             sent once when the port is closed (aux mode)
//   W=... A=...       sent before and after every byte of a request (aux mode)
//   E=... D=...       keyboard enable/disable strings (SCO aux mode)
//   anything else     a comment
//
// Lines are read in pieces of at most 59 characters; blanks are removed; the
// value is what follows "="; a backslash and the three characters after it
// stand for one ESC. A later line for the same letter replaces the earlier one.
#pragma once

#include <cstddef>

namespace ktic {

constexpr size_t kConfigString = 60;  // each string holds at most 59 characters and a NUL
constexpr int kConfigPiece = kConfigString - 1;
constexpr int kMaxConfigPieces = 4096;  // about 240 KB: far beyond any real file

struct LinkConfig {
  bool direct = false;               // term_flg: a P line was found
  char device[kConfigString] = {};   // DRVCOMM
  char set_aux[kConfigString] = {};  // SETAUX (S)
  char init_aux[kConfigString] = {};   // INITAUX (I)
  char close_aux[kConfigString] = {};  // CLOSEAUX (C)
  char start_write[kConfigString] = {};  // AUXSTARTWRITE / READAUX (W)
  char end_write[kConfigString] = {};    // AUXENDWRITE / AUXEND (A)
  char enable_kbd[kConfigString] = {};   // ENABLEKEYBOARD (E)
  char disable_kbd[kConfigString] = {};  // DISABLEKEYBOARD (D)
};

// Processes one line piece into target (at least kConfigString bytes);
// returns the length of the value.
int config_value(const char *line, char *target);

// Reads the file at path into cfg (which is cleared first). Returns 0, or -1
// when the file cannot be opened, is not a regular file (a FIFO, a device, a
// directory) or runs past kMaxConfigPieces pieces (cfg is then left as it
// was).
int read_config(const char *path, LinkConfig &cfg);

}  // namespace ktic
