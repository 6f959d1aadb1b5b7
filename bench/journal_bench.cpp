// The journal's cost per card: 200 cards on 4 paced virtual readers with
// feeders, issued once as a plain issue file (the same bytes on every card)
// and once from 200 records through the journal (a claim before the first
// write, a mark when the card is finished, another when it has left, each
// synced to the disk), in the same run on the same readers. The journal
// lives on the disk of the working folder (KTIC_BENCH_DIR, else /var/tmp),
// not in memory, so its syncs cost what they cost.
//
// The arguments: the line speed and the settle pause in ms. Counters:
// plain_ms and journal_ms per card (wall time of the whole farm
// divided by the cards), and cost_pct = how much longer a card takes with
// the journal (goal: at most 2).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "issuing/journal_sqlite.h"
#include "issuing_farm.h"

namespace {

constexpr int kReaders = 4;
constexpr int kRecords = 200;

// The same writes with fixed bytes: what issuing costs without records.
const char *const kPlain =
    "swr_24c02(icdev,0x10,0,*);\n{0x10,0x00,0x00,0x01};\n\n"
    "swr_24c02(icdev,0x20,0,*);\n{\"holder1     \"};\n\n"
    "swr_24c02(icdev,0x30,0,*);\n{0x00,0x00,0x00,0x01};\n";

struct Farm : bench::IssuingFarm {
  bool start(std::string &err) {
    if (!IssuingFarm::start("journal-bench", kReaders, err)) return false;
    std::ofstream(dir + "/plain.dst") << kPlain;
    std::ofstream csv(dir + "/records.csv");
    csv << "number,name\n";
    for (int i = 1; i <= kRecords; ++i) csv << bench::record_line(i);
    return true;
  }

  // Seconds for kRecords cards of the plain file, kRecords / kReaders a reader.
  double plain() {
    ktic::calls::IssueStop stop;
    ktic::calls::IssueSettings s = settings().loop;
    s.cards = kRecords / kReaders;
    s.files.folder = dir;
    long long issued = 0;
    return time_readers(
        [&](size_t i) {
          ktic::calls::IssueEvents quiet;
          long long counter = 1;
          return ktic::calls::issue_cards(fds[i], dir + "/plain.dst", counter, stop, quiet, s).issued;
        },
        issued);
  }

  // Seconds for the kRecords records through a new journal; issued set to
  // how many were issued.
  double journal(long long &issued, std::string &err) {
    using namespace ktic::issuing;
    Template t;
    ktic::calls::FileRules files;
    files.folder = dir;
    RecordSet set;
    std::vector<Problem> problems;
    if (!load_template(dir + "/card.dst", files, t, err) || !read_csv(dir + "/records.csv", "", set, problems))
      return err = err.empty() ? "the records" : err, 0;
    std::filesystem::remove(dir + "/records.journal");
    const auto j = open_journal_for_issue(dir + "/records.journal", bench::identity_of(t, set), {}, err);
    if (!j) return 0;
    IssueRun run(*j, bench::record_maker(t, set), settings());
    if (!run.prepare(err)) return 0;
    ktic::calls::IssueStop stop;
    return time_readers(
        [&](size_t i) {
          StationEvents quiet;
          return run.run_reader(devices[i], fds[i], stop, quiet).issued;
        },
        issued);
  }
};

void BM_JournalCostPerCard(benchmark::State &state) {
  Farm farm;
  farm.speed = long(state.range(0));
  farm.settle_ms = long(state.range(1));
  std::string err;
  if (!farm.start(err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  double plain = 0, journal = 0;
  for (auto _ : state) {
    plain += farm.plain();
    long long issued = 0;
    journal += farm.journal(issued, err);
    if (issued != kRecords) {
      state.SkipWithError(("the journal run issued " + std::to_string(issued) + " " + err).c_str());
      return;
    }
  }
  const double n = double(state.iterations()) * kRecords;
  state.counters["plain_ms"] = plain / n * 1e3;
  state.counters["journal_ms"] = journal / n * 1e3;
  state.counters["cost_pct"] = (journal - plain) / plain * 100.0;  // goal: at most 2
}
// At the reader's usual line speed and at the fastest (where the journal
// weighs most), cards back to back; and at the usual speed with the tool's
// default 500 ms settle pause, as a bureau's run goes.
BENCHMARK(BM_JournalCostPerCard)->Args({9600, 0})->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalCostPerCard)->Args({115200, 0})->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalCostPerCard)->Args({9600, 500})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
