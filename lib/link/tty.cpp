#include "link/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/errors.h"
#include "common/flavour.h"
#include "link/call_context.h"
#include "link/line_speeds.h"
#include "link/ports.h"

namespace ktic {

namespace {

// Writes len bytes with each stall bounded by the per-byte wait.
long write_bounded(int fd, const void *data, size_t len) {
  const char *p = static_cast<const char *>(data);
  long last = 0;
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(fd, p + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      last = n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd pf{fd, POLLOUT, 0};
      if (::poll(&pf, 1, kUnixWaits.per_byte_ms) > 0 && !(pf.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
    }
    return n < 0 ? -1 : 0;
  }
  return last;
}

// Reads 1 to max bytes within limit_ms. Hang-ups and read errors end the
// wait at once: no byte will come, and spinning on them would burn the
// processor. Bytes already waiting are taken without a wait, unless early
// says none are expected yet: then the first look is the wait, which saves
// a read that would find nothing.
int poll_read(int fd, uint8_t *buf, size_t max, int limit_ms, bool early = false) {
  Deadline deadline(limit_ms);
  bool readable = false;
  for (;;) {
    if (!early) {
      // Bytes already waiting are taken without a wait (the port does not block).
      ssize_t n = ::read(fd, buf, max);
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return kErrTimeout;
      if (n == 0 && readable) return kErrTimeout;  // readable yet empty: hung up
    }
    early = false;
    // A reader object's cancel signal wakes the wait (link/call_context.h).
    const CancelSignal *cancel = call_context().cancel;
    if (cancel && cancel->raised.load(std::memory_order_acquire)) return kErrCancelled;
    pollfd pf[2] = {{fd, POLLIN, 0}, {cancel ? cancel->wake_fd : -1, POLLIN, 0}};
    int r = ::poll(pf, pf[1].fd >= 0 ? 2 : 1, deadline.remaining_ms());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return kErrTimeout;
    if (pf[1].revents && cancel->raised.load(std::memory_order_acquire)) return kErrCancelled;
    if (!pf[0].revents) continue;
    readable = true;
  }
}

class TtyTransport final : public Transport {
 public:
  explicit TtyTransport(const UnixPort &port) : port_(port), fd_(port.fd) {}
  const UnixPort &port() const { return port_; }

  int send_byte(uint8_t b) override {
    const LinkConfig &c = port_.cfg;
    if (!aux_mode()) return static_cast<int>(write_bounded(fd_, &b, 1));
    // Terminal aux port: switch the terminal's output to the aux port around
    // the byte. Each write must report bytes, so an empty string fails.
    if (write_string(fd_, c.start_write) <= 0) return 0;
    if (write_bounded(fd_, &b, 1) <= 0) return 0;
    return static_cast<int>(write_string(fd_, c.end_write));
  }

  int read_byte(uint8_t &b, int limit_ms) override {
    if (kFlavour == Flavour::Sco && aux_mode()) {
      // The reader's bytes come back through the terminal as if typed: one
      // wait on standard input (which a reader object's cancel wakes); a
      // read that then fails is -128.
      const CancelSignal *cancel = call_context().cancel;
      pollfd pf[2] = {{STDIN_FILENO, POLLIN, 0}, {cancel ? cancel->wake_fd : -1, POLLIN, 0}};
      int r;
      do r = ::poll(pf, pf[1].fd >= 0 ? 2 : 1, limit_ms);
      while (r < 0 && errno == EINTR);
      if (r > 0 && !pf[0].revents) return kErrCancelled;
      if (r <= 0) return kErrTimeout;
      return ::read(STDIN_FILENO, &b, 1) == 1 ? kOk : kErrLead;
    }
    int n = poll_read(fd_, &b, 1, limit_ms);
    return n > 0 ? kOk : n;
  }

  int read_some(uint8_t *buf, size_t max, int limit_ms, bool early) override {
    if (kFlavour == Flavour::Sco && aux_mode()) return Transport::read_some(buf, max, limit_ms, early);
    return poll_read(fd_, buf, max, limit_ms, early);
  }

  // A direct port needs no wrapping: the frame goes to the system in one
  // call (the bytes on the line are the same).
  // An empty request is sent at once, as the byte-by-byte send does (a
  // write of nothing reports no bytes, which is not a failure here).
  int send(const uint8_t *data, size_t len) override {
    if (aux_mode()) return Transport::send(data, len);
    if (len == 0) return kOk;
    return write_bounded(fd_, data, len) > 0 ? kOk : kErrSend;
  }

  int before_request() override {
    if constexpr (kFlavour == Flavour::Linux) {
      // Bytes a reader sent after an earlier exchange failed (the rest of a
      // cut or late answer) would otherwise be taken as the start of this
      // request's answer, and a whole stale frame as its answer.
      ::tcflush(fd_, TCIFLUSH);
    }
    if constexpr (kFlavour == Flavour::Sco) {
      // Drop up to 60 stale bytes left by an earlier exchange.
      const int in = aux_mode() ? STDIN_FILENO : fd_;
      for (int i = 0; i < 60; ++i) {
        pollfd pf{in, POLLIN, 0};
        uint8_t junk;
        if (::poll(&pf, 1, 0) <= 0 || ::read(in, &junk, 1) != 1) break;
      }
      if (aux_mode()) {
        std::fflush(stdout);
        ::tcflush(STDIN_FILENO, TCIFLUSH);
        write_string(fd_, port_.cfg.disable_kbd);
      }
    }
    return 0;
  }

  void after_response() override {
    if (kFlavour == Flavour::Sco && aux_mode()) write_string(fd_, port_.cfg.enable_kbd);
  }

  Waits waits() const override {
    return kFlavour == Flavour::Sco && aux_mode() ? kScoAuxWaits : kUnixWaits;
  }

 private:
  bool aux_mode() const { return !port_.cfg.direct; }

  const UnixPort port_;
  const int fd_;
};

// The system's code for a speed of the table in line_speeds.h.
speed_t termios_speed(long bps) {
  switch (bps) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
  }
}

// True when this build opens the line at bps itself in that mode.
bool speed_known(long bps, bool direct) {
  for (const line_speeds::Row &r : line_speeds::kRows) {
    bool ok = kFlavour == Flavour::Sco ? r.sco : direct ? r.linux_direct : r.linux_aux;
    if (r.bps == bps && ok) return true;
  }
  return false;
}

// The speed each mode and build opens at; anything else opens at 9600.
speed_t speed_for(long bps, bool direct) {
  return speed_known(bps, direct) ? termios_speed(bps) : B9600;
}

// 8 data bits, 2 stop bits, receiver on, modem lines ignored: 0x8F0.
constexpr tcflag_t kControlFlags = CS8 | CSTOPB | CREAD | CLOCAL;
static_assert(kControlFlags == 0x8F0, "control flags of the reader's line");

// The Linux build applies a full set built from zero: raw, no echo, reads
// that return at once with or without a byte.
termios linux_settings(speed_t speed) {
  termios t{};
  t.c_cflag = kControlFlags;
  t.c_lflag = ISIG | XCASE;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return t;
}

// The SCO build changes the settings it found instead.
termios sco_settings(termios t, speed_t speed) {
  t.c_iflag &= ~tcflag_t(IXON | IGNCR | IUCLC | ICRNL | INLCR);
  t.c_lflag &= ~tcflag_t(ECHO | ICANON);
  t.c_oflag &= ~tcflag_t(OPOST | ONLCR | OCRNL);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  t.c_cflag = kControlFlags;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return t;
}

// The SCO set-up turns off the interrupt keys of the user's terminal (the
// effect of "stty -isig" on standard input), done here without a shell.
[[maybe_unused]] void stdin_no_signals() {
  termios t;
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &t) == 0) {
    t.c_lflag &= ~tcflag_t(ISIG);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
}

}  // namespace

bool opens_at(long bps, bool direct) { return speed_known(bps, direct); }

long write_string(int fd, const char *s) {
  size_t len = std::strlen(s);
  if (len == 0) return 0;
  return write_bounded(fd, s, len);
}

namespace {

// Takes the device for this handle alone: an advisory lock that every
// program using this library (or the same convention) respects, and the
// terminal's exclusive mode, which refuses further opens by other programs
// (the superuser's aside). kErrBusy when another handle or program has it.
int claim_exclusive(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? kErrBusy : kOk;  // a file system without locks: nothing to claim
  }
  ::ioctl(fd, TIOCEXCL);
  return kOk;
}

// Opens dev (the configuration's device in direct mode, else the terminal
// of standard output) with the strings of cfg, sets the line up and enters
// the port in the table.
int open_port(const LinkConfig &cfg, const char *dev, long baud, int direct_open_error) {
  UnixPort port;
  port.cfg = cfg;
  const bool direct = cfg.direct;
  int fd = dev ? ::open(dev, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
  if (fd < 0) return errno == EBUSY ? kErrBusy : direct ? direct_open_error : kErrPort;
  if (direct) {
    if (int rc = claim_exclusive(fd); rc != kOk) {
      ::close(fd);
      return rc;
    }
  }

  if constexpr (kFlavour == Flavour::Sco) stdin_no_signals();
  termios found;
  if (::tcgetattr(fd, &found) != 0) {
    ::close(fd);
    return kErrPort;
  }
  const speed_t speed = speed_for(baud, direct);
  termios applied = kFlavour == Flavour::Sco ? sco_settings(found, speed) : linux_settings(speed);
  if (::tcsetattr(fd, TCSANOW, &applied) != 0) {
    ::close(fd);
    return kErrPort;
  }
  port.oport = found;
  port.nport = applied;
  port.fd = fd;
  if constexpr (kFlavour != Flavour::Sco) {
    ::tcflush(fd, TCIFLUSH);
    ::tcflush(fd, TCOFLUSH);
  }
  try {
    add_port(fd, std::make_unique<TtyTransport>(port));
  } catch (...) {
    // Nothing of the open stays behind a failure: the line as it was, the
    // device free for the next open.
    ::tcsetattr(fd, TCSANOW, &found);
    ::close(fd);
    throw;
  }
  if (!direct) {
    write_string(fd, port.cfg.set_aux);
    write_string(fd, port.cfg.init_aux);
    if constexpr (kFlavour == Flavour::Sco) {
      ::tcflush(STDIN_FILENO, TCIFLUSH);
      std::fflush(stdout);
    }
  }
  return fd;
}

}  // namespace

int open_unix_link(const LinkConfig &cfg, const char *dev, long baud) {
  return open_port(cfg, dev, baud, kErrPort);
}

int open_unix_port(const char *path, long baud, int direct_open_error) {
  LinkConfig cfg;
  if (int rc = read_config(path, cfg); rc != 0) return rc;
  const char *dev = cfg.direct ? cfg.device : ::ttyname(STDOUT_FILENO);
  return open_port(cfg, dev, baud, direct_open_error);
}

}  // namespace ktic

using namespace ktic;

extern "C" {

// Reads the configuration file only to tell whether it can be read: every
// open reads it again for its own port.
int getpar(const char *path) try {
  LinkConfig cfg;
  return read_config(path, cfg);
} catch (...) { return ktic::failed_call(); }

int get_s(const char *line, char *target) try {
  return line && target ? config_value(line, target) : 0;
} catch (...) { return ktic::failed_call(); }

int ic_init0(const char *path, kt_long baud) try {
  ktic::CallHold call; return open_unix_port(path, baud, kErrPort);
} catch (...) { return ktic::failed_call(); }

int ic_init_dev(const char *device, kt_long baud) try {
  ktic::CallHold call;
  if (!device || !*device) return kErrPort;
  LinkConfig cfg;
  cfg.direct = true;
  return open_port(cfg, device, baud, kErrPort);
} catch (...) { return ktic::failed_call(); }

kt_int ic_exit(int icdev) try {
  ktic::CallHold call;
  if (icdev < 0) return call(kFlavour == Flavour::Sco ? kErrPort : kOk);
  // A descriptor the library did not open is not the library's to close.
  Port *p = operation_port(icdev);
  if (!p) return call(kErrPort);
  const UnixPort &port = static_cast<TtyTransport *>(p->transport)->port();
  remove_port(icdev, *p);
  int rc = kOk;
  if (port.cfg.direct) ::ioctl(icdev, TIOCNXCL);
  if (!port.cfg.direct) write_string(icdev, port.cfg.close_aux);
  if (::tcsetattr(icdev, TCSANOW, &port.oport) != 0) rc = kErrPort;
  int closed = ::close(icdev);
  if constexpr (kFlavour == Flavour::Sco) return call(rc != kOk ? rc : closed);
  return call(kOk);
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
