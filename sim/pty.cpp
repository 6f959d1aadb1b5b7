/*
 * Opens a pseudo-terminal pair, holds both ends, and sets the slave side raw at a chosen speed
 * with a nonblocking master. One table maps termios speed codes to bits per second both ways, so a
 * speed the host sets can be read back as a number.
 */
#include "pty.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ktic::sim {

namespace {

struct SpeedRow {
  speed_t code;
  long bps;
};
// Both conversions scan this table; a value missing from it gives 0 bps or B0.
constexpr SpeedRow kSpeeds[] = {
    {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
};

}  // namespace

long bps_of(speed_t code) {
  for (const SpeedRow &r : kSpeeds)
    if (r.code == code) return r.bps;
  return 0;
}

speed_t speed_t_of(long bps) {
  for (const SpeedRow &r : kSpeeds)
    if (r.bps == bps) return r.code;
  return B0;
}

Pty::~Pty() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

// On failure the failing step and strerror(errno) go to *error; descriptors already opened stay in
// master_ and slave_ for the destructor to close.
bool Pty::open(long bps, std::string *error) {
  auto fail = [&](const char *what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return fail("posix_openpt");
  // The slave cannot be opened until grantpt and unlockpt have succeeded on the master.
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return fail("grantpt/unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
  path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return fail(name);
  termios t{};
  if (::tcgetattr(slave_, &t) != 0) return fail("tcgetattr");
  ::cfmakeraw(&t);
  // cfmakeraw already gives 8 data bits; this adds 2 stop bits, ignores modem control lines and
  // enables the receiver.
  t.c_cflag |= CSTOPB | CLOCAL | CREAD;
  // With VMIN and VTIME 0 a read on the slave returns at once with whatever is there.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  const speed_t s = speed_t_of(bps);
  // A bps with no code, such as 14400, leaves the line at the speed it already had.
  if (s != B0) {
    ::cfsetispeed(&t, s);
    ::cfsetospeed(&t, s);
  }
  if (::tcsetattr(slave_, TCSANOW, &t) != 0) return fail("tcsetattr");
  int fl = ::fcntl(master_, F_GETFL);
  // A nonblocking master lets the reader read without waiting when the host has sent nothing.
  if (fl < 0 || ::fcntl(master_, F_SETFL, fl | O_NONBLOCK) != 0) return fail("fcntl");
  return true;
}

long Pty::host_speed() const {
  termios t{};
  if (::tcgetattr(slave_, &t) != 0) return 0;
  const speed_t out = ::cfgetospeed(&t);
  const speed_t in = ::cfgetispeed(&t);
  // Input B0 with output B9600 gives 9600; input B4800 with output B9600 gives 0.
  if (in != out && in != B0) return 0;  // an input speed of 0 means "as the output"
  return bps_of(out);
}

}  // namespace ktic::sim
