// The Windows build's link: COM ports through the Win32 communications
// calls (the system's own on Windows, the stand-in of platform/win32
// elsewhere), and the choice between the COM port and the parallel port by
// handle. The handle of a COM port is the system's handle of the open port;
// 6666 and 8888 are the parallel port in half-byte and full-byte mode.
#include <cstdio>
#include <string>

#include "common/errors.h"
#include "common/flavour.h"
#include "link/ident.h"
#include "link/line_speeds.h"
#include "link/lpt.h"
#include "link/ports.h"
#include "platform/win32/comm.h"

#if !defined(_WIN32)
using namespace ktic::win32;
#endif

namespace ktic {

namespace {

HANDLE handle_of(int icdev) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(icdev)); }
int icdev_of(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

// Port 1..8 is COM2..COM9, 9..19 is \\.\COM10..\\.\COM20, anything else COM1.
std::string port_name(int port) {
  if (port >= 1 && port <= 8) return "COM" + std::to_string(port + 1);
  if (port >= 9 && port <= 19) return "\\\\.\\COM" + std::to_string(port + 1);
  return "COM1";
}

long port_speed(long baud) {
  for (const line_speeds::Row &r : line_speeds::kRows)
    if (r.windows_com && r.bps == baud) return r.bps;
  return 9600;
}

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

class ComTransport final : public Transport {
 public:
  explicit ComTransport(HANDLE h) : h_(h) {}

  int send_byte(uint8_t b) override {
    DWORD put = 0;
    if (!WriteFile(h_, &b, 1, &put, nullptr) || put != 1) return 0;
    DWORD ev = 0;
    WaitCommEvent(h_, &ev, nullptr);  // the byte has left before the next one goes
    return 1;
  }

  int read_byte(uint8_t &b, int limit_ms) override {
    const DWORD start = GetTickCount();
    for (;;) {
      DWORD got = 0;
      // Each read returns within the port's per-byte time-out.
      if (!ReadFile(h_, &b, 1, &got, nullptr)) return kErrLead;
      if (got == 1) return kOk;
      if (GetTickCount() - start > DWORD(limit_ms)) return kErrTimeout;
    }
  }

  // Stale bytes of an earlier exchange are dropped before each request.
  int before_request() override {
    PurgeComm(h_, kPurgeAll);
    return 0;
  }

  Waits waits() const override { return kWinSerialWaits; }
  // The data are counted with both length bytes in the long receive only.
  bool wide_length(FirstWait first) const override { return first == FirstWait::Long; }

 private:
  const HANDLE h_;
};

int com_open(int port, long baud) {
  HANDLE h = CreateFileA(port_name(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_ACCESS_DENIED ? kErrBusy : kErrPort;
  SetupComm(h, 1024, 1024);
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = 200;
  t.ReadTotalTimeoutMultiplier = 200;
  t.ReadTotalTimeoutConstant = 0;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = 200;
  SetCommTimeouts(h, &t);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  bool ok = GetCommState(h, &dcb);
  if (ok) {
    dcb.BaudRate = DWORD(port_speed(baud));
    dcb.ByteSize = 8;
    dcb.Parity = MARKPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    ok = SetCommState(h, &dcb) && SetCommMask(h, EV_TXEMPTY);
  }
  if (!ok) {
    CloseHandle(h);
    return kErrPort;
  }
  PurgeComm(h, kPurgeAll);
  // A handle whose number is a parallel port's (6666, 8888) is entered as
  // the COM port it is: the table, not the number, says what a handle is.
  try {
    add_port(icdev_of(h), std::make_unique<ComTransport>(h));
  } catch (...) {
    CloseHandle(h);  // nothing of the open stays behind a failure
    throw;
  }
  return icdev_of(h);
}

bool is_parallel(int icdev) { return icdev == kLptHalfByte || icdev == kLptFullByte; }

bool reader_answers(int fd, bool password_counts) {
  kt_int state;
  int rc = get_status0(fd, &state);
  return rc == 0 || (password_counts && rc == kErrPassword);
}

}  // namespace

void note_version(const uint8_t *, size_t) {}

}  // namespace ktic

using namespace ktic;

extern "C" {

// A port number above 100 is the I/O address of a parallel port; the second
// argument is then its transfer mode.
int ic_init(kt_int port, kt_long baud) try {
  ktic::CallHold call; return port > 100 ? lpt_open(port, baud) : com_open(port, baud);
} catch (...) { return ktic::failed_call(); }
int ic_init0(kt_int port, kt_long baud) try {
  ktic::CallHold call; return ic_init(port, baud);
} catch (...) { return ktic::failed_call(); }

kt_int ic_exit(int icdev) try {
  ktic::CallHold call;
  // The parallel port's close succeeds whether or not it was open.
  Port *p = operation_port(icdev, !is_parallel(icdev));
  if (!p) return call(is_parallel(icdev) ? kOk : kErrPort);
  remove_port(icdev, *p);
  if (lpt_handle(*p)) return call(kOk);
  return call(CloseHandle(handle_of(icdev)) ? kOk : kErrPort);
} catch (...) { return ktic::failed_call(); }

kt_long chk_baud(kt_int port) try {
  ktic::CallHold call;
  if (port >= 100) {
    // Parallel port: half-byte mode first, then full-byte mode. Opened as
    // a parallel port directly: ic_init takes 100 itself for COM1.
    for (int mode = 0; mode < 2; ++mode) {
      if (mode == 1) sleep_ms(2000);
      int fd = lpt_open(port, mode);
      if (fd >= 0 && reader_answers(fd, true)) return mode;
    }
    return kErrNoSpeed;
  }
  int fd = ic_init0(port, 9600);
  if (fd < 0) return fd;
  if (reader_answers(fd, true)) {
    ic_exit(fd);
    return 9600;
  }
  static constexpr long kOrder[] = {115200, 19200, 28800, 38400, 57600, 4800, 2400, 1200};
  for (long speed : kOrder) {
    sleep_ms(50);
    if (fd >= 0) ic_exit(fd);
    fd = ic_init(port, speed);
    if (fd >= 0 && reader_answers(fd, false)) {
      ic_exit(fd);
      return speed;
    }
  }
  sleep_ms(50);
  if (fd >= 0) ic_exit(fd);
  return kErrNoSpeed;
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
