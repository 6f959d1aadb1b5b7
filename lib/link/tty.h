// The Unix terminal port: a serial device opened directly, or the auxiliary
// port of the user's terminal. Each open port keeps its own configuration
// and settings in its transport (link/ports.h).
#pragma once

#include <termios.h>

#include "link/config.h"
#include "link/transport.h"

namespace ktic {

struct UnixPort {
  LinkConfig cfg;   // term_flg and the strings
  termios oport{};  // settings found at open, restored by ic_exit
  termios nport{};  // settings applied
  int fd = -1;      // the open port (the handle), or -1
};

// Opens the port the configuration file names, at the given speed, without
// asking the reader anything, and enters it in the table of ports.
// direct_open_error is what a failed open of the
// P line's device returns (-16 from ic_init, -136 elsewhere).
int open_unix_port(const char *path, long baud, int direct_open_error);

// Opens dev with the configuration cfg (cfg.direct: a serial device;
// else the terminal dev, its auxiliary port switched by cfg's strings), as
// ic_init does once it has read its file. Returns the handle or a code.
int open_unix_link(const LinkConfig &cfg, const char *dev, long baud);

// Whether a port opened directly (direct) or through a terminal's auxiliary
// port runs at bps; it opens at 9600 for any other speed.
bool opens_at(long bps, bool direct);

// Writes s to fd, every byte, within a bounded wait. Returns the number of
// bytes the last write call reported (> 0), or 0 / -1 on failure; an empty
// string counts as a failure.
long write_string(int fd, const char *s);

}  // namespace ktic
