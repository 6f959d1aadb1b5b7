#include "soak/soak.h"

#include <termios.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "common/errors.h"
#include "common/reader_map.h"
#include "ktic.h"
#include "link/waits.h"
#include "reader.h"
#include "server.h"
#include "support/guarded.h"
#include "support/temp_dir.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::Guarded;

bool known_code(long rc) {
  if (rc == 0) return true;
  if (ktic::find_error(int(rc))) return true;
  return rc < 0 && rc >= -255;  // a reader status, negated
}

// The longest one exchange may take: letting the line settle after an
// earlier failure (at most a per-byte wait), the first-byte wait, a per-byte
// wait for a late byte, and time for the bytes themselves.
long exchange_bound_ms() {
  const ktic::Waits w = ktic::kUnixWaits;
  return w.first_normal_ms + 2 * w.per_byte_ms + 700;
}

// A memory the soak writes and reads through the library, and how to see
// what the virtual reader really holds in it.
struct Target {
  const char *name;
  unsigned size;
  int (*write)(int, int, int, const unsigned char *);
  int (*read)(int, int, int, unsigned char *);
};

const Target kTargets[] = {
    {"reader memory", 384, [](int d, int a, int n, const unsigned char *p) { return int(swr_eeprom(d, kt_int(a), kt_int(n), p)); },
     [](int d, int a, int n, unsigned char *p) { return int(srd_eeprom(d, kt_int(a), kt_int(n), p)); }},
    {"AT24C64 card", 8192, [](int d, int a, int n, const unsigned char *p) { return int(swr_24c64(d, kt_int(a), kt_int(n), p)); },
     [](int d, int a, int n, unsigned char *p) { return int(srd_24c64(d, kt_int(a), kt_int(n), p)); }},
};
constexpr size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

class Soak {
 public:
  explicit Soak(const Options &o) : o_(o), rng_(o.seed) {}

  Result run() {
    Result r;
    ktic::sim::Options so;
    so.link = dir_.file("reader");
    so.state_file = dir_.file("reader.state");
    so.card = "at24c64";
    sim_ = std::make_unique<ktic::sim::VirtualReader>(so);
    std::string err;
    if (!sim_->start(&err)) return fail(r, "the virtual reader did not start: " + err);
    std::ofstream(dir_.file("link.cfg")) << "P=" << so.link << "\n";
    fd_ = ic_init(dir_.file("link.cfg").c_str(), 9600);
    if (fd_ < 0) return fail(r, "ic_init: " + std::to_string(fd_));
    for (size_t t = 0; t < kTargetCount; ++t) {
      shadow_[t].resize(kTargets[t].size);
      if (kTargets[t].read(fd_, 0, int(kTargets[t].size), shadow_[t].data()) != 0)
        return fail(r, std::string("first read of the ") + kTargets[t].name + " failed");
    }
    kt_long v = 0;
    if (val_read(fd_, &v) != 0) return fail(r, "first counter read failed");
    counter_ = v;

    // Spoiled answers of every kind, each at its share of the rate. The
    // slow and silent ones cost whole waits, so they come more rarely.
    const double p = o_.fault_rate;
    char spec[512];
    std::snprintf(spec, sizeof spec,
                  "bcc,p=%.4f,seed=%u;lead=0x11,p=%.4f,seed=%u;cut=5,p=%.4f,seed=%u;status=0x85,p=%.4f,seed=%u;"
                  "noise=3,p=%.4f,seed=%u;cut=60,p=%.4f,seed=%u;silence,p=%.4f,seed=%u;slow=1000,at=9,p=%.4f,seed=%u",
                  p / 4, o_.seed + 1, p / 8, o_.seed + 2, p / 8, o_.seed + 3, p / 4, o_.seed + 4, p / 8,
                  o_.seed + 5, p / 8, o_.seed + 6, p / 100, o_.seed + 7, p / 100, o_.seed + 8);
    if (!sim_->add_faults(spec, &err)) return fail(r, "faults: " + err);

    const auto t0 = Clock::now();
    for (r.calls = 0; r.calls < o_.calls && r.problem.empty(); ++r.calls) step(r);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.faults = sim_->counters().faults;
    sim_->clear_faults();
    if (r.problem.empty()) final_check(r);
    ic_exit(fd_);
    return r;
  }

 private:
  Result &fail(Result &r, const std::string &why) {
    if (r.problem.empty()) r.problem = "call " + std::to_string(r.calls) + ": " + why;
    return r;
  }

  // Runs one library call with its bound; records the outcome.
  template <class Fn>
  long timed(Result &r, const char *name, int exchanges, Fn &&fn) {
    const auto t = Clock::now();
    const long rc = fn();
    const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
    if (ms > exchanges * exchange_bound_ms()) fail(r, std::string(name) + " took " + std::to_string(ms) + " ms");
    if (!known_code(rc)) fail(r, std::string(name) + " returned " + std::to_string(rc));
    (rc == 0 ? r.ok : r.failed)++;
    return rc;
  }

  void step(Result &r) {
    const int op = std::uniform_int_distribution<int>(0, 9)(rng_);
    if (op < 4) {
      write_memory(r);
    } else if (op < 7) {
      read_memory(r);
    } else if (op < 8) {
      counter(r);
    } else {
      kt_int state = -1;
      const long rc = timed(r, "get_status", 4, [&] { return get_status(fd_, &state); });
      if (rc == 0 && (state < 0 || state > 3)) fail(r, "card state " + std::to_string(state));
    }
  }

  // What the virtual reader holds in target t, read directly.
  std::vector<uint8_t> held(size_t t) {
    if (t == 0) {
      const auto mem = sim_->memory();
      return std::vector<uint8_t>(mem.begin(), mem.begin() + 384);
    }
    return sim_->with_reader([](ktic::sim::Reader &rd) {
      ktic::sim::CardModel *c = rd.card();
      if (!c) return std::vector<uint8_t>();
      auto blobs = c->save();
      auto it = blobs.find("memory");
      return it == blobs.end() ? std::vector<uint8_t>() : it->second;
    });
  }

  void write_memory(Result &r) {
    const size_t t = pick(0, kTargetCount - 1);
    const Target &tg = kTargets[t];
    std::vector<uint8_t> &shadow = shadow_[t];
    const unsigned addr = pick(0, tg.size - 1), len = pick(1, std::min(tg.size - addr, 600u));
    std::vector<uint8_t> data(len);
    for (auto &b : data) b = uint8_t(rng_());
    Guarded in(len);
    std::memcpy(in.data(), data.data(), len);
    const long rc = timed(r, tg.name, int(len / 144 + 1), [&] { return tg.write(fd_, int(addr), int(len), in.data()); });
    if (!in.intact()) fail(r, std::string("a write to the ") + tg.name + " touched its guards");
    const auto mem = held(t);
    if (mem.size() != tg.size) return void(fail(r, std::string("cannot see the ") + tg.name));
    if (rc == 0) {
      std::copy(data.begin(), data.end(), shadow.begin() + addr);
    } else {
      // Each 144-byte piece either took effect or did not.
      for (unsigned off = 0; off < len; off += 144) {
        const unsigned n = std::min(144u, len - off);
        const bool old = std::equal(shadow.begin() + addr + off, shadow.begin() + addr + off + n, mem.begin() + addr + off);
        const bool now = std::equal(data.begin() + off, data.begin() + off + n, mem.begin() + addr + off);
        if (!old && !now) return void(fail(r, std::string("a failed write left a piece of the ") + tg.name + " half written"));
        if (now) std::copy(data.begin() + off, data.begin() + off + n, shadow.begin() + addr + off);
      }
    }
    if (!std::equal(shadow.begin(), shadow.end(), mem.begin()))
      fail(r, std::string("the ") + tg.name + " differs from what was written");
  }

  void read_memory(Result &r) {
    const size_t t = pick(0, kTargetCount - 1);
    const Target &tg = kTargets[t];
    const unsigned addr = pick(0, tg.size - 1), len = pick(1, std::min(tg.size - addr, 600u));
    Guarded out(len);
    const long rc = timed(r, tg.name, int(len / 144 + 1), [&] { return tg.read(fd_, int(addr), int(len), out.data()); });
    if (!out.intact()) fail(r, std::string("a read of the ") + tg.name + " wrote outside the buffer");
    if (rc == 0 && !std::equal(out.data(), out.data() + len, shadow_[t].begin() + addr))
      fail(r, std::string("a read of the ") + tg.name + " returned 0 with data the reader does not hold");
  }

  void counter(Result &r) {
    const int32_t v = int32_t(rng_() % 100000);
    const long rc = timed(r, "val_set", 2, [&] { return val_set(fd_, v); });
    if (rc == 0) counter_ = v;
    kt_long got = 0;
    const long rc2 = timed(r, "val_read", 1, [&] { return val_read(fd_, &got); });
    if (rc == 0 && rc2 == 0 && got != v) fail(r, "val_read after val_set gave " + std::to_string(got));
    // A failed set may or may not have been written; what the reader holds is
    // the truth from here on.
    if (rc != 0) counter_ = ktic_counter();
  }

  int32_t ktic_counter() {
    const auto mem = sim_->memory();
    return int32_t(uint32_t(mem[0x185]) | uint32_t(mem[0x186]) << 8 | uint32_t(mem[0x187]) << 16 | uint32_t(mem[0x188]) << 24);
  }

  void final_check(Result &r) {
    for (size_t t = 0; t < kTargetCount; ++t) {
      if (held(t) != shadow_[t]) fail(r, std::string("the final ") + kTargets[t].name + " differs from what was written");
      // And the library reads the same now that the line is clean.
      std::vector<uint8_t> back(kTargets[t].size);
      if (kTargets[t].read(fd_, 0, int(back.size()), back.data()) != 0 || back != shadow_[t])
        fail(r, std::string("the final read of the ") + kTargets[t].name + " differs");
    }
    if (ktic_counter() != counter_) fail(r, "final counter differs");
  }

  unsigned pick(size_t lo, size_t hi) { return pick(unsigned(lo), unsigned(hi)); }
  unsigned pick(unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng_); }

  Options o_;
  std::mt19937 rng_;
  testing_support::TempDir dir_;
  std::unique_ptr<ktic::sim::VirtualReader> sim_;
  int fd_ = -1;
  std::vector<uint8_t> shadow_[kTargetCount];
  int32_t counter_ = 0;
};

}  // namespace

Result run(const Options &o) { return Soak(o).run(); }

}  // namespace soak
