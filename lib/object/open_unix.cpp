// Opening a reader on Unix: a serial device, or the auxiliary port of a
// terminal switched by the options' strings.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/errors.h"
#include "link/config.h"
#include "link/tty.h"
#include "object/reader.h"

namespace ktic::object {

namespace {

// Reads one option string as the configuration file's value (blanks
// dropped, a backslash and three characters for ESC). false when it is too
// long for the port's string.
bool take_string(const char *s, char *target) {
  if (!s) return true;
  if (std::strlen(s) > size_t(kConfigPiece)) return false;
  const std::string line = std::string("=") + s;
  config_value(line.c_str(), target);
  return true;
}

}  // namespace

bool opens_speed(long bps, bool terminal) { return opens_at(bps, !terminal); }

int open_device(const char *device, const ktic_options &o, OpenFailure &failure) {
  const long baud = o.baud ? o.baud : 9600;
  if (!opens_speed(baud, o.aux_on != nullptr)) {
    // The port would run at 9600 without a word.
    failure.step = "options";
    return kErrOptions;
  }
  LinkConfig cfg;
  const char *dev = device;
  if (o.aux_on) {
    cfg.direct = false;
    if (!take_string(o.aux_set, cfg.set_aux) || !take_string(o.aux_init, cfg.init_aux) ||
        !take_string(o.aux_close, cfg.close_aux) || !take_string(o.aux_on, cfg.start_write) ||
        !take_string(o.aux_off, cfg.end_write)) {
      failure.step = "options";
      return kErrOptions;
    }
    if (!dev || !*dev) dev = ::ttyname(STDOUT_FILENO);
  } else {
    cfg.direct = true;
  }
  if (!dev || !*dev) {
    failure.step = "open";
    return kErrArgument;
  }
  errno = 0;
  const int fd = open_unix_link(cfg, dev, baud);
  if (fd < 0) {
    failure.step = "open";
    failure.sys_errno = errno;
  }
  return fd;
}

}  // namespace ktic::object
