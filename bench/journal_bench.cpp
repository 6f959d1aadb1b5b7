// Issuing with records on paced virtual readers with feeders, cards back
// to back (--feeder --settle 0), in three figures:
//
// BM_JournalCostPerCard: the journal's cost per card. 200 cards on 4
// readers, issued once as a plain issue file (the same bytes on every
// card) and once from 200 records through the journal (a claim before the
// first write, a mark when the card is finished, another when it has left),
// in the same run on the same readers. Counters: plain_ms and journal_ms
// per card (wall time of the whole farm divided by the cards), cost_pct.
//
// BM_IssuingAgainstTheLine: a batch through the journal against the line.
// Every frame on the wire is counted by the frame trace; the frames a card
// needs are its writes and its eject with their answers (the status
// exchanges of the slot are counted apart), and their bytes at 11 bits each
// are the line time a card needs. Counters: line_ms and card_ms per card
// and reader, line_ratio = card_ms / line_ms (goal: 1.3 at 115200, 1.1 at
// 9600), status_per_card.
//
// BM_JournalDiskAgainstMemory: the same batch with the journal on the disk
// of the working folder against the journal on a memory file system
// (/dev/shm), in the same run on the same readers: what the syncs cost.
// Counter: cost_pct (goal: at most 3 with 8 readers at 115200).
//
// The journal lives on the disk of the working folder (KTIC_BENCH_DIR,
// else /var/tmp), not in memory, so its syncs cost what they cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "issuing/journal_sqlite.h"
#include "issuing_farm.h"

namespace {

constexpr int kRecordsPerReader = 50;
constexpr double kBitsPerByte = 11;  // start, 8 data, 2 stop: as the paced reader sends them

// The same writes with fixed bytes: what issuing costs without records.
const char *const kPlain =
    "swr_24c02(icdev,0x10,0,*);\n{0x10,0x00,0x00,0x01};\n\n"
    "swr_24c02(icdev,0x20,0,*);\n{\"holder1     \"};\n\n"
    "swr_24c02(icdev,0x30,0,*);\n{0x00,0x00,0x00,0x01};\n";

// Bytes on the wire, both ways, of every reader; those of status exchanges
// (a status request and the answer that follows it on the same thread)
// apart.
std::atomic<long long> g_bytes{0}, g_status_bytes{0}, g_status{0};
thread_local bool t_status_asked = false;
void count_frame(int direction, const unsigned char *bytes, int len, void *) {
  g_bytes += len;
  const bool status = direction == 0 ? (len > 1 && bytes[0] == 0xAA && bytes[1] == 0xB9) : t_status_asked;
  if (direction == 0) t_status_asked = status;
  if (!status) return;
  g_status_bytes += len;
  if (direction == 0) ++g_status;
}

struct Farm : bench::IssuingFarm {
  int records = 0;

  bool start(int readers, std::string &err) {
    if (!IssuingFarm::start("journal-bench", readers, err)) return false;
    records = readers * kRecordsPerReader;
    std::ofstream(dir + "/plain.dst") << kPlain;
    std::ofstream csv(dir + "/records.csv");
    csv << "number,name\n";
    for (int i = 1; i <= records; ++i) csv << bench::record_line(i);
    return true;
  }

  // Seconds for the records' count of cards of the plain file, shared out.
  double plain() {
    ktic::calls::IssueStop stop;
    ktic::calls::IssueSettings s = settings().loop;
    s.cards = records / long(fds.size());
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

  // Seconds for the records through a new journal in folder (the farm's
  // own when empty); issued set to how many were issued.
  double journal(long long &issued, std::string &err, const std::string &folder = "") {
    using namespace ktic::issuing;
    Template t;
    ktic::calls::FileRules files;
    files.folder = dir;
    RecordSet set;
    std::vector<Problem> problems;
    if (!load_template(dir + "/card.dst", files, t, err) || !read_csv(dir + "/records.csv", "", set, problems))
      return err = err.empty() ? "the records" : err, 0;
    const std::string path = (folder.empty() ? dir : folder) + "/records.journal";
    for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    const auto j = open_journal_for_issue(path, bench::identity_of(t, set), {}, err);
    if (!j) return 0;
    IssueRun run(*j, bench::record_maker(t, set), settings());
    if (!run.prepare(err)) return 0;
    ktic::calls::IssueStop stop;
    host_cpu_s = 0;
    std::mutex m;
    return time_readers(
        [&](size_t i) {
          StationEvents quiet;
          const double cpu0 = thread_cpu_s();
          const long long n = run.run_reader(devices[i], fds[i], stop, quiet).issued;
          std::lock_guard<std::mutex> l(m);
          host_cpu_s += thread_cpu_s() - cpu0;
          return n;
        },
        issued);
  }
  // The processor time the readers' threads took in the last journal run
  // (the host's side of the line: the library, the loop, the journal).
  double host_cpu_s = 0;
  static double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  }
};

void BM_JournalCostPerCard(benchmark::State &state) {
  Farm farm;
  farm.speed = long(state.range(0));
  farm.settle_ms = long(state.range(1));
  std::string err;
  if (!farm.start(4, err)) return state.SkipWithError(err.c_str());
  double plain = 0, journal = 0;
  for (auto _ : state) {
    plain += farm.plain();
    long long issued = 0;
    journal += farm.journal(issued, err);
    if (issued != farm.records)
      return state.SkipWithError(("the journal run issued " + std::to_string(issued) + " " + err).c_str());
  }
  const double n = double(state.iterations()) * farm.records;
  state.counters["plain_ms"] = plain / n * 1e3;
  state.counters["journal_ms"] = journal / n * 1e3;
  state.counters["cost_pct"] = (journal - plain) / plain * 100.0;
}
// At the reader's usual line speed and at the fastest (where the journal
// weighs most), cards back to back; and at the usual speed with the tool's
// default 500 ms settle pause, as a bureau's run goes.
BENCHMARK(BM_JournalCostPerCard)->Args({9600, 0})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalCostPerCard)->Args({115200, 0})->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalCostPerCard)->Args({9600, 500})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IssuingAgainstTheLine(benchmark::State &state) {
  Farm farm;
  farm.speed = long(state.range(0));
  const int readers = int(state.range(1));
  std::string err;
  if (!farm.start(readers, err)) return state.SkipWithError(err.c_str());
  double seconds = 0, bytes = 0, status_bytes = 0, status = 0, cpu = 0;
  long long cards = 0;
  for (auto _ : state) {
    g_bytes = g_status_bytes = g_status = 0;
    ktic_set_trace(count_frame, nullptr);
    long long issued = 0;
    seconds += farm.journal(issued, err);
    cpu += farm.host_cpu_s;
    ktic_set_trace(nullptr, nullptr);
    bytes += double(g_bytes);
    status_bytes += double(g_status_bytes);
    status += double(g_status);
    cards += issued;
    if (issued != farm.records)
      return state.SkipWithError(("the journal run issued " + std::to_string(issued) + " " + err).c_str());
  }
  const double byte_ms = kBitsPerByte / double(farm.speed) * 1e3;
  const double line_ms = (bytes - status_bytes) / double(cards) * byte_ms;  // the frames a card needs
  const double card_ms = seconds * readers / double(cards) * 1e3;           // one reader's time per card
  state.counters["line_ms"] = line_ms;
  state.counters["card_ms"] = card_ms;
  state.counters["line_ratio"] = card_ms / line_ms;
  state.counters["status_per_card"] = status / double(cards);
  state.counters["status_bytes_pct"] = status_bytes / bytes * 100.0;
  // The host's processor time per card, against the card's time.
  state.counters["host_cpu_ms"] = cpu / double(cards) * 1e3;
}
BENCHMARK(BM_IssuingAgainstTheLine)->Args({115200, 1})->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IssuingAgainstTheLine)->Args({115200, 4})->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IssuingAgainstTheLine)->Args({115200, 16})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IssuingAgainstTheLine)->Args({9600, 4})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_JournalDiskAgainstMemory(benchmark::State &state) {
  Farm farm;
  farm.speed = long(state.range(0));
  std::string err;
  if (!farm.start(int(state.range(1)), err)) return state.SkipWithError(err.c_str());
  std::string memory = "/dev/shm/ktic-journal-bench-XXXXXX";
  if (!::mkdtemp(memory.data())) return state.SkipWithError("no memory file system at /dev/shm");
  double disk = 0, tmpfs = 0;
  for (auto _ : state) {
    long long issued = 0;
    disk += farm.journal(issued, err);
    if (issued != farm.records) break;
    tmpfs += farm.journal(issued, err, memory);
    if (issued != farm.records) break;
  }
  std::error_code ec;
  std::filesystem::remove_all(memory, ec);
  if (!err.empty()) return state.SkipWithError(err.c_str());
  state.counters["disk_s"] = disk / double(state.iterations());
  state.counters["tmpfs_s"] = tmpfs / double(state.iterations());
  state.counters["cost_pct"] = (disk - tmpfs) / tmpfs * 100.0;
}
BENCHMARK(BM_JournalDiskAgainstMemory)->Args({115200, 8})->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
