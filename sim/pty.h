// The pseudo-terminal the reader sits behind. The host opens the slave side
// as it would a serial device; the reader reads and writes the master side.
// The reader keeps a slave descriptor of its own open, so the terminal and
// its settings survive the host closing and opening it again, and the
// master never sees a hang-up.
#pragma once

#include <termios.h>

#include <string>

namespace ktic::sim {

class Pty {
 public:
  Pty() = default;
  ~Pty();
  Pty(const Pty &) = delete;
  Pty &operator=(const Pty &) = delete;

  // Opens a new pty and puts the line in raw mode at bps (8 data bits, 2
  // stop bits, no echo) until the host sets its own settings.
  bool open(long bps, std::string *error);
  int master() const { return master_; }
  const std::string &slave_path() const { return path_; }
  // The speed the host set on the line, in bits per second; 0 when input
  // and output speed differ or the speed has no number.
  long host_speed() const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

long bps_of(speed_t code);
speed_t speed_t_of(long bps);  // B0 for a speed without a code

}  // namespace ktic::sim
