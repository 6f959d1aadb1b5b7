#include "support/scripted_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/eventually.h"

namespace testing_support {

Bytes response(uint8_t status, const Bytes &data) {
  Bytes f(4 + data.size());
  f[0] = 0x55;
  f[1] = status;
  f[3] = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) f[4 + i] = data[i];
  uint8_t x = 0;
  for (uint8_t b : f) x ^= b;
  f.push_back(x);
  return f;
}

ScriptedReader::ScriptedReader(std::string aux_start, std::string aux_end)
    : start_(std::move(aux_start)), end_(std::move(aux_end)) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("pty");
  slave_ = ptsname(master_);
  keep_slave_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
  termios t;
  tcgetattr(keep_slave_, &t);
  cfmakeraw(&t);
  tcsetattr(keep_slave_, TCSANOW, &t);
  if (pipe(stop_pipe_) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { run(); });
}

ScriptedReader::~ScriptedReader() {
  if (write(stop_pipe_[1], "x", 1) != 1) {
  }
  thread_.join();
  for (int fd : {master_, keep_slave_, stop_pipe_[0], stop_pipe_[1]}) ::close(fd);
}

void ScriptedReader::reply(Reply r) {
  std::lock_guard<std::mutex> l(mu_);
  replies_.push_back(std::move(r));
}

void ScriptedReader::push(const Bytes &bytes) {
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("push");
}

bool ScriptedReader::wait_queued(size_t n, int timeout_ms) {
  return eventually(
      [&] {
        int queued = 0;
        return ioctl(keep_slave_, FIONREAD, &queued) == 0 && queued >= 0 && size_t(queued) >= n;
      },
      timeout_ms);
}

void ScriptedReader::set_responder(std::function<Reply(const Bytes &)> fn) {
  std::lock_guard<std::mutex> l(mu_);
  responder_ = std::move(fn);
}

void ScriptedReader::set_speed(speed_t s) {
  std::lock_guard<std::mutex> l(mu_);
  speed_ = s;
}

speed_t ScriptedReader::host_speed() {
  termios t;
  return tcgetattr(keep_slave_, &t) == 0 ? cfgetospeed(&t) : 0;
}

std::vector<Bytes> ScriptedReader::requests() {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}

Bytes ScriptedReader::raw() {
  std::lock_guard<std::mutex> l(mu_);
  return raw_;
}

void ScriptedReader::clear() {
  std::lock_guard<std::mutex> l(mu_);
  requests_.clear();
  raw_.clear();
  replies_.clear();
}

bool ScriptedReader::wait_raw(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return raw_.size() >= n; });
}

bool ScriptedReader::wait_requests(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

bool ScriptedReader::wait_replies_sent(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return replies_sent_ >= n; });
}

void ScriptedReader::run() {
  for (;;) {
    pollfd p[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    uint8_t buf[512];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) {
      usleep(1000);
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) handle(buf[i]);
  }
}

void ScriptedReader::handle(uint8_t b) {
  {
    std::lock_guard<std::mutex> l(mu_);
    raw_.push_back(b);
  }
  cv_.notify_all();
  // Terminal aux wrapping: the start string, the byte, the end string. Bytes
  // outside that pattern (the terminal's set-up and keyboard strings) are
  // not part of any request.
  if (!start_.empty() || !end_.empty()) {
    if (wrap_phase_ == 0 && !start_.empty()) {
      if (b == uint8_t(start_[wrap_pos_])) {
        ++wrap_pos_;
      } else {
        wrap_pos_ = b == uint8_t(start_[0]) ? 1 : 0;
      }
      if (wrap_pos_ == start_.size()) wrap_phase_ = 1;
      return;
    }
    if (wrap_phase_ == 2) {
      if (wrap_pos_ < end_.size() && b == uint8_t(end_[wrap_pos_])) ++wrap_pos_;
      if (wrap_pos_ >= end_.size()) {
        wrap_phase_ = 0;
        wrap_pos_ = 0;
      }
      return;
    }
    wrap_phase_ = end_.empty() ? 0 : 2;
    wrap_pos_ = 0;
  }
  if (partial_.empty() && b != 0xAA) return;  // not a request: ignored
  partial_.push_back(b);
  if (partial_.size() < 4 || partial_.size() < size_t(partial_[3]) + 5) return;

  Reply r;
  bool have = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    requests_.push_back(partial_);
    termios t;
    const bool speed_ok = speed_ == 0 || (tcgetattr(keep_slave_, &t) == 0 && cfgetospeed(&t) == speed_);
    if (!speed_ok) {
      // At a speed other than the reader's the request is noise: no answer.
    } else if (!replies_.empty()) {
      r = replies_.front();
      replies_.pop_front();
      have = true;
    } else if (responder_) {
      r = responder_(partial_);
      have = !r.bytes.empty();
    }
  }
  partial_.clear();
  cv_.notify_all();
  if (!have) return;
  if (r.delay_ms) usleep(static_cast<useconds_t>(r.delay_ms) * 1000);
  for (size_t i = 0; i < r.bytes.size(); ++i) {
    if (int(i) == r.gap_after) usleep(static_cast<useconds_t>(r.gap_ms) * 1000);
    if (write(master_, &r.bytes[i], 1) != 1) return;
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    ++replies_sent_;
  }
  cv_.notify_all();
  if (r.then_speed) {
    tcdrain(master_);
    std::lock_guard<std::mutex> l(mu_);
    speed_ = r.then_speed;
  }
}

}  // namespace testing_support
