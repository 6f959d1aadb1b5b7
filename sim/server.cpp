#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/hex.h"
#include "cards/fs_card.h"
#include "state.h"
#include "status.h"

namespace ktic::sim {

namespace {

constexpr size_t kChunk = 512;
constexpr int kWriteStallMs = 1000;  // a host that reads nothing for this long loses the answer
constexpr int kBitsPerByte = 11;     // start bit, 8 data bits, 2 stop bits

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

std::string hex_bytes(const uint8_t *p, size_t n) { return base::to_hex(p, n, base::HexCase::Upper, " "); }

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
  if (state_lock_fd_ >= 0) ::close(state_lock_fd_);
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

  if (!opts_.keep_ejected.empty() && !kept_.open(opts_.keep_ejected, &why)) return fail(why);
  if (!opts_.state_file.empty() && !claim_state_file(&why)) return fail(why);
  if (!opts_.link.empty() && link_held_by_another(&why)) return fail(why);

  std::lock_guard<std::mutex> lock(mu_);
  faults_ = std::move(*plan);
  if (!opts_.profile.empty()) {
    Profile profile;
    if (!load_profile(opts_.profile, profile, &why)) return fail(why);
    auto maker = std::make_shared<FsCardMaker>(std::move(profile));
    reader_.set_maker("cpu", [maker] { return maker->make(); });
  }
  if (!opts_.sam_profile.empty()) {
    Profile profile;
    if (!load_profile(opts_.sam_profile, profile, &why)) return fail(why);
    reader_.insert_sam(make_fs_sam(profile));
  }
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
  if (!opts_.serial.empty() && !reader_.set_serial(opts_.serial))
    return fail("--serial takes 1 to 16 printable ASCII characters");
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

// Two readers on one state file would overwrite each other's saves (and
// collide on the temporary file beside it): the first one holds a lock on
// FILE.lock for as long as it runs. (The state file itself is replaced by
// every save, so a lock on it would not last.)
bool VirtualReader::claim_state_file(std::string *error) {
  const std::string path = opts_.state_file + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    *error = e == EWOULDBLOCK ? "the state file " + opts_.state_file + " is in use by another virtual reader"
                              : "cannot lock " + path + ": " + std::strerror(e);
    return false;
  }
  state_lock_fd_ = fd;
  return true;
}

// A link that points at a pseudo-terminal which still exists belongs to a
// reader that runs (a pty's slave disappears with its master): taking it
// over would cut that reader off from its hosts. A link to a terminal that is
// gone is what a reader that died left behind, and is replaced.
bool VirtualReader::link_held_by_another(std::string *why) const {
  struct stat st;
  if (::lstat(opts_.link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char target[512];
  const ssize_t n = ::readlink(opts_.link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  if (::stat(target, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  *why = opts_.link + " is the link of a running virtual reader (" + target +
         "): stop that one, or choose another --link (remove the link if nothing runs there)";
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
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (feed_at_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*feed_at_ - std::chrono::steady_clock::now());
        const int t = static_cast<int>(std::max<long long>(0, left.count()));
        timeout = timeout < 0 ? t : std::min(timeout, t);
      }
    }
    pollfd fds[2] = {{pty_.master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      trace(std::string("poll: ") + std::strerror(errno));
      return;
    }
    feed_card();
    if (r == 0) {
      if (pending && std::chrono::steady_clock::now() - last_byte_ >= std::chrono::milliseconds(opts_.gap_ms))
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
  if (parser_.partial() == 0) frame_start_ = std::chrono::steady_clock::now();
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
  // The card an eject may take out, as it is before the eject.
  const bool ejecting = req.cmd == static_cast<uint8_t>(Cmd::Eject) && req.type == byte(CardType::Reader);
  std::string leaving;
  Blobs leaving_state;
  if (kept_.is_open() && ejecting && reader_.has_card()) {
    leaving = reader_.card_kind();
    leaving_state = reader_.card()->save();
  }
  Reply reply;
  if (fault && fault->kind == FaultKind::Status)
    reply.status = static_cast<uint8_t>(fault->value);
  else
    reply = reader_.handle(req);
  if (reply.changed && !keep()) reply = Reply{status::kStoreFailed, {}, false};
  if (!leaving.empty() && reply.status == status::kOk && !reader_.has_card())
    keep_ejected(leaving, leaving_state, reply);
  if (opts_.feeder_ms >= 0 && req.cmd == static_cast<uint8_t>(Cmd::Eject) && reply.status == status::kOk &&
      reader_.card_kind() == "none" && !reader_.tray_kind().empty()) {
    feed_kind_ = reader_.tray_kind();
    feed_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts_.feeder_ms);
  }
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
  const std::chrono::nanoseconds per_byte = opts_.pace ? byte_time() : std::chrono::nanoseconds(0);
  if (opts_.pace) {
    // The request took its time on the line too.
    uint8_t raw[kMaxRequest];
    std::this_thread::sleep_until(frame_start_ + per_byte * req.encode(raw));
  }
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
      if (opts_.pace)
        send_paced(s.bytes, per_byte);
      else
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

// Each byte is handed to the host once its last bit would have arrived;
// bytes whose time has come go out together, so the average rate is the
// line's whatever the sleeps' granularity.
bool VirtualReader::send_paced(const std::vector<uint8_t> &bytes, std::chrono::nanoseconds per_byte) {
  const auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (stop_) return false;
    std::this_thread::sleep_until(start + per_byte * (sent + 1));
    const auto due = static_cast<size_t>((std::chrono::steady_clock::now() - start) / per_byte);
    const size_t upto = std::min(bytes.size(), std::max(due, sent + 1));
    if (!send(std::vector<uint8_t>(bytes.begin() + long(sent), bytes.begin() + long(upto)))) return false;
    sent = upto;
  }
  return true;
}

std::chrono::nanoseconds VirtualReader::byte_time() const {
  const long bps = std::max(1L, line_speed());
  return std::chrono::nanoseconds(1000000000LL * kBitsPerByte / bps);
}

void VirtualReader::keep_ejected(const std::string &kind, const Blobs &card, Reply &reply) {
  std::string why;
  const std::string name = kept_.keep(kind, card, &why);
  if (!name.empty()) {
    trace("kept the ejected card as " + name);
    return;
  }
  // A card whose image is lost would go unchecked: it stays in the slot,
  // and the host hears that the eject was not done.
  ++counters_.save_failures;
  trace("eject undone: " + why);
  if (opts_.log == nullptr) std::fprintf(stderr, "ktic-sim: eject undone: %s\n", why.c_str());
  reader_.insert(kind);
  keep();
  reply = Reply{status::kStoreFailed, {}, false};
}

void VirtualReader::feed_card() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!feed_at_ || std::chrono::steady_clock::now() < *feed_at_) return;
  feed_at_.reset();
  if (reader_.card_kind() != "none") return;  // a card was put in meanwhile
  reader_.insert_blank(feed_kind_);
  if (keep()) trace("feeder: a blank " + feed_kind_ + " card in the slot");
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

bool VirtualReader::insert_blank(const std::string &kind) {
  std::lock_guard<std::mutex> lock(mu_);
  if (reader_.has_card() || !reader_.insert_blank(kind)) return false;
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
  if (!reader_.has_card()) return false;
  keep_pulled();
  reader_.remove();
  keep();
  return true;
}

void VirtualReader::toggle_card() {
  std::lock_guard<std::mutex> lock(mu_);
  if (reader_.has_card()) keep_pulled();
  reader_.toggle(opts_.card == "none" ? "" : opts_.card);
  trace("card slot: " + reader_.card_kind());
  keep();
}

void VirtualReader::keep_pulled() {
  // A card taken out by hand has left the slot too: what it holds is kept
  // as an ejected card's is (a test checks every card that got bytes).
  if (!kept_.is_open()) return;
  std::string why;
  const std::string name = kept_.keep(reader_.card_kind(), reader_.card()->save(), &why);
  trace(name.empty() ? "the card taken out is not kept: " + why : "kept the card taken out as " + name);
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
