// The host's side of the pty for tests that write exact bytes: raw mode at a
// chosen speed, whole response frames read with bounded waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

inline uint8_t xor_of(const Bytes &b) {
  uint8_t x = 0;
  for (uint8_t c : b) x ^= c;
  return x;
}

// Appends the BCC.
inline Bytes with_bcc(Bytes b) {
  b.push_back(xor_of(b));
  return b;
}

// A request frame: AA cmd 00 L type p0..p3 data BCC.
inline Bytes request(uint8_t cmd, uint8_t type, uint32_t param, const Bytes &data = {}) {
  Bytes b = {0xAA, cmd, 0x00, static_cast<uint8_t>(5 + data.size()), type,
             static_cast<uint8_t>(param >> 24), static_cast<uint8_t>(param >> 16),
             static_cast<uint8_t>(param >> 8), static_cast<uint8_t>(param)};
  b.insert(b.end(), data.begin(), data.end());
  return with_bcc(b);
}
inline Bytes reader_request(uint8_t cmd, uint32_t param = 0, const Bytes &data = {}) {
  return request(cmd, 0x80, param, data);
}
inline Bytes read_mem(unsigned addr, unsigned count) {
  return reader_request(0xB7, addr, {static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
}
inline Bytes write_mem(unsigned addr, const Bytes &data) { return reader_request(0xB6, addr, data); }

// A response frame with this status and data, BCC included.
inline Bytes response(uint8_t status, const Bytes &data = {}) {
  Bytes b = {0x55, status, 0x00, static_cast<uint8_t>(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return with_bcc(b);
}

class RawLink {
 public:
  explicit RawLink(const std::string &path, speed_t speed = B9600) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    set_speed(speed);
    ::tcflush(fd_, TCIOFLUSH);
  }
  ~RawLink() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawLink(const RawLink &) = delete;
  RawLink &operator=(const RawLink &) = delete;

  int fd() const { return fd_; }

  void set_speed(speed_t speed) {
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD | CSTOPB;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    ::tcsetattr(fd_, TCSANOW, &t);
  }

  void send(const Bytes &b) {
    size_t done = 0;
    while (done < b.size()) {
      ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd pf{fd_, POLLOUT, 0};
        ::poll(&pf, 1, 100);
      }
    }
  }

  // One byte within ms, or false.
  bool read_byte(uint8_t &b, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (::read(fd_, &b, 1) == 1) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pf{fd_, POLLIN, 0};
      ::poll(&pf, 1, static_cast<int>(left.count()));
    }
  }

  // A response frame as its length byte says, or what came before a wait
  // ran out (empty: nothing came).
  Bytes read_response(int first_ms = 1500, int per_byte_ms = 400) {
    Bytes got;
    uint8_t b;
    size_t want = 4;
    while (got.size() < want && read_byte(b, got.empty() ? first_ms : per_byte_ms)) {
      got.push_back(b);
      if (got.size() == 4) want = 5u + got[3];
    }
    return got;
  }

  // Everything that arrives within ms.
  Bytes read_for(int ms) {
    Bytes got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    uint8_t b;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_byte(b, static_cast<int>(left.count()))) return got;
      got.push_back(b);
    }
  }

  Bytes ask(const Bytes &req) {
    send(req);
    return read_response();
  }

 private:
  int fd_ = -1;
};

}  // namespace simtest
