// Windows build: the link over a handle that is a plain descriptor. This is
// the serial path the COM-port transport will keep (purge before a request,
// one byte at a time, the Windows waits); opening COM ports by number and
// the parallel-port handles are not part of this build yet, so ic_init
// reports -136 until they are.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.h"
#include "common/flavour.h"
#include "link/ident.h"
#include "link/transport.h"

namespace ktic {

namespace {

class FdTransport final : public Transport {
 public:
  void attach(int fd) { fd_ = fd; }

  int send_byte(uint8_t b) override {
    ssize_t n;
    do n = ::write(fd_, &b, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) return 0;
    ::tcdrain(fd_);  // the transmit queue empties before the next byte
    return 1;
  }

  int read_byte(uint8_t &b, int limit_ms) override {
    Deadline deadline(limit_ms);
    for (;;) {
      pollfd pf{fd_, POLLIN, 0};
      int r = ::poll(&pf, 1, deadline.remaining_ms());
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return kErrTimeout;
      ssize_t n = ::read(fd_, &b, 1);
      if (n == 1) return kOk;
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return kErrLead;  // a read failure at the driver
    }
  }

  // Stale bytes of an earlier exchange are dropped before each request.
  int before_request() override {
    ::tcflush(fd_, TCIOFLUSH);
    return 0;
  }

  Waits waits() const override { return kWinSerialWaits; }

 private:
  int fd_ = -1;
};

}  // namespace

Transport &transport_for(int icdev) {
  static FdTransport t;
  t.attach(icdev);
  return t;
}

void note_version(const uint8_t *, size_t) {}

}  // namespace ktic

using namespace ktic;

extern "C" {

int ic_init(kt_int, kt_long) { return kErrPort; }
int ic_init0(kt_int, kt_long) { return kErrPort; }
kt_long chk_baud(kt_int) { return kErrNoSpeed; }
kt_int ic_exit(int icdev) {
  if (icdev == 6666 || icdev == 8888) return result(kOk);
  return result(icdev >= 0 && ::close(icdev) == 0 ? kOk : kErrPort);
}

}  // extern "C"
