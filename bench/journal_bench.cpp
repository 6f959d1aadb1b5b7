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
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calls/issue_loop.h"
#include "issuing/journal_sqlite.h"
#include "issuing/records.h"
#include "issuing/station.h"
#include "issuing/template.h"
#include "ktic.h"
#include "server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReaders = 4;
constexpr int kRecords = 200;

const char *const kTemplate =
    "swr_24c02(icdev,0x10,0,*);\n{${number:bcd:4}};\n\n"
    "swr_24c02(icdev,0x20,0,*);\n{${name:utf8:12:pad=0x20}};\n\n"
    "swr_24c02(icdev,0x30,0,*);\n{${@serial:bin:4}};\n";
// The same writes with fixed bytes: what issuing costs without records.
const char *const kPlain =
    "swr_24c02(icdev,0x10,0,*);\n{0x10,0x00,0x00,0x01};\n\n"
    "swr_24c02(icdev,0x20,0,*);\n{\"holder1     \"};\n\n"
    "swr_24c02(icdev,0x30,0,*);\n{0x00,0x00,0x00,0x01};\n";

struct Farm {
  std::string dir;
  std::vector<std::unique_ptr<ktic::sim::VirtualReader>> sims;
  std::vector<int> fds;
  std::vector<std::string> devices;

  long speed = 9600;
  long settle_ms = 0;  // the pause before a card's first statement

  bool start(std::string &err) {
    const char *base = std::getenv("KTIC_BENCH_DIR");
    std::string t = std::string(base && *base ? base : "/var/tmp") + "/ktic-journal-bench-XXXXXX";
    if (!::mkdtemp(t.data())) return err = "mkdtemp", false;
    dir = t;
    for (int i = 0; i < kReaders; ++i) {
      ktic::sim::Options o;
      o.link = dir + "/reader" + std::to_string(i);
      o.card = "at24c02";
      o.feeder_ms = 0;
      o.pace = true;
      o.speed = speed;
      sims.push_back(std::make_unique<ktic::sim::VirtualReader>(o));
      if (!sims.back()->start(&err)) return false;
      const std::string cfg = dir + "/cfg" + std::to_string(i);
      std::ofstream(cfg) << "P=" << o.link << "\n";
      const int fd = ic_init(cfg.c_str(), speed);
      if (fd < 0) return err = "the library cannot open the line", false;
      fds.push_back(fd);
      devices.push_back(o.link);
    }
    std::ofstream(dir + "/card.dst") << kTemplate;
    std::ofstream(dir + "/plain.dst") << kPlain;
    std::ofstream csv(dir + "/records.csv");
    csv << "number,name\n";
    for (int i = 1; i <= kRecords; ++i) csv << 10000000 + i << ",holder" << i << "\n";
    return true;
  }
  ~Farm() {
    for (int fd : fds) ic_exit(fd);
    sims.clear();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  ktic::calls::IssueSettings loop() const {
    ktic::calls::IssueSettings s;
    s.feeder = true;
    s.settle = std::chrono::milliseconds(settle_ms);
    s.confirm = std::chrono::milliseconds(0);
    s.poll = std::chrono::milliseconds(5);
    s.card_wait = std::chrono::milliseconds(5000);
    return s;
  }

  // Seconds for kRecords cards of the plain file, kRecords / kReaders a reader.
  double plain() {
    ktic::calls::IssueStop stop;
    ktic::calls::IssueSettings s = loop();
    s.cards = kRecords / kReaders;
    s.files.folder = dir;
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int fd : fds)
      threads.emplace_back([&, fd] {
        ktic::calls::IssueEvents quiet;
        long long counter = 1;
        ktic::calls::issue_cards(fd, dir + "/plain.dst", counter, stop, quiet, s);
      });
    for (auto &t : threads) t.join();
    return std::chrono::duration<double>(Clock::now() - t0).count();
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
    JournalIdentity id{t.sha256, set.sha256, {}};
    for (const Record &r : set.records) id.keys.push_back(r.key);
    const auto j = open_journal_for_issue(dir + "/records.journal", id, {}, err);
    if (!j) return 0;
    RunSettings s;
    s.template_path = dir + "/card.dst";
    s.files = files;
    s.loop = loop();
    IssueRun run(
        *j,
        [&](size_t record, long long serial, RecordCard &card, std::string &why) {
          const RecordPlan plan = plan_record(t, set.records.at(record), serial);
          if (plan.result.code != 0) return why = plan.result.why, false;
          card.plan = plan.writes;
          card.plan_sha256 = plan.sha256;
          card.field = field_hook(set.records.at(record), serial);
          return true;
        },
        s);
    if (!run.prepare(err)) return 0;
    ktic::calls::IssueStop stop;
    std::vector<long long> counts(fds.size());
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < fds.size(); ++i)
      threads.emplace_back([&, i] {
        StationEvents quiet;
        counts[i] = run.run_reader(devices[i], fds[i], stop, quiet).issued;
      });
    for (auto &th : threads) th.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    issued = 0;
    for (long long c : counts) issued += c;
    return seconds;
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
