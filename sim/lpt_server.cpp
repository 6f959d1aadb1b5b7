/*
 * Serves the parallel-port register model over a Unix stream socket from its own thread. start
 * binds under a temporary name, renames the socket into place and starts run. run polls a wake
 * pipe, the listening socket and at most one host connection. serve turns each pair of bytes from
 * the host into a write or a read on the shared LptRegisters and sends the values read back. stop
 * writes to the pipe, joins the thread and removes the socket path.
 */
#include "lpt_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/portio.h"

namespace ktic::sim {

namespace {

// MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE; EINTR is retried, and 0 or an
// error gives false.
bool send_all(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

}  // namespace

LptServer::LptServer(VirtualReader &reader, std::string path)
    : reader_(reader), path_(std::move(path)), regs_(reader) {}

LptServer::~LptServer() { stop(); }

bool LptServer::start(std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    return false;
  };
  // A server that is already running reports success.
  if (thread_.joinable()) return true;
  // The socket is made under a temporary name and renamed into place once
  // it listens: whoever sees the path can connect at once.
  const std::string temp = path_ + "." + std::to_string(::getpid()) + ".new";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the temporary name together with its terminating NUL.
  if (path_.empty() || temp.size() >= sizeof addr.sun_path) return fail("--lpt: the socket path is empty or too long");
  std::memcpy(addr.sun_path, temp.c_str(), temp.size() + 1);
  struct stat st;
  // A path that exists as anything other than a socket is refused; an old socket there is replaced
  // by the rename.
  if (::lstat(path_.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) return fail(path_ + " exists and is not a socket");
  ::unlink(temp.c_str());
  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(listen_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listen_, 4) != 0 ||
      ::rename(temp.c_str(), path_.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail("cannot serve the parallel port at " + path_ + ": " + why);
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  thread_ = std::thread([this] { run(); });
  return true;
}

void LptServer::stop() {
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "q", 1);
    thread_.join();
  }
  for (int &fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (listen_ >= 0) {
    ::close(listen_);
    listen_ = -1;
    ::unlink(path_.c_str());
  }
}

void LptServer::run() {
  int host = -1;
  for (;;) {
    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {host, POLLIN, 0}};
    // The host slot is polled only while a host is connected.
    if (::poll(fds, host >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the wake pipe, which only stop writes, ends the loop.
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // Each connection is greeted with one byte; a second host gets the busy byte and is closed
        // at once.
        const uint8_t hello = host >= 0 ? kPortChannelBusy : kPortChannelReady;
        if (!send_all(fd, &hello, 1) || host >= 0)
          ::close(fd);
        else
          host = fd;
      }
    }
    // Hangups and errors reach serve too, where recv returns 0 or fails and the host is dropped.
    if (host >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && !serve(host)) {
      ::close(host);
      host = -1;
    }
  }
  if (host >= 0) ::close(host);
}

bool LptServer::serve(int fd) {
  uint8_t in[512];
  ssize_t n = ::recv(fd, in, sizeof in, 0);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  size_t have = static_cast<size_t>(n);
  // Accesses come in pairs of bytes; a pair split between two reads is
  // completed before it is carried out.
  if (have % 2) {
    // An odd count is completed with one more byte: 5 bytes read leads to a wait for the 6th.
    // Because the buffer holds 512 bytes, in + have always has room for it.
    ssize_t k;
    do k = ::recv(fd, in + have, 1, 0);
    while (k < 0 && errno == EINTR);
    if (k != 1) return false;
    ++have;
  }
  std::vector<uint8_t> replies;
  for (size_t i = 0; i < have; i += 2) {
    // The low two bits pick the register; the kPortChannelWrite bit marks a write.
    const int reg = in[i] & 3;
    if (in[i] & kPortChannelWrite)
      regs_.write(reg, in[i + 1]);
    else
      replies.push_back(regs_.read(reg));
  }
  // Read values go back in one send, in the order of the reads; a batch made only of writes sends
  // nothing.
  return replies.empty() || send_all(fd, replies.data(), replies.size());
}

}  // namespace ktic::sim
