// Personalising CPU cards: the worked example of docs/call-text.md (its
// template, keys and profile as the document writes them; 200 holders in
// its form) on 4 paced virtual readers with feeders, through the journal,
// at 9600 and 115200 bits/s. Cards a minute against the line: every frame a
// card's cycle puts on the wire (the template's APDUs in T=1 blocks, the
// slot's status polls, the eject) is counted by the frame trace, and its
// bytes at 11 bits each are the line time a card needs; line_cards_min is
// what 4 readers would issue if nothing but the line took time, ratio_pct
// what the run reaches of it.
//
// Where the rest goes: replay_ms is the template alone on one card (its
// APDUs, the library's block protocol and the card's turnarounds) against
// its own frames' line time (replay_line_ms); the difference between the
// run's card_ms and replay_ms is the loop (status polls, eject, the
// feeder) and the journal (a claim and a mark synced to the disk per card).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "calls/replay.h"
#include "issuing/journal_sqlite.h"
#include "issuing/keys.h"
#include "issuing_farm.h"

namespace {

constexpr int kReaders = 4;
constexpr int kRecords = 200;
constexpr double kBitsPerByte = 11;  // start, 8 data, 2 stop: as the paced reader sends them

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fenced block after "<!-- file: NAME -->" in the document.
std::string doc_file(const std::string &doc, const std::string &name) {
  const size_t at = doc.find("<!-- file: " + name + " -->");
  const size_t open = doc.find("```\n", at);
  const size_t close = doc.find("\n```", open + 4);
  if (at == std::string::npos || open == std::string::npos || close == std::string::npos) return "";
  return doc.substr(open + 4, close - open - 3);
}

// Frames and bytes on the wire, both ways, of every reader.
std::atomic<long long> g_frames{0}, g_bytes{0};
void count_frame(int, const unsigned char *, int len, void *) {
  ++g_frames;
  g_bytes += len;
}

struct Farm : bench::IssuingFarm {
  ktic::issuing::Template t;
  ktic::issuing::RecordSet set;

  bool start_cpu(std::string &err) {
    const std::string doc = slurp(KTIC_SOURCE_DIR "/docs/call-text.md");
    const char *const files[] = {"keys.txt", "cpu-card.dst", "card.profile"};
    // The profile must be in place before the readers make their cards.
    const char *base = std::getenv("KTIC_BENCH_DIR");
    std::string pdir = std::string(base && *base ? base : "/var/tmp") + "/ktic-cpu-profile-XXXXXX";
    if (!::mkdtemp(pdir.data())) return err = "mkdtemp", false;
    std::ofstream(pdir + "/card.profile") << doc_file(doc, "card.profile");
    card = "cpu";
    profile = pdir + "/card.profile";
    const bool started = start("cpu-issue-bench", kReaders, err);
    std::filesystem::remove_all(pdir);
    if (!started) return false;
    for (const char *f : files) {
      const std::string text = doc_file(doc, f);
      if (text.empty()) return err = std::string(f) + " is not in docs/call-text.md", false;
      std::ofstream(dir + "/" + f) << text;
    }
    ::chmod((dir + "/keys.txt").c_str(), 0600);
    std::ofstream csv(dir + "/holders.csv");
    csv << "number,name,expiry,pin\n";
    for (int i = 1; i <= kRecords; ++i) csv << 6222020000000000LL + i << ",holder" << i << ",2030-01-31," << 100000 + i << "\n";
    csv.close();
    ktic::calls::FileRules rules;
    rules.folder = dir;
    std::vector<ktic::issuing::Problem> problems;
    std::shared_ptr<const ktic::issuing::KeyFile> keys = ktic::issuing::KeyFile::load(dir + "/keys.txt", err);
    return keys && ktic::issuing::load_template(dir + "/cpu-card.dst", rules, t, err) &&
           ktic::issuing::use_keys(t, keys, err) &&
           ktic::issuing::read_csv(dir + "/holders.csv", "", set, problems);
  }

  ktic::issuing::RunSettings cpu_settings() const {
    ktic::issuing::RunSettings s = settings();
    s.template_path = dir + "/cpu-card.dst";
    return s;
  }

  // Seconds for the template alone on the card in reader 0's slot.
  double replay_once(std::string &err) {
    const auto t0 = std::chrono::steady_clock::now();
    const ktic::calls::ReplayResult r = ktic::issuing::replay_record(fds[0], t, set.records[0], 1);
    if (r.code != 0) err = "statement " + std::to_string(r.index) + ": " + r.why;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto_pull(fds[0]);  // the feeder puts a blank card in its place
    return s;
  }

  // Seconds for every record through a new journal on all readers.
  double run(long long &issued, std::string &err) {
    using namespace ktic::issuing;
    std::filesystem::remove(dir + "/holders.journal");
    const auto j = open_journal_for_issue(dir + "/holders.journal", bench::identity_of(t, set), {}, err);
    if (!j) return 0;
    const CardMaker make = [this](size_t record, long long serial, RecordCard &made, std::string &why) {
      const RecordPlan plan = plan_record(t, set.records.at(record), serial);
      if (plan.result.code != 0) return why = plan.result.why, false;
      made.plan = plan.writes;
      made.plan_sha256 = plan.sha256;
      made.field = card_hook(t, set.records.at(record), serial);
      return true;
    };
    IssueRun run(*j, make, cpu_settings());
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

void BM_CpuCardsAMinute(benchmark::State &state) {
  Farm farm;
  farm.speed = long(state.range(0));
  std::string err;
  if (!farm.start_cpu(err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  const double byte_ms = kBitsPerByte / double(farm.speed) * 1e3;
  double replay = 0, replay_bytes = 0, replay_frames = 0, seconds = 0, bytes = 0, frames = 0;
  long long cards = 0;
  for (auto _ : state) {
    g_frames = g_bytes = 0;
    ktic_set_trace(count_frame, nullptr);
    replay += farm.replay_once(err);
    ktic_set_trace(nullptr, nullptr);
    replay_frames += double(g_frames);
    replay_bytes += double(g_bytes);
    if (!err.empty()) break;
    ktic_set_trace(count_frame, nullptr);
    g_frames = g_bytes = 0;
    long long issued = 0;
    seconds += farm.run(issued, err);
    ktic_set_trace(nullptr, nullptr);
    frames += double(g_frames);
    bytes += double(g_bytes);
    cards += issued;
    if (issued != kRecords) {
      err = "the run issued " + std::to_string(issued) + " cards " + err;
      break;
    }
  }
  if (!err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  const double n = double(state.iterations());
  state.counters["replay_frames"] = replay_frames / n;
  state.counters["replay_ms"] = replay / n * 1e3;
  state.counters["replay_line_ms"] = replay_bytes / n * byte_ms;
  state.counters["card_frames"] = frames / double(cards);
  state.counters["card_bytes"] = bytes / double(cards);
  const double line_ms = bytes / double(cards) * byte_ms;                 // the line time of one card's cycle
  const double card_ms = seconds * kReaders / double(cards) * 1e3;  // one reader's time per card
  state.counters["line_ms"] = line_ms;
  state.counters["card_ms"] = card_ms;
  state.counters["cards_min"] = double(cards) / seconds * 60.0;
  state.counters["line_cards_min"] = kReaders * 60000.0 / line_ms;
  state.counters["ratio_pct"] = line_ms / card_ms * 100.0;
}
BENCHMARK(BM_CpuCardsAMinute)->Arg(9600)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuCardsAMinute)->Arg(115200)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
