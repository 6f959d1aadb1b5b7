// The stand-in for the Win32 communications calls, over a POSIX terminal.
// A handle is the descriptor of the open device.
#include "platform/win32/comm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace ktic::win32 {

namespace {

thread_local DWORD g_last_error = 0;

struct PortState {
  COMMTIMEOUTS timeouts{};
  DWORD mask = 0;
};

std::mutex g_mu;
std::map<int, PortState> g_ports;

int fd_of(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

BOOL fail(DWORD e) {
  g_last_error = e;
  return FALSE;
}

bool known(HANDLE h, PortState *copy = nullptr) {
  std::lock_guard<std::mutex> l(g_mu);
  auto it = g_ports.find(fd_of(h));
  if (it == g_ports.end()) return false;
  if (copy) *copy = it->second;
  return true;
}

// "COM7" or "\\.\COM7" -> 7; 0 if the name is not a COM port.
int com_number(const char *name) {
  if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  if (std::strncmp(name, "COM", 3) != 0) return 0;
  char *end = nullptr;
  long n = std::strtol(name + 3, &end, 10);
  return (*end == '\0' && n > 0 && n < 256) ? int(n) : 0;
}

std::string device_for(int n) {
  std::string var = "KTIC_COM" + std::to_string(n);
  if (const char *p = std::getenv(var.c_str())) return p;
  return "/dev/ttyS" + std::to_string(n - 1);
}

speed_t speed_of(DWORD baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;  // 28800 and others: no termios speed on Linux
  }
}

DWORD baud_of(speed_t s) {
  static const struct { speed_t s; DWORD b; } rows[] = {{B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600},
                                                       {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
  for (auto &r : rows)
    if (r.s == s) return r.b;
  return 9600;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, void *, DWORD, DWORD, HANDLE) {
  int n = com_number(name);
  if (n == 0) {
    g_last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  int fd = ::open(device_for(n).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    g_last_error = errno == EACCES || errno == EBUSY ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  // The handles 6666 and 8888 name the parallel port: never hand them out.
  if (fd == 6666 || fd == 8888) {
    int other = ::fcntl(fd, F_DUPFD, 9000);
    ::close(fd);
    fd = other;
  }
  // A COM port is opened exclusively: a second open, from this process or
  // another, is refused as Windows refuses it.
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) ::close(fd);
    g_last_error = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  termios t;
  if (::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    g_last_error = ERROR_FILE_NOT_FOUND;  // not a communications device
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard<std::mutex> l(g_mu);
  g_ports[fd] = PortState{};
  return reinterpret_cast<HANDLE>(intptr_t(fd));
}

BOOL SetupComm(HANDLE h, DWORD, DWORD) { return known(h) ? TRUE : fail(ERROR_INVALID_HANDLE); }

BOOL GetCommState(HANDLE h, DCB *dcb) {
  termios t;
  if (!known(h) || ::tcgetattr(fd_of(h), &t) != 0) return fail(ERROR_INVALID_HANDLE);
  *dcb = DCB{};
  dcb->BaudRate = baud_of(cfgetospeed(&t));
  dcb->ByteSize = (t.c_cflag & CSIZE) == CS7 ? 7 : 8;
  dcb->Parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY) : NOPARITY;
  dcb->StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
  dcb->fOutX = (t.c_iflag & IXON) ? 1 : 0;
  dcb->fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  return TRUE;
}

BOOL SetCommState(HANDLE h, DCB *dcb) {
  const speed_t speed = speed_of(dcb->BaudRate);
  termios t;
  if (!known(h) || speed == 0 || ::tcgetattr(fd_of(h), &t) != 0) return fail(ERROR_GEN_FAILURE);
  cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= dcb->ByteSize == 7 ? CS7 : CS8;
  if (dcb->Parity == ODDPARITY || dcb->Parity == EVENPARITY) {
    t.c_cflag |= PARENB | (dcb->Parity == ODDPARITY ? PARODD : 0);
  }
  // A mark bit after 8 data bits is one more stop bit on the line.
  if (dcb->StopBits == TWOSTOPBITS || dcb->Parity == MARKPARITY) t.c_cflag |= CSTOPB;
  if (dcb->fOutX) t.c_iflag |= IXON;
  if (dcb->fInX) t.c_iflag |= IXOFF;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return ::tcsetattr(fd_of(h), TCSANOW, &t) == 0 ? TRUE : fail(ERROR_GEN_FAILURE);
}

BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS *t) {
  std::lock_guard<std::mutex> l(g_mu);
  auto it = g_ports.find(fd_of(h));
  if (it == g_ports.end()) return fail(ERROR_INVALID_HANDLE);
  it->second.timeouts = *t;
  return TRUE;
}

BOOL SetCommMask(HANDLE h, DWORD mask) {
  std::lock_guard<std::mutex> l(g_mu);
  auto it = g_ports.find(fd_of(h));
  if (it == g_ports.end()) return fail(ERROR_INVALID_HANDLE);
  it->second.mask = mask;
  return TRUE;
}

BOOL PurgeComm(HANDLE h, DWORD flags) {
  if (!known(h)) return fail(ERROR_INVALID_HANDLE);
  const bool rx = flags & (PURGE_RXABORT | PURGE_RXCLEAR), tx = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
  if (rx || tx) ::tcflush(fd_of(h), rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH);
  return TRUE;
}

BOOL ReadFile(HANDLE h, void *buf, DWORD len, DWORD *got, void *) {
  PortState st;
  *got = 0;
  if (!known(h, &st)) return fail(ERROR_INVALID_HANDLE);
  if (len == 0) return TRUE;
  const COMMTIMEOUTS &t = st.timeouts;
  const long total = long(t.ReadTotalTimeoutMultiplier) * long(len) + long(t.ReadTotalTimeoutConstant);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(total);
  auto *p = static_cast<uint8_t *>(buf);
  const int fd = fd_of(h);
  while (*got < len) {
    ssize_t n = ::read(fd, p + *got, len - *got);
    if (n > 0) {
      *got += DWORD(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return fail(ERROR_GEN_FAILURE);
    long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    // Once bytes have come, the interval time-out bounds the gap to the next.
    if (*got > 0 && t.ReadIntervalTimeout && long(t.ReadIntervalTimeout) < left) left = long(t.ReadIntervalTimeout);
    if (left <= 0) break;
    pollfd pf{fd, POLLIN, 0};
    int r = ::poll(&pf, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) break;
    if (r < 0 || (pf.revents & (POLLHUP | POLLERR | POLLNVAL) && !(pf.revents & POLLIN)))
      return fail(ERROR_GEN_FAILURE);  // the device is gone
  }
  return TRUE;
}

BOOL WriteFile(HANDLE h, const void *buf, DWORD len, DWORD *put, void *) {
  PortState st;
  *put = 0;
  if (!known(h, &st)) return fail(ERROR_INVALID_HANDLE);
  const long limit = long(st.timeouts.WriteTotalTimeoutMultiplier) * long(len) + long(st.timeouts.WriteTotalTimeoutConstant);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  const auto *p = static_cast<const uint8_t *>(buf);
  while (*put < len) {
    ssize_t n = ::write(fd_of(h), p + *put, len - *put);
    if (n > 0) {
      *put += DWORD(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return fail(ERROR_GEN_FAILURE);
    long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (limit == 0) left = 1000;  // no time-out set: still never wait for ever
    if (left <= 0) break;
    pollfd pf{fd_of(h), POLLOUT, 0};
    if (::poll(&pf, 1, int(left)) <= 0) break;
  }
  return *put == len ? TRUE : fail(ERROR_GEN_FAILURE);
}

BOOL WaitCommEvent(HANDLE h, DWORD *event, void *) {
  PortState st;
  if (!known(h, &st)) return fail(ERROR_INVALID_HANDLE);
  if (!(st.mask & EV_TXEMPTY)) return fail(ERROR_GEN_FAILURE);
  // The output queue drains as the line (or the other end of a pty) takes
  // the bytes; bounded by the write time-out so a dead line cannot hang us.
  const long limit = st.timeouts.WriteTotalTimeoutConstant ? long(st.timeouts.WriteTotalTimeoutConstant) : 1000;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_of(h), TIOCOUTQ, &queued) != 0) return fail(ERROR_GEN_FAILURE);
    if (queued == 0) {
      *event = EV_TXEMPTY;
      return TRUE;
    }
    if (std::chrono::steady_clock::now() >= end) return fail(ERROR_GEN_FAILURE);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

BOOL CloseHandle(HANDLE h) {
  {
    std::lock_guard<std::mutex> l(g_mu);
    if (g_ports.erase(fd_of(h)) == 0) return fail(ERROR_INVALID_HANDLE);
  }
  return ::close(fd_of(h)) == 0 ? TRUE : fail(ERROR_GEN_FAILURE);
}

DWORD GetTickCount() {
  return DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

DWORD GetLastError() { return g_last_error; }

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace ktic::win32
