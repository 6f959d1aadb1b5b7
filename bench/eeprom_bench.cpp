// A full read of the largest I2C card (8192 bytes of an AT24C64, 57
// exchanges) from the virtual reader, against the time the same bytes take
// on the wire at the line speed used: 11 bits a byte (start bit, 8 data
// bits, 2 stop bits), requests and responses alike, nothing overlapping.
//
// The virtual reader paces its side (--pace): each byte it sends arrives
// when its 11 bits are through, and it answers a request no earlier than the
// request's bytes could have come in. The bound is then what an ideal host
// and reader would take; the measured time adds the library's and the
// reader's turn-arounds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ktic.h"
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
  o.pace = true;
  ktic::sim::VirtualReader sim(o);
  std::string err;
  if (!sim.start(&err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  const std::string cfg = config_for(sim.slave_path());
  const int fd = ic_init(cfg.c_str(), bps);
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
