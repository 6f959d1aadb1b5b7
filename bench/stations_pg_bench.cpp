// What sharing one PostgreSQL database costs three stations: 600 records
// on twelve paced virtual readers, three stations of four, issued once with
// the batch and the journal in PostgreSQL (each station asking the database
// for its next record) and once with each station on a third of the
// records and a local SQLite journal of its own, in the same run on the
// same readers. The database is the bench's own server in a scratch folder
// under KTIC_BENCH_DIR (else /var/tmp), syncing its commits as in
// production; the SQLite journals are on the same disk.
//
// The arguments: the line speed and the settle pause in ms. Counters:
// sqlite_s and pg_s (wall time of the whole batch), cost_pct = how much
// longer the batch takes on the shared database (goal: at most 5).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "issuing/journal_pg.h"
#include "issuing/journal_sqlite.h"
#include "issuing/pg_server.h"
#include "issuing_farm.h"

namespace {

using namespace ktic::issuing;
using bench::identity_of;

constexpr int kStations = 3, kReadersPerStation = 4, kRecords = 600;

struct Farm : bench::IssuingFarm {
  bool start(std::string &err) {
    if (!IssuingFarm::start("stations-bench", kStations * kReadersPerStation, err)) return false;
    // The whole batch, and each station's third of it.
    std::ofstream all(dir + "/records.csv");
    all << "number,name\n";
    for (int s = 0; s < kStations; ++s) {
      std::ofstream part(dir + "/records" + std::to_string(s) + ".csv");
      part << "number,name\n";
      for (int i = s * kRecords / kStations + 1; i <= (s + 1) * kRecords / kStations; ++i) {
        all << bench::record_line(i);
        part << bench::record_line(i);
      }
    }
    return true;
  }

  // Seconds for every station's readers at once, each station on its own
  // journal with its own record set; issued the cards issued.
  double run(std::vector<Journal *> journals, const Template &t, const std::vector<const RecordSet *> &sets,
             long long &issued, std::string &err) {
    std::vector<std::unique_ptr<IssueRun>> runs;
    for (size_t s = 0; s < journals.size(); ++s) {
      runs.push_back(std::make_unique<IssueRun>(*journals[s], bench::record_maker(t, *sets[s]), settings()));
      if (!runs.back()->prepare(err)) return 0;
    }
    ktic::calls::IssueStop stop;
    return time_readers(
        [&](size_t i) {
          StationEvents quiet;
          return runs[i / kReadersPerStation]->run_reader(devices[i], fds[i], stop, quiet).issued;
        },
        issued);
  }
};

bool read_set(const std::string &path, RecordSet &set) {
  std::vector<Problem> problems;
  return read_csv(path, "", set, problems);
}

void BM_SharedDatabaseCost(benchmark::State &state) {
  static testing_support::PgServer server(true);
  if (!server.available()) return state.SkipWithError(server.why().c_str());
  static int databases = 0;
  Farm farm;
  farm.speed = long(state.range(0));
  farm.settle_ms = long(state.range(1));
  std::string err;
  if (!farm.start(err)) return state.SkipWithError(err.c_str());
  Template t;
  ktic::calls::FileRules files;
  files.folder = farm.dir;
  if (!load_template(farm.dir + "/card.dst", files, t, err)) return state.SkipWithError(err.c_str());
  RecordSet all;
  std::vector<RecordSet> parts(kStations);
  if (!read_set(farm.dir + "/records.csv", all)) return state.SkipWithError("the records");
  for (int s = 0; s < kStations; ++s)
    if (!read_set(farm.dir + "/records" + std::to_string(s) + ".csv", parts[size_t(s)]))
      return state.SkipWithError("the records");

  double local = 0, shared = 0;
  for (auto _ : state) {
    // Local: each station its third, its own SQLite journal.
    std::vector<std::unique_ptr<Journal>> js;
    std::vector<Journal *> jp;
    std::vector<const RecordSet *> sets;
    for (int s = 0; s < kStations; ++s) {
      const std::string path = farm.dir + "/station" + std::to_string(s) + ".journal";
      std::filesystem::remove(path);
      js.push_back(open_journal_for_issue(path, identity_of(t, parts[size_t(s)]), {}, err));
      if (!js.back()) return state.SkipWithError(err.c_str());
      jp.push_back(js.back().get());
      sets.push_back(&parts[size_t(s)]);
    }
    long long issued = 0;
    local += farm.run(jp, t, sets, issued, err);
    if (issued != kRecords) return state.SkipWithError(("local issued " + std::to_string(issued) + err).c_str());

    // Shared: the whole batch in one database.
    const std::string db = "bench" + std::to_string(++databases);
    if (!server.sql("CREATE DATABASE " + db)) return state.SkipWithError("cannot make a database");
    const std::string conninfo = server.conninfo(db);
    int before = 0;
    if (std::string why = migrate_pg_schema(conninfo, before); !why.empty()) return state.SkipWithError(why.c_str());
    if (std::string why = import_pg_records(conninfo, all); !why.empty()) return state.SkipWithError(why.c_str());
    std::vector<std::unique_ptr<SharedJournal>> ps;
    jp.clear();
    sets.clear();
    for (int s = 0; s < kStations; ++s) {
      PgJournalOptions o;
      o.station = "station" + std::to_string(s);
      ps.push_back(open_pg_journal(conninfo, identity_of(t, all), o, err));
      if (!ps.back()) return state.SkipWithError(err.c_str());
      jp.push_back(ps.back().get());
      sets.push_back(&all);
    }
    shared += farm.run(jp, t, sets, issued, err);
    if (issued != kRecords) return state.SkipWithError(("shared issued " + std::to_string(issued) + err).c_str());
  }
  const double n = double(state.iterations());
  state.counters["sqlite_s"] = local / n;
  state.counters["pg_s"] = shared / n;
  state.counters["cost_pct"] = (shared - local) / local * 100.0;  // goal: at most 5
}
// The reader's usual line speed, cards back to back; and the fastest
// speed, where coordination weighs most.
BENCHMARK(BM_SharedDatabaseCost)->Args({9600, 0})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedDatabaseCost)->Args({115200, 0})->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
