// How many claims per second one PostgreSQL database takes: simulated
// stations (a connection each, as a station has, shared by its readers)
// with two reader threads apiece go through their cards as a station's readers do, with no card in
// between: each card's written mark goes with the claim of the reader's
// next record (settle_and_claim_next), then its issued mark once it has
// "left" (settle), until the batch is done. The database is the limit here
// by construction, so the figure is the most a batch of real readers could
// ask of it. The server is the bench's own, in a scratch folder (as the
// tests start it), with its data synced as in production.
//
// The argument: the number of stations. Counters: claims_per_s over the
// whole batch. BM_ClaimsInSeparateSteps: the same with each card's claim,
// written and issued marks in transactions of their own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "issuing/journal_pg.h"
#include "issuing/pg_server.h"

namespace {

using namespace ktic::issuing;

constexpr size_t kRecords = 3000;
constexpr int kReadersPerStation = 2;

testing_support::PgServer &server() {
  static testing_support::PgServer s(true);
  return s;
}

// A reader's cards as a station goes through them: each card's written
// mark with the claim of the next record, then its issued mark.
std::atomic<size_t> g_issued{0};

void station_cards(SharedJournal *j) {
  JournalError e;
  const auto fresh = [] {
    Attempt a;
    a.device = "/dev/sim";
    a.reader_snr = "00";
    a.serial = -1;
    a.written_sha256 = std::string(64, 'c');
    return a;
  };
  Attempt a = fresh();
  if (!j->claim_next(a, e)) return;
  for (;;) {
    Attempt next = fresh();
    if (!j->settle_and_claim_next(a.id, Outcome::kWritten, next, nullptr, e)) return;
    if (j->settle(a.id, Outcome::kIssued, -1, 0, "", e)) ++g_issued;
    if (next.key.empty()) return;
    a = next;
  }
}

// The same with every step a transaction of its own: claim, written,
// issued (what each card cost before a station put the first two in one).
void separate_steps(SharedJournal *j) {
  JournalError e;
  for (;;) {
    Attempt a;
    a.device = "/dev/sim";
    a.reader_snr = "00";
    a.serial = -1;
    a.written_sha256 = std::string(64, 'c');
    if (!j->claim_next(a, e)) return;
    if (j->settle(a.id, Outcome::kWritten, -1, 0, "", e) && j->settle(a.id, Outcome::kIssued, -1, 0, "", e)) ++g_issued;
  }
}

void claims(benchmark::State &state, void (*cards)(SharedJournal *)) {
  if (!server().available()) return state.SkipWithError(server().why().c_str());
  static int databases = 0;
  const int stations = int(state.range(0));
  JournalIdentity id{std::string(64, 'a'), std::string(64, 'b'), {}};
  for (size_t i = 0; i < kRecords; ++i) id.keys.push_back("r" + std::to_string(i));
  double seconds = 0;
  size_t claims = 0;
  for (auto _ : state) {
    const std::string db = "b" + std::to_string(++databases);
    if (!server().sql("CREATE DATABASE " + db)) return state.SkipWithError("cannot make a database");
    const std::string conninfo = server().conninfo(db);
    int before = 0;
    if (!migrate_pg_schema(conninfo, before).empty()) return state.SkipWithError("cannot make the schema");
    std::vector<std::unique_ptr<SharedJournal>> js;
    for (int s = 0; s < stations; ++s) {
      std::string why;
      PgJournalOptions o;
      o.station = "s" + std::to_string(s);
      js.push_back(open_pg_journal(conninfo, id, o, why));
      if (!js.back()) return state.SkipWithError(why.c_str());
    }
    // A station's readers share its connection, as the tool's do (a
    // station holds one lease, through one session).
    std::vector<SharedJournal *> readers;
    for (int s = 0; s < stations; ++s)
      for (int r = 0; r < kReadersPerStation; ++r) readers.push_back(js[size_t(s)].get());
    g_issued = 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (SharedJournal *j : readers) threads.emplace_back(cards, j);
    for (auto &t : threads) t.join();
    if (g_issued != kRecords)
      return state.SkipWithError(("issued " + std::to_string(g_issued.load()) + " of the records").c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    seconds += s;
    claims += kRecords;
  }
  state.counters["claims_per_s"] = double(claims) / seconds;
}
void BM_ClaimsPerSecond(benchmark::State &state) { claims(state, station_cards); }
void BM_ClaimsInSeparateSteps(benchmark::State &state) { claims(state, separate_steps); }
BENCHMARK(BM_ClaimsPerSecond)->Arg(1)->Arg(3)->Arg(6)->Arg(12)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_ClaimsInSeparateSteps)->Arg(1)->Arg(12)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
