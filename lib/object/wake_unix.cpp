// The cancel signal's wake descriptor on Unix: a pipe whose read end the
// link's poll() watches beside the port, so a cancel ends the wait at once.
#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include "object/reader.h"

namespace ktic::object {

namespace {
bool set_flags(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}
}  // namespace

bool make_wake(Reader &r) {
  int fds[2];
  if (::pipe(fds) != 0) return false;  // without it the link waits in slices
  if (!set_flags(fds[0]) || !set_flags(fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  r.cancel.wake_fd = fds[0];
  r.wake_write = fds[1];
  return true;
}

void wake(const Reader &r) {
  if (r.wake_write < 0) return;
  const char one = 1;
  while (::write(r.wake_write, &one, 1) < 0 && errno == EINTR) {
  }
}

void drain_wake(const Reader &r) {
  if (r.cancel.wake_fd < 0) return;
  char junk[16];
  while (::read(r.cancel.wake_fd, junk, sizeof junk) > 0) {
  }
}

void close_wake(Reader &r) {
  if (r.cancel.wake_fd >= 0) ::close(r.cancel.wake_fd);
  if (r.wake_write >= 0) ::close(r.wake_write);
  r.cancel.wake_fd = r.wake_write = -1;
}

}  // namespace ktic::object
