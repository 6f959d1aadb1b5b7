// The PC/SC driver in Debian's pcscd, against the library reached directly.
// Every virtual reader here is paced: its bytes go out at the line's speed,
// as a real reader's do, so the figures are line time plus what each path
// adds.
//
//   BM_ApduPcscdVsDirect/SPEED: one APDU through pcscd (SCardTransmit) and
//   the same APDU on a second reader of the same speed through the reader
//   object (ktic_transmit_plain), in turns, timed pair by pair. Counters:
//   the mean time of each, their ratio, and what pcscd's presence polls
//   cost: the status requests that reached the line per second while the
//   APDUs ran, and the share of line time they took (each one timed on
//   the direct reader).
//
//   BM_FourReadersInOnePcscd: four readers of one pcscd at 9600 bit/s; each
//   reader's APDU rate alone, then all four at once from four threads.
//   Counter worst_ratio: the smallest of the four rates together / alone.
//
// Needs root for the private pcscd (support/private_pcscd.h); skipped
// without it.
#include <benchmark/benchmark.h>

extern "C" {
#include <PCSC/winscard.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ktic.h"
#include "server.h"
#include "support/private_pcscd.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::PrivatePcscd;

const unsigned char kApdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};  // 8 bytes and 90 00 back

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Paced virtual readers with a CPU card, a private pcscd over some of them.
class Bench {
 public:
  // A reader at speed; counts its status requests.
  ktic::sim::VirtualReader *add_reader(long speed, const std::string &link) {
    ktic::sim::Options o;
    o.card = "cpu";
    o.link = link;
    o.speed = speed;
    o.pace = true;
    auto *count = &status_requests_.emplace_back(0);
    o.log = [count](const std::string &line) {
      if (line.rfind("<- AA B9", 0) == 0) count->fetch_add(1, std::memory_order_relaxed);
    };
    sims_.push_back(std::make_unique<ktic::sim::VirtualReader>(o));
    std::string err;
    if (!sims_.back()->start(&err)) {
      why_ = err;
      return nullptr;
    }
    return sims_.back().get();
  }
  long status_requests(size_t i) const { return status_requests_[i].load(); }

  // pcscd over the first n readers (reader.conf entries "ktic 0" ..).
  bool start_pcscd(int n, long speed) {
    std::string conf;
    for (int i = 0; i < n; ++i)
      conf += "FRIENDLYNAME \"ktic " + std::to_string(i) + "\"\nDEVICENAME " + link(i) + ":" + std::to_string(speed) +
              "\nLIBPATH " KTIC_IFD_MODULE "\n\n";
    const std::string path = dir_.write("reader.conf", conf);
    // One socket path for every pcscd of this process: the PC/SC client
    // library keeps the first path it was given.
    static const testing_support::TempDir sockets;
    if (!pcscd_.start(path, sockets.file("run"), dir_.file("pcscd.log"))) {
      why_ = "pcscd did not start: " + testing_support::file_text(dir_.file("pcscd.log"));
      return false;
    }
    ::setenv("PCSCLITE_CSOCK_NAME", pcscd_.socket().c_str(), 1);
    // The socket is there a moment before pcscd takes connections.
    LONG rv = 0;
    if (!testing_support::wait_until(
            [&] { return (rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx_)) == SCARD_S_SUCCESS; },
            10000)) {
      why_ = "no PC/SC context at " + pcscd_.socket() + " (" + std::to_string(rv) + ")";
      return false;
    }
    // Every card slot listed, with its card powered by pcscd.
    const bool ready = testing_support::wait_until(
        [&] {
          names_ = card_slots();
          if (names_.size() != size_t(n)) return false;
          for (const std::string &name : names_) {
            SCARD_READERSTATE st{};
            st.szReader = name.c_str();
            st.dwCurrentState = SCARD_STATE_UNAWARE;
            if (SCardGetStatusChange(ctx_, 0, &st, 1) != SCARD_S_SUCCESS || !(st.dwEventState & SCARD_STATE_PRESENT))
              return false;
          }
          return true;
        },
        20000);
    if (!ready) why_ = "pcscd does not list the readers with their cards";
    return ready;
  }
  ~Bench() {
    if (ctx_) SCardReleaseContext(ctx_);
    pcscd_.stop();
  }

  std::string link(int i) const { return dir_.file("reader" + std::to_string(i)); }
  const std::vector<std::string> &names() const { return names_; }
  const std::string &why() const { return why_; }

 private:
  std::vector<std::string> card_slots() {
    DWORD len = 0;
    std::vector<std::string> out;
    if (SCardListReaders(ctx_, nullptr, nullptr, &len) != SCARD_S_SUCCESS) return out;
    std::string all(len, '\0');
    if (SCardListReaders(ctx_, nullptr, all.data(), &len) != SCARD_S_SUCCESS) return out;
    for (size_t at = 0; at < all.size() && all[at];) {
      const std::string name(all.c_str() + at);
      if (name.size() > 3 && name.compare(name.size() - 3, 3, " 00") == 0) out.push_back(name);
      at += name.size() + 1;
    }
    return out;
  }

  testing_support::TempDir dir_;
  std::vector<std::unique_ptr<ktic::sim::VirtualReader>> sims_;
  std::deque<std::atomic<long>> status_requests_;
  PrivatePcscd pcscd_;
  SCARDCONTEXT ctx_ = 0;
  std::vector<std::string> names_;
  std::string why_;
};

// A PC/SC connection to a card slot, T=1, on a context of its own: the
// client library runs the calls of one context one after another.
struct Connection {
  SCARDCONTEXT ctx = 0;
  SCARDHANDLE card = 0;
  bool open(const std::string &name) {
    DWORD protocol = 0;
    return SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) == SCARD_S_SUCCESS &&
           SCardConnect(ctx, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol) ==
               SCARD_S_SUCCESS;
  }
  bool apdu() {
    unsigned char rx[64];
    DWORD rx_len = sizeof rx;
    return SCardTransmit(card, SCARD_PCI_T1, kApdu, sizeof kApdu, nullptr, rx, &rx_len) == SCARD_S_SUCCESS &&
           rx_len == 10 && rx[8] == 0x90;
  }
  ~Connection() {
    if (card) SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (ctx) SCardReleaseContext(ctx);
  }
};

std::string skip_reason() {
  if (const std::string why = testing_support::private_pcscd_missing(); !why.empty()) return why;
  return "";
}

void BM_ApduPcscdVsDirect(benchmark::State &state) {
  const long speed = state.range(0);
  if (const std::string why = skip_reason(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  Bench b;
  if (!b.add_reader(speed, b.link(0)) || !b.add_reader(speed, b.link(1)) || !b.start_pcscd(1, speed)) {
    state.SkipWithError(b.why().c_str());
    return;
  }
  Connection pc;
  ktic_options o;
  std::memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.baud = static_cast<int32_t>(speed);
  ktic_reader *r = nullptr;
  unsigned char atr[KT_ATR_MAX];
  size_t n = 0;
  if (!pc.open(b.names()[0]) || ktic_open(b.link(1).c_str(), &o, &r) != 0 ||
      ktic_reset(r, KTIC_SLOT_CARD, atr, sizeof atr, &n) != 0) {
    state.SkipWithError("cannot reach both readers");
    if (r) ktic_close(r);
    return;
  }
  // One status request's line time, on the direct reader.
  Clock::duration poll{};
  constexpr int kPolls = 20;
  for (int i = 0; i < kPolls; ++i) {
    int st = 0;
    const auto t0 = Clock::now();
    ktic_presence(r, &st);
    poll += Clock::now() - t0;
  }
  double pcscd_s = 0, direct_s = 0;
  long count = 0;
  const long polls_before = b.status_requests(0);
  const auto start = Clock::now();
  for (auto _ : state) {
    unsigned char rx[64];
    size_t rx_len = 0;
    const auto t0 = Clock::now();
    const bool a = pc.apdu();
    const auto t1 = Clock::now();
    const int c = ktic_transmit_plain(r, KTIC_SLOT_CARD, kApdu, sizeof kApdu, rx, sizeof rx, &rx_len);
    const auto t2 = Clock::now();
    if (!a || c != 0) {
      state.SkipWithError("an APDU failed");
      break;
    }
    pcscd_s += seconds(t1 - t0);
    direct_s += seconds(t2 - t1);
    ++count;
  }
  const double run_s = seconds(Clock::now() - start);
  const double polls_per_s = (b.status_requests(0) - polls_before) / run_s;
  if (count) {
    state.counters["pcscd_us"] = pcscd_s / count * 1e6;
    state.counters["direct_us"] = direct_s / count * 1e6;
    state.counters["ratio"] = pcscd_s / direct_s;
    state.counters["polls_per_s"] = polls_per_s;
    state.counters["poll_us"] = seconds(poll) / kPolls * 1e6;
    state.counters["poll_line_share"] = polls_per_s * seconds(poll) / kPolls;
  }
  ktic_close(r);
}
// Fixed counts, so that each runs once (some 10 s) on one pcscd.
BENCHMARK(BM_ApduPcscdVsDirect)->Arg(9600)->Iterations(120)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ApduPcscdVsDirect)->Arg(115200)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// APDUs per second on each connection for the time given, all running at once.
std::vector<double> rates(std::vector<Connection> &conns, const std::vector<size_t> &which, double for_s,
                          std::atomic<bool> &failed) {
  std::vector<double> out(which.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < which.size(); ++k) {
    threads.emplace_back([&, k] {
      long n = 0;
      const auto start = Clock::now();
      const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(for_s));
      while (Clock::now() < end) {
        if (!conns[which[k]].apdu()) {
          failed = true;
          return;
        }
        ++n;
      }
      out[k] = n / seconds(Clock::now() - start);
    });
  }
  for (std::thread &t : threads) t.join();
  return out;
}

void BM_FourReadersInOnePcscd(benchmark::State &state) {
  if (const std::string why = skip_reason(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  constexpr int kReaders = 4;
  constexpr long kSpeed = 9600;
  constexpr double kPhaseS = 4.0;
  Bench b;
  for (int i = 0; i < kReaders; ++i)
    if (!b.add_reader(kSpeed, b.link(i))) {
      state.SkipWithError(b.why().c_str());
      return;
    }
  if (!b.start_pcscd(kReaders, kSpeed)) {
    state.SkipWithError(b.why().c_str());
    return;
  }
  std::vector<Connection> conns(kReaders);
  for (int i = 0; i < kReaders; ++i)
    if (!conns[i].open(b.names()[i])) {
      state.SkipWithError("cannot connect to every reader");
      return;
    }
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    std::vector<double> alone(kReaders);
    for (size_t i = 0; i < kReaders; ++i) alone[i] = rates(conns, {i}, kPhaseS, failed)[0];
    const std::vector<double> together = rates(conns, {0, 1, 2, 3}, kPhaseS, failed);
    if (failed) {
      state.SkipWithError("an APDU failed");
      return;
    }
    double worst = 1e9;
    for (int i = 0; i < kReaders; ++i) {
      state.counters["alone_" + std::to_string(i)] = alone[i];
      state.counters["together_" + std::to_string(i)] = together[i];
      worst = std::min(worst, together[i] / alone[i]);
    }
    state.counters["worst_ratio"] = worst;
  }
}
BENCHMARK(BM_FourReadersInOnePcscd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
