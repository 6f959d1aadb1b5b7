// A status call through the reader object against the same call through the
// classic interface, paired in one run: each iteration makes one of each,
// on two virtual readers started alike, and the counters give the mean time
// of each and their ratio. The reader object adds its turn, its context and
// its error record to the classic call's work; the line dominates both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "ktic.h"
#include "server.h"

namespace {

using Clock = std::chrono::steady_clock;

bool start(ktic::sim::VirtualReader &sim, benchmark::State &state) {
  std::string err;
  if (sim.start(&err)) return true;
  state.SkipWithError(err.c_str());
  return false;
}

void BM_StatusObjectVsClassic(benchmark::State &state) {
  ktic::sim::Options o;
  o.card = "sle4442";
  ktic::sim::VirtualReader classic_sim(o), object_sim(o);
  if (!start(classic_sim, state) || !start(object_sim, state)) return;
  const int fd = ic_init_dev(classic_sim.slave_path().c_str(), 9600);
  ktic_reader *r = nullptr;
  if (fd < 0 || ktic_open(object_sim.slave_path().c_str(), nullptr, &r) != 0) {
    state.SkipWithError("the library cannot open the readers");
    if (fd >= 0) ic_exit(fd);
    return;
  }
  double classic_s = 0, object_s = 0;
  long n = 0;
  for (auto _ : state) {
    kt_int s16 = 0;
    int s = 0;
    auto t0 = Clock::now();
    const int a = get_status(fd, &s16);
    auto t1 = Clock::now();
    const int b = ktic_status(r, &s);
    auto t2 = Clock::now();
    if (a != 0 || b != 0) state.SkipWithError("a status call failed");
    classic_s += std::chrono::duration<double>(t1 - t0).count();
    object_s += std::chrono::duration<double>(t2 - t1).count();
    ++n;
  }
  if (n) {
    state.counters["classic_us"] = classic_s / n * 1e6;
    state.counters["object_us"] = object_s / n * 1e6;
    state.counters["ratio"] = object_s / classic_s;
  }
  ktic_close(r);
  ic_exit(fd);
}
BENCHMARK(BM_StatusObjectVsClassic)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
