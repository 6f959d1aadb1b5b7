// The link's own cost: one status exchange through the library over a
// pseudo-terminal, against a raw write and read of the same bytes on the same
// kind of pty with the same responder, taken in turns; and the processor time
// a process spends while it waits out a silent reader's first-byte wait.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ktic.h"

namespace {

const unsigned char kStatusRequest[] = {0xAA, 0xB9, 0x00, 0x05, 0x80, 0x00, 0x00, 0x00, 0x00, 0x96};
const unsigned char kStatusReply[] = {0x55, 0x00, 0x00, 0x01, 0x01, 0x55};

// The reader side: collects one 10-byte request, answers with one write.
class Responder {
 public:
  explicit Responder(bool answer) : answer_(answer) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    slave_ = ptsname(master_);
    keep_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
    termios t;
    tcgetattr(keep_, &t);
    cfmakeraw(&t);
    tcsetattr(keep_, TCSANOW, &t);
    thread_ = std::thread([this] { run(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    ::close(master_);
    ::close(keep_);
  }
  const std::string &slave() const { return slave_; }

 private:
  void run() {
    size_t got = 0;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      unsigned char buf[64];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      got += static_cast<size_t>(n);
      while (got >= sizeof kStatusRequest) {
        got -= sizeof kStatusRequest;
        if (answer_ && write(master_, kStatusReply, sizeof kStatusReply) < 0) return;
      }
    }
  }
  bool answer_;
  int master_ = -1, keep_ = -1;
  std::string slave_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string config_for(const std::string &slave) {
  char path[] = "/tmp/ktic-bench-XXXXXX";
  int fd = mkstemp(path);
  std::string line = "P=" + slave + "\n";
  if (write(fd, line.data(), line.size()) < 0) std::perror("config");
  ::close(fd);
  return path;
}

int open_raw(const std::string &slave) {
  int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

bool raw_round_trip(int fd) {
  if (write(fd, kStatusRequest, sizeof kStatusRequest) != sizeof kStatusRequest) return false;
  size_t got = 0;
  unsigned char buf[16];
  while (got < sizeof kStatusReply) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return true;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// A status exchange through the library and a raw write and read of the same
// bytes, taken in turns (each iteration one of each, the order swapped every
// time) on two ptys with the same responder, so that whatever else the
// machine does falls on both alike. The counters are the medians and their
// ratio.
void BM_StatusExchangeVsRaw(benchmark::State &state) {
  Responder raw_side(true), lib_side(true);
  const int raw = open_raw(raw_side.slave());
  const std::string cfg = config_for(lib_side.slave());
  const int dev = ic_init0(cfg.c_str(), 9600);
  if (raw < 0 || dev < 0) {
    state.SkipWithError("cannot open the ptys");
    return;
  }
  std::vector<double> raw_us, lib_us;
  kt_int st = 0;
  auto timed = [](auto &&fn, std::vector<double> &into) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = fn();
    into.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    return ok;
  };
  bool flip = false;
  for (auto _ : state) {
    auto one_raw = [&] { return timed([&] { return raw_round_trip(raw); }, raw_us); };
    auto one_lib = [&] { return timed([&] { return get_status0(dev, &st) == 0; }, lib_us); };
    const bool ok = flip ? (one_lib() && one_raw()) : (one_raw() && one_lib());
    if (!ok) state.SkipWithError("an exchange failed");
    flip = !flip;
  }
  ic_exit(dev);
  ::close(raw);
  unlink(cfg.c_str());
  const double r = median(raw_us), l = median(lib_us);
  state.counters["raw_us"] = r;
  state.counters["library_us"] = l;
  state.counters["ratio"] = r > 0 ? l / r : 0;  // goal: at most 1.2
}
BENCHMARK(BM_StatusExchangeVsRaw)->UseRealTime()->MinTime(2.0);

double cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A silent reader: the call waits the whole 3 s first-byte wait. The
// counters give the processor time the process used meanwhile.
void BM_FirstByteWaitCpu(benchmark::State &state) {
  Responder r(false);
  std::string cfg = config_for(r.slave());
  int fd = ic_init0(cfg.c_str(), 9600);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double c0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    kt_int st;
    if (get_status0(fd, &st) != KT_ERR_TIMEOUT) state.SkipWithError("expected a time-out");
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += cpu_seconds() - c0;
  }
  state.counters["wall_s"] = wall;
  state.counters["cpu_s"] = cpu;
  state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
  ic_exit(fd);
  unlink(cfg.c_str());
}
BENCHMARK(BM_FirstByteWaitCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
