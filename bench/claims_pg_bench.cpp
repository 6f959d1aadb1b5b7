// How many claims per second one PostgreSQL database takes: simulated
// stations (a connection each, as a station has) with two reader threads
// apiece go through their cards as a station's readers do, with no card in
// between: each card's written mark goes with the claim of the reader's
// next record (settle_and_claim_next), then its issued mark once it has
// "left" (settle), until the batch is done. The database is the limit here
// by construction, so the figure is the most a batch of real readers could
// ask of it. The server is the bench's own, in a scratch folder (as the
// tests start it), with its data synced as in production.
//
// The argument: the number of stations. Counters: claims_per_s over the
// whole batch.
#include <benchmark/benchmark.h>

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

void BM_ClaimsPerSecond(benchmark::State &state) {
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
    // One connection per reader: a station's readers do not wait on each
    // other's round trips.
    std::vector<std::unique_ptr<SharedJournal>> readers;
    for (int s = 0; s < stations; ++s)
      for (int r = 0; r < kReadersPerStation; ++r) {
        std::string why;
        PgJournalOptions o;
        o.station = "s" + std::to_string(s);
        readers.push_back(open_pg_journal(conninfo, id, o, why));
        if (!readers.back()) return state.SkipWithError(why.c_str());
      }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto &j : readers)
      threads.emplace_back([&j] {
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
          j->settle(a.id, Outcome::kIssued, -1, 0, "", e);
          if (next.key.empty()) return;
          a = next;
        }
      });
    for (auto &t : threads) t.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    seconds += s;
    claims += kRecords;
  }
  state.counters["claims_per_s"] = double(claims) / seconds;
}
BENCHMARK(BM_ClaimsPerSecond)->Arg(1)->Arg(3)->Arg(6)->Arg(12)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
