// The parallel-port transport's throughput against the virtual reader's
// register model, in full-byte and half-byte mode: in-process (the cost of
// the handshakes themselves) and through ktic-sim's socket channel (one
// round trip per register read, as a host in another process has it).
// Each iteration reads 144 bytes of the reader's memory: a 12-byte request
// and a 149-byte answer. Rates are per second of wall time, so they include
// the 1 ms pause before each answer. And the processor time of a wait for
// an answer that does not come.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/reader_map.h"
#include "ktic.h"
#include "lpt_regs.h"
#include "lpt_server.h"
#include "platform/portio.h"

namespace {

using namespace ktic;

constexpr kt_int kBase = 0x378;
constexpr int kData = 144;
constexpr int kWire = 12 + kData + 5;

class ModelPort final : public PortIo {
 public:
  explicit ModelPort(sim::LptRegisters &r) : r_(r) {}
  uint8_t read(LptReg reg) override { return r_.read(static_cast<int>(reg)); }
  void write(LptReg reg, uint8_t v) override { r_.write(static_cast<int>(reg), v); }

 private:
  sim::LptRegisters &r_;
};

void set_mode(sim::VirtualReader &reader, bool full) {
  reader.with_reader([&](sim::Reader &r) {
    sim::ReaderState s = r.save();
    s.memory[reader_map::kConfig] = static_cast<uint8_t>((s.memory[reader_map::kConfig] & 0x0F) | (full ? 0xF0 : 0));
    r.load(s, nullptr);
  });
}

void run(benchmark::State &state, int h) {
  unsigned char buf[kData];
  for (auto _ : state) {
    if (srd_eeprom(h, 0, kData, buf) != 0) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(buf);
  }
  state.counters["data_bytes_per_s"] =
      benchmark::Counter(double(state.iterations()) * kData, benchmark::Counter::kIsRate);
  state.counters["wire_bytes_per_s"] =
      benchmark::Counter(double(state.iterations()) * kWire, benchmark::Counter::kIsRate);
}

void BM_LptInProcess(benchmark::State &state) {
  const bool full = state.range(0) == 1;
  sim::VirtualReader reader{sim::Options{}};
  std::string err;
  if (!reader.start(&err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  set_mode(reader, full);
  sim::LptRegisters regs(reader);
  set_port_io_factory([&](unsigned) { return std::make_unique<ModelPort>(regs); });
  const int h = ic_init(kBase, full ? 1 : 0);
  run(state, h);
  ic_exit(h);
  set_port_io_factory(nullptr);
  state.SetLabel(full ? "full byte" : "half byte");
}

void BM_LptSocket(benchmark::State &state) {
  const bool full = state.range(0) == 1;
  sim::VirtualReader reader{sim::Options{}};
  std::string err;
  if (!reader.start(&err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  set_mode(reader, full);
  const std::string path = "/tmp/ktic-lpt-bench-" + std::to_string(::getpid());
  sim::LptServer server(reader, path);
  if (!server.start(&err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  ::setenv("KTIC_LPT_378", ("sim:" + path).c_str(), 1);
  const int h = ic_init(kBase, full ? 1 : 0);
  run(state, h);
  ic_exit(h);
  set_port_io_factory(nullptr);  // lets go of the port
  ::unsetenv("KTIC_LPT_378");
  state.SetLabel(full ? "full byte" : "half byte");
}

double cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A reader that does not answer: the call waits the whole 3 s first-byte
// wait on the status register. The counters give the processor time the
// process used meanwhile.
void BM_LptFirstByteWaitCpu(benchmark::State &state) {
  sim::VirtualReader reader{sim::Options{}};
  std::string err;
  if (!reader.start(&err) || !reader.add_faults("silence,always", &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  sim::LptRegisters regs(reader);
  set_port_io_factory([&](unsigned) { return std::make_unique<ModelPort>(regs); });
  const int h = ic_init(kBase, 1);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    kt_int st;
    if (get_status0(h, &st) != KT_ERR_TIMEOUT) state.SkipWithError("expected a time-out");
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += cpu_seconds() - c0;
  }
  ic_exit(h);
  set_port_io_factory(nullptr);
  state.counters["wall_s"] = wall;
  state.counters["cpu_s"] = cpu;
  state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
}

BENCHMARK(BM_LptInProcess)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LptFirstByteWaitCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LptSocket)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
