// The virtual reader's register model across processes: `ktic-sim --lpt
// PATH` serves it on a local socket, one access per message (portio.h). A
// reader that already serves another host answers busy (-149).
// Writes go without an answer, in order; a read waits for its byte. When the
// channel breaks, reads answer 0x00 after a short pause, so the transport's
// waits run out by their limits instead of spinning on a dead socket.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "common/errors.h"
#include "platform/portio.h"

namespace ktic {

namespace {

constexpr int kReplyMs = 1000;  // the model answers at once; longer is a dead peer

class SimPort final : public PortIo {
 public:
  explicit SimPort(int fd) : fd_(fd) {}
  ~SimPort() override { ::close(fd_); }

  uint8_t read(LptReg r) override {
    const uint8_t msg[2] = {static_cast<uint8_t>(r), 0};
    uint8_t v = 0;
    if (!put(msg) || !get(v)) {
      broken();
      return 0x00;
    }
    return v;
  }

  // The first byte the model sends: ready or busy.
  bool greeting(uint8_t &v) { return get(v); }

  void write(LptReg r, uint8_t v) override {
    const uint8_t msg[2] = {static_cast<uint8_t>(kPortChannelWrite | static_cast<uint8_t>(r)), v};
    if (!put(msg)) broken();
  }

 private:
  bool put(const uint8_t *msg) {
    if (dead_) return false;
    size_t done = 0;
    while (done < 2) {
      ssize_t n = ::send(fd_, msg + done, 2 - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return false;
      }
    }
    return true;
  }

  bool get(uint8_t &v) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, kReplyMs);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      ssize_t n = ::recv(fd_, &v, 1, 0);
      if (n == 1) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  void broken() {
    dead_ = true;
    ::usleep(1000);
  }

  int fd_;
  bool dead_ = false;
};

}  // namespace

std::unique_ptr<PortIo> open_sim_port(const std::string &path, int *code) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *code = kErrPort;
    return nullptr;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *code = kErrPort;
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    *code = kErrPort;
    return nullptr;
  }
  auto port = std::make_unique<SimPort>(fd);
  uint8_t hello = 0;
  if (!port->greeting(hello) || hello != kPortChannelReady) {
    *code = hello == kPortChannelBusy ? kErrBusy : kErrPort;
    return nullptr;
  }
  return port;
}

}  // namespace ktic
