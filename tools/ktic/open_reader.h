// Opening the reader the user named: a serial device (--device or
// KTIC_DEVICE) or a link configuration file (--config or KTIC_CONFIG). When
// the open fails, the message names the device or the file and the system's
// reason, and says what to try next.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ktic::tool {

struct ReaderChoice {
  std::string device;  // a serial device; or
  std::string config;  // a link configuration file
  long speed = 9600;
  // Before its first request the line is drained of what the reader still
  // sends for a program killed in the middle of an exchange (until the line
  // has been quiet for the reader's gap, within a bound), and a first
  // answer that comes broken is asked for once more after another drain:
  // a run restarted a moment after a crash starts on its own answers.
  bool clean_start = false;
};

// The line speeds the reader takes (bit/s), lowest first.
const std::vector<long> &reader_speeds();
// "1200, 2400, ..." for messages.
std::string reader_speed_list();

// The line speeds the library opens a serial line at, "9600, 19200, ...":
// on a serial device (--device, direct), or on a terminal's printer port
// (a --config file without a device line).
std::string line_speed_list(bool direct);
// "" when --speed BPS is a speed the library opens the chosen reader's line
// at, else why not. A configuration file may name either kind of line: it
// takes the speeds of both.
std::string line_speed_problem(const ReaderChoice &choice, const std::string &given);

// The configuration line for a device path: "" when the path can be carried
// exactly, else why not (the configuration file drops blanks, reads lines in
// pieces and takes a backslash for an escape).
std::string device_path_problem(const std::string &device);

// The configuration path the library is given for the choice: the file
// itself, or for a device a configuration held in memory only (nothing is
// written to disk). "" with why set when the device cannot be carried.
std::string config_path(const ReaderChoice &choice, std::string &why);

struct OpenResult {
  int dev = -1;         // the handle, or the library's code when negative
  std::string why;      // when it failed: what the user reads
  std::string next;     // and what to try, or ""
};

// Opens the reader; on failure finds out why (the system's reason for the
// device or the file, or a reader that does not answer at the speed).
OpenResult open_reader(const ReaderChoice &choice);

// Opens the readers at once, each on a thread of its own, so that one that
// does not answer holds up none of the others (each open may take a reader's
// whole time-out). on_open(i, result) runs on reader i's thread as soon as
// its open has ended, whatever the others are doing: a caller can start its
// work there. Returns when every on_open has returned. A handle that opened
// is the caller's to close.
void open_readers(const std::vector<ReaderChoice> &choices,
                  const std::function<void(size_t index, const OpenResult &opened)> &on_open);

}  // namespace ktic::tool
