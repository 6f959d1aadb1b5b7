#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state.h"
#include "status.h"

namespace ktic::sim {

namespace {

constexpr size_t kChunk = 512;
constexpr int kWriteStallMs = 1000;  // a host that reads nothing for this long loses the answer

const char *fault_name(FaultKind k) {
  switch (k) {
    case FaultKind::Silence: return "silence";
    case FaultKind::Lead: return "lead";
    case FaultKind::Bcc: return "bcc";
    case FaultKind::Cut: return "cut";
    case FaultKind::Slow: return "slow";
    case FaultKind::Status: return "status";
    case FaultKind::Noise: return "noise";
  }
  return "?";
}

}  // namespace

std::string hex_bytes(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

VirtualReader::VirtualReader(Options opts) : opts_(std::move(opts)), reader_(opts_.version) {}

VirtualReader::~VirtualReader() {
  stop();
  if (!opts_.link.empty() && opened_) {
    // Remove the link only if it is still ours.
    char target[256];
    ssize_t n = ::readlink(opts_.link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == pty_.slave_path()) ::unlink(opts_.link.c_str());
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

bool VirtualReader::open(std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    return false;
  };
  if (opened_) return true;
  std::string why;
  auto plan = FaultPlan::parse(opts_.faults, &why);
  if (!plan) return fail(why);
  if (opts_.aux) aux_.emplace(*opts_.aux);

  std::lock_guard<std::mutex> lock(mu_);
  faults_ = std::move(*plan);
  if (!opts_.state_file.empty()) {
    ReaderState stored;
    switch (load_state(opts_.state_file, stored, &why)) {
      case LoadResult::Bad:
        return fail(why + " (the file is left as it is)");
      case LoadResult::Loaded:
        if (!reader_.load(stored, &why)) return fail(opts_.state_file + ": " + why);
        break;
      case LoadResult::Missing:
        break;
    }
  }
  if (opts_.speed && !reader_.set_speed(opts_.speed))
    return fail("the reader has no line speed " + std::to_string(opts_.speed));
  if (!opts_.card.empty() && !reader_.insert(opts_.card)) return fail("unknown card kind \"" + opts_.card + "\"");
  reader_.power_up();
  saved_ = reader_.save();
  if (!opts_.state_file.empty() && !save_state(opts_.state_file, saved_, &why)) return fail(why);

  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  if (!pty_.open(reader_.line_speed(), &why)) return fail(why);
  if (!opts_.link.empty()) {
    struct stat st;
    if (::lstat(opts_.link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) return fail(opts_.link + " exists and is not a symbolic link");
      ::unlink(opts_.link.c_str());
    }
    if (::symlink(pty_.slave_path().c_str(), opts_.link.c_str()) != 0)
      return fail("cannot link " + opts_.link + ": " + std::strerror(errno));
  }
  opened_ = true;
  return true;
}

bool VirtualReader::start(std::string *error) {
  if (thread_.joinable()) return true;
  if (!open(error)) return false;
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void VirtualReader::stop() {
  stop_ = true;
  if (wake_[1] >= 0) {
    char c = kWakeStop;
    (void)!::write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
}

void VirtualReader::run() {
  if (!opened_) return;
  uint8_t buf[kChunk];
  while (!stop_) {
    int timeout = -1;
    const bool pending = parser_.partial() > 0 || (aux_ && aux_->in_aux());
    if (pending) {
      auto left = last_byte_ + std::chrono::milliseconds(opts_.gap_ms) - std::chrono::steady_clock::now();
      timeout = static_cast<int>(std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    pollfd fds[2] = {{pty_.master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      trace(std::string("poll: ") + std::strerror(errno));
      return;
    }
    if (r == 0) {
      drop_partial();
      continue;
    }
    if (fds[1].revents & POLLIN) drain_wake();
    if (stop_) break;
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(pty_.master(), buf, sizeof buf);
      if (n > 0) on_bytes(buf, static_cast<size_t>(n));
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      // Not expected while the reader holds the slave open; never spin on it.
      pause_ms(50);
    }
  }
}

void VirtualReader::drain_wake() {
  char c[64];
  ssize_t n;
  while ((n = ::read(wake_[0], c, sizeof c)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (c[i] == kWakeStop) stop_ = true;
      if (c[i] == kWakeToggle) toggle_card();
    }
  }
}

bool VirtualReader::pause_ms(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop_) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return true;
    pollfd pf{wake_[0], POLLIN, 0};
    if (::poll(&pf, 1, static_cast<int>(left)) > 0) drain_wake();
  }
  return false;
}

void VirtualReader::drop_partial() {
  if (parser_.partial()) {
    trace("dropped a partial frame of " + std::to_string(parser_.partial()) + " bytes after a gap");
    std::lock_guard<std::mutex> lock(mu_);
    ++counters_.dropped_frames;
  }
  parser_.reset();
  if (aux_) aux_->reset();
}

void VirtualReader::on_bytes(const uint8_t *p, size_t n) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_byte_ > std::chrono::milliseconds(opts_.gap_ms)) drop_partial();
  last_byte_ = now;
  const long host = pty_.host_speed();
  const long mine = line_speed();
  if (host != mine) {
    // At another speed the reader hears only garbage, and answers nothing.
    trace("line at " + std::to_string(host) + " bits/s, reader at " + std::to_string(mine) + ": " +
          std::to_string(n) + " bytes not understood");
    parser_.reset();
    if (aux_) aux_->reset();
    std::lock_guard<std::mutex> lock(mu_);
    counters_.dropped_bytes += n;
    return;
  }
  std::vector<uint8_t> passed;
  for (size_t i = 0; i < n && !stop_; ++i) {
    if (!aux_) {
      feed(p[i]);
      continue;
    }
    passed.clear();
    aux_->feed(p[i], passed);
    for (uint8_t b : passed) feed(b);
  }
}

void VirtualReader::feed(uint8_t b) {
  switch (parser_.feed(b)) {
    case RequestParser::Step::More:
      return;
    case RequestParser::Step::Frame:
      answer(parser_.frame());
      return;
    case RequestParser::Step::Skipped: {
      std::lock_guard<std::mutex> lock(mu_);
      ++counters_.dropped_bytes;
      return;
    }
    case RequestParser::Step::BadLength:
    case RequestParser::Step::BadBcc: {
      trace("dropped a frame with a bad length or BCC");
      std::lock_guard<std::mutex> lock(mu_);
      ++counters_.dropped_frames;
      return;
    }
  }
}

std::vector<Segment> VirtualReader::respond(const Request &req) {
  std::lock_guard<std::mutex> lock(mu_);
  if (opts_.log) {
    uint8_t raw[kMaxRequest];
    trace("<- " + hex_bytes(raw, req.encode(raw)));
  }
  const std::optional<Fault> fault = faults_.next(req.cmd);
  Reply reply;
  if (fault && fault->kind == FaultKind::Status)
    reply.status = static_cast<uint8_t>(fault->value);
  else
    reply = reader_.handle(req);
  if (reply.changed && !keep()) reply = Reply{status::kStoreFailed, {}, false};
  const std::vector<uint8_t> frame = encode_response(reply.status, reply.data);
  ++counters_.answered;
  if (fault) {
    ++counters_.faults;
    trace(std::string("fault ") + fault_name(fault->kind) + " on " + hex_bytes(frame.data(), frame.size()));
  }
  return shape(frame, fault ? &*fault : nullptr);
}

void VirtualReader::answer_sent() {
  std::lock_guard<std::mutex> lock(mu_);
  reader_.response_sent();
}

void VirtualReader::answer(const Request &req) {
  const std::vector<Segment> segments = respond(req);
  // The last piece goes out with the reader locked, and a new line speed
  // takes effect before the lock is let go: whoever sees the answer sees the
  // reader after it.
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment &s = segments[i];
    if (s.delay_ms && !pause_ms(s.delay_ms)) return;
    std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
    if (i + 1 == segments.size()) lock.lock();
    if (!s.bytes.empty()) {
      trace("-> " + hex_bytes(s.bytes.data(), s.bytes.size()));
      send(s.bytes);
    }
    if (lock.owns_lock()) reader_.response_sent();
  }
  if (segments.empty()) answer_sent();
}

bool VirtualReader::send(const std::vector<uint8_t> &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(pty_.master(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd pf{pty_.master(), POLLOUT, 0};
      if (::poll(&pf, 1, kWriteStallMs) > 0) continue;
    }
    trace("the host reads nothing: " + std::to_string(bytes.size() - done) + " bytes lost");
    return false;
  }
  return true;
}

bool VirtualReader::keep() {
  if (opts_.state_file.empty()) return true;
  ReaderState now = reader_.save();
  std::string why;
  if (save_state(opts_.state_file, now, &why)) {
    saved_ = std::move(now);
    return true;
  }
  ++counters_.save_failures;
  trace("state not kept, change undone: " + why);
  if (opts_.log == nullptr) std::fprintf(stderr, "ktic-sim: state not kept, change undone: %s\n", why.c_str());
  reader_.load(saved_, nullptr);
  return false;
}

void VirtualReader::trace(const std::string &line) const {
  if (opts_.log) opts_.log(line);
}

bool VirtualReader::add_faults(const std::string &spec, std::string *error) {
  auto plan = FaultPlan::parse(spec, error);
  if (!plan) return false;
  std::lock_guard<std::mutex> lock(mu_);
  faults_.append(std::move(*plan));
  return true;
}

void VirtualReader::clear_faults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_ = FaultPlan();
}

bool VirtualReader::insert_card(const std::string &kind) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!reader_.insert(kind)) return false;
  keep();
  return true;
}

void VirtualReader::insert_card(std::unique_ptr<CardModel> card) {
  std::lock_guard<std::mutex> lock(mu_);
  reader_.insert(std::move(card));
  keep();
}

bool VirtualReader::remove_card() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!reader_.remove()) return false;
  keep();
  return true;
}

void VirtualReader::toggle_card() {
  std::lock_guard<std::mutex> lock(mu_);
  reader_.toggle(opts_.card == "none" ? "" : opts_.card);
  trace("card slot: " + reader_.card_kind());
  keep();
}

void VirtualReader::power_cycle() {
  std::lock_guard<std::mutex> lock(mu_);
  reader_.power_up();
}

std::array<uint8_t, reader_map::kSize> VirtualReader::memory() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reader_.memory();
}

std::string VirtualReader::card_kind() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reader_.card_kind();
}

long VirtualReader::line_speed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reader_.line_speed();
}

unsigned VirtualReader::beeps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reader_.beeps();
}

Counters VirtualReader::counters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counters_;
}

}  // namespace ktic::sim
