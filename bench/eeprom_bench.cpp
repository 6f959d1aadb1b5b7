// A full read of the largest I2C card (8192 bytes of an AT24C64, 57
// exchanges) from the virtual reader, against the time the same bytes take
// on the wire at the line speed used: 11 bits a byte (start bit, 8 data
// bits, 2 stop bits), requests and responses alike, nothing overlapping.
//
// A pseudo-terminal moves bytes as fast as the processes allow, so a line
// stands between the library and the virtual reader here: a relay that
// passes each byte on only when it would have arrived at that speed, in
// each direction on its own (a byte starts when the previous one in its
// direction has ended, and arrives when its 11 bits are through). The bound
// is then what an ideal host and reader would take; the measured time adds
// the library's, the reader's and the relay's turn-arounds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "ktic.h"
#include "pty.h"
#include "server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBitsPerByte = 11;
constexpr int kCardBytes = 8192;

// Bytes of every frame in both directions, counted from the library's trace.
struct WireCount {
  long requests = 0, responses = 0;
};

void count_frame(int direction, const unsigned char *, int len, void *ctx) {
  auto *c = static_cast<WireCount *>(ctx);
  (direction == 0 ? c->requests : c->responses) += len;
}

// The line between the host's pty and the reader's: each byte is held back
// until it would have come through at bps.
class PacedLine {
 public:
  PacedLine(const std::string &reader_slave, long bps) : byte_time_(std::chrono::nanoseconds(long(1e9 * kBitsPerByte / double(bps)))) {
    host_master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(host_master_);
    unlockpt(host_master_);
    host_slave_ = ptsname(host_master_);
    keep_ = ::open(host_slave_.c_str(), O_RDWR | O_NOCTTY);
    reader_ = ::open(reader_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // The reader hears only a line set to its own speed.
    termios t{};
    tcgetattr(reader_, &t);
    cfmakeraw(&t);
    t.c_cflag |= CSTOPB | CLOCAL | CREAD;
    cfsetispeed(&t, ktic::sim::speed_t_of(bps));
    cfsetospeed(&t, ktic::sim::speed_t_of(bps));
    tcsetattr(reader_, TCSANOW, &t);
    thread_ = std::thread([this] { run(); });
  }
  ~PacedLine() {
    stop_ = true;
    thread_.join();
    ::close(reader_);
    ::close(keep_);
    ::close(host_master_);
  }
  bool ok() const { return host_master_ >= 0 && keep_ >= 0 && reader_ >= 0; }
  const std::string &host_path() const { return host_slave_; }

 private:
  struct Direction {
    int from, to;
    std::deque<std::pair<Clock::time_point, uint8_t>> pending;
    Clock::time_point free_at{};
  };

  void take(Direction &d, Clock::time_point now) {
    uint8_t buf[512];
    ssize_t n;
    while ((n = ::read(d.from, buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        const Clock::time_point start = d.free_at > now ? d.free_at : now;
        d.free_at = start + byte_time_;
        d.pending.emplace_back(d.free_at, buf[i]);
      }
    }
  }

  void deliver(Direction &d, Clock::time_point now) {
    uint8_t out[512];
    size_t k = 0;
    while (!d.pending.empty() && d.pending.front().first <= now && k < sizeof out) {
      out[k++] = d.pending.front().second;
      d.pending.pop_front();
    }
    for (size_t done = 0; done < k;) {
      ssize_t w = ::write(d.to, out + done, k - done);
      if (w > 0) done += size_t(w);
      else if (w < 0 && errno != EAGAIN && errno != EINTR) return;
    }
  }

  void run() {
    Direction up{host_master_, reader_, {}, {}}, down{reader_, host_master_, {}, {}};
    while (!stop_) {
      Clock::time_point next = Clock::now() + std::chrono::milliseconds(20);
      for (Direction *d : {&up, &down})
        if (!d->pending.empty() && d->pending.front().first < next) next = d->pending.front().first;
      const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now());
      timespec ts{0, wait.count() > 0 ? long(wait.count()) : 0};
      pollfd fds[2] = {{host_master_, POLLIN, 0}, {reader_, POLLIN, 0}};
      ::ppoll(fds, 2, &ts, nullptr);
      const Clock::time_point now = Clock::now();
      if (fds[0].revents & POLLIN) take(up, now);
      if (fds[1].revents & POLLIN) take(down, now);
      deliver(up, Clock::now());
      deliver(down, Clock::now());
    }
  }

  std::chrono::nanoseconds byte_time_;
  int host_master_ = -1, keep_ = -1, reader_ = -1;
  std::string host_slave_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string config_for(const std::string &device) {
  char path[] = "/tmp/ktic-bench-XXXXXX";
  int fd = mkstemp(path);
  const std::string line = "P=" + device + "\n";
  if (write(fd, line.data(), line.size()) < 0) std::perror("config");
  ::close(fd);
  return path;
}

void BM_At24c64FullRead(benchmark::State &state) {
  const long bps = state.range(0);
  ktic::sim::Options o;
  o.card = "at24c64";
  o.speed = bps;
  ktic::sim::VirtualReader sim(o);
  std::string err;
  if (!sim.start(&err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  PacedLine line(sim.slave_path(), bps);
  const std::string cfg = config_for(line.host_path());
  const int fd = line.ok() ? ic_init(cfg.c_str(), bps) : -1;
  if (fd < 0) {
    state.SkipWithError("the library cannot open the line");
    unlink(cfg.c_str());
    return;
  }
  std::vector<unsigned char> buf(kCardBytes);
  WireCount wire;
  double seconds = 0;
  long reads = 0;
  for (auto _ : state) {
    ktic_set_trace(count_frame, &wire);
    const auto t0 = Clock::now();
    const int rc = srd_24c64(fd, 0, kCardBytes, buf.data());
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    ktic_set_trace(nullptr, nullptr);
    if (rc != 0) state.SkipWithError(ktic_strerror(rc));
    ++reads;
  }
  ic_exit(fd);
  unlink(cfg.c_str());
  if (reads == 0) return;
  const double bytes = double(wire.requests + wire.responses) / double(reads);
  const double bound = bytes * kBitsPerByte / double(bps);
  const double measured = seconds / double(reads);
  state.counters["line_bps"] = double(bps);
  state.counters["wire_bytes"] = bytes;
  state.counters["bound_ms"] = bound * 1e3;
  state.counters["read_ms"] = measured * 1e3;
  state.counters["ratio"] = measured / bound;  // goal: at most 1.1
  state.SetBytesProcessed(int64_t(reads) * kCardBytes);
}
BENCHMARK(BM_At24c64FullRead)->Arg(115200)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_At24c64FullRead)->Arg(9600)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
