// The fault campaign: stations issue records on paced virtual readers while
// a seeded random schedule of faults is thrown at them (kill -9 and a
// restart at once or later, the journal removed, the database stopped or
// its backend frozen, a card pulled mid-write, a reader gone silent, a
// second process under a running station's name, a full disk). Afterwards
// the stations finish the batch with no fault left, and the invariant of
// exactly once is checked from the cards the readers kept and the journal.
//
//   ktic_campaign [--store sqlite|pg|both] [--minutes M] [--seed S]
//
// The seed is printed and replays the same schedule (the timing of the
// processes it meets is the machine's). Exit 0 when no violation was found.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "world.h"

namespace {

using campaign::Clock;
using campaign::Station;
using campaign::World;
using Rng = std::mt19937_64;

// Something to do later: thaw a backend, start the database, clear a
// reader's silence, put a card in.
struct Later {
  Clock::time_point at;
  std::function<void()> act;
};

struct Campaign {
  World &w;
  Rng rng;
  std::vector<Later> later;
  std::vector<pid_t> clones;
  std::map<std::string, size_t> faults;  // injected, per kind

  long long ms(long long lo, long long hi) { return std::uniform_int_distribution<long long>(lo, hi)(rng); }
  void in(long long delay_ms, std::function<void()> act) {
    later.push_back({Clock::now() + std::chrono::milliseconds(delay_ms), std::move(act)});
  }
  Station *running_station() {
    std::vector<Station *> live;
    for (Station &s : w.stations())
      if (w.running(s)) live.push_back(&s);
    if (live.empty()) return nullptr;
    return live[size_t(ms(0, long(live.size()) - 1))];
  }

  // Each fault: its name, whether it applies to this store, and what it does
  // (false when there was nothing to do it to).
  struct Kind {
    const char *name;
    bool sqlite, pg;
    bool (Campaign::*apply)();
  };

  bool kill_now() { return kill_station(0); }
  bool kill_later() { return kill_station(ms(1000, 5000)); }
  bool kill_station(long long restart_after_ms) {
    Station *s = running_station();
    if (!s) return false;
    ::kill(s->pid, SIGKILL);
    while (w.running(*s)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s->restart_at = Clock::now() + std::chrono::milliseconds(restart_after_ms);
    return true;
  }
  // A cleanup removes the journal while its run holds it (a run that has
  // been going for a moment and has records left: removed between runs,
  // nothing could know of it).
  bool remove_journal() {
    Station &s = w.stations().front();
    if (!w.running(s) || Clock::now() - s.started < std::chrono::milliseconds(500) || w.left_to_issue() < 10)
      return false;
    for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(w.journal_file() + suffix);
    return true;
  }
  // A running station's reader answers its next write late, and the card
  // is taken out while the answer is on its way: a card pulled in the
  // middle of its record. Only in the middle of a write: a card taken out of
  // a reader whose run is not writing it, and a blank one put in, is a card
  // the next run cannot tell from the one it left (a card whose record was
  // whole but not yet marked written would be written again). A blank one
  // goes in a moment later, once that answer has come, and only while that
  // run still holds the reader or a later one has looked at the empty slot:
  // a card swapped while no run watches is one no run can tell from the
  // card it left there.
  bool pull_card() {
    Station *s = running_station();
    if (!s || s->readers.empty()) return false;
    const size_t r = s->readers[size_t(ms(0, long(s->readers.size()) - 1))];
    const pid_t pid = s->pid;
    const unsigned long spoiled_before = w.reader(r).counters().faults;
    w.reader(r).add_faults("slow=400,at=0,cmd=62,once");
    // Taken out only while that write's answer is on its way (the fault has
    // fired at most 300 ms ago, and holds the answer 400 ms): mid-write.
    in(ms(30, 300), [this, r, s, pid, spoiled_before] {
      if (!w.running(*s) || s->pid != pid || w.reader(r).counters().faults == spoiled_before) return;
      if (w.reader(r).remove_card()) put_blank(r, s, pid, ms(1000, 2000));
    });
    return true;
  }
  void put_blank(size_t r, Station *s, pid_t pid, long long after_ms) {
    in(after_ms, [this, r, s, pid] {
      const bool same = w.running(*s) && s->pid == pid;
      const bool looked = w.running(*s) && Clock::now() - s->started > std::chrono::seconds(1);
      if (ending || same || looked) w.reader(r).insert_blank("at24c02");
      else put_blank(r, s, pid, 200);
    });
  }
  bool ending = false;  // the faults are over: what is due is done at once
  // The reader goes silent: after a write it has carried out (its card's
  // state unknown to the station), or altogether for a while.
  bool silence_reader() {
    const size_t r = size_t(ms(0, long(w.readers()) - 1));
    w.reader(r).add_faults(ms(0, 1) ? "silence,cmd=62,once" : "silence,always");
    in(ms(500, 4000), [this, r] { w.reader(r).clear_faults(); });
    return true;
  }
  bool full_disk() {
    Station *s = running_station();
    if (!s) return false;
    struct stat st;
    const long long size = ::stat(w.journal_file().c_str(), &st) == 0 ? st.st_size : 0;
    s->file_limit = w.shared() ? 4096 : size + 16384;
    ::kill(s->pid, SIGKILL);
    while (w.running(*s)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s->restart_at = Clock::now();
    return true;
  }
  bool stop_database() {
    if (!w.db()->stop()) return false;
    in(ms(1000, 6000), [this] { w.db()->start(); });
    return true;
  }
  bool freeze_backend() {
    Station *s = running_station();
    const pid_t backend = s ? w.backend_of(*s) : 0;
    if (backend <= 0 || ::kill(backend, SIGSTOP) != 0) return false;
    in(ms(2000, 7000), [backend] { ::kill(backend, SIGCONT); });
    return true;
  }
  bool clone_station() {
    Station *s = running_station();
    if (!s) return false;
    clones.push_back(w.start(*s, {}, &s->readers));
    return true;
  }

  static const std::vector<Kind> &kinds() {
    static const std::vector<Kind> k = {
        {"kill -9, restart at once", true, true, &Campaign::kill_now},
        {"kill -9, restart later", true, true, &Campaign::kill_later},
        {"journal removed", true, false, &Campaign::remove_journal},
        {"card pulled", true, true, &Campaign::pull_card},
        {"reader silent", true, true, &Campaign::silence_reader},
        {"full disk", true, true, &Campaign::full_disk},
        {"database stopped", false, true, &Campaign::stop_database},
        {"database frozen", false, true, &Campaign::freeze_backend},
        {"two stations under one name", false, true, &Campaign::clone_station},
    };
    return k;
  }

  void run_due(bool all) {
    const auto now = Clock::now();
    for (size_t i = 0; i < later.size();) {
      if (all || later[i].at <= now) {
        // Taken out first: an act may plan another.
        Later due = std::move(later[i]);
        later.erase(later.begin() + long(i));
        due.act();
      } else {
        ++i;
      }
    }
  }

  void reap_clones(bool wait) {
    for (size_t i = 0; i < clones.size();) {
      if (::waitpid(clones[i], nullptr, wait ? 0 : WNOHANG) == clones[i]) clones.erase(clones.begin() + long(i));
      else ++i;
    }
  }

  // Throws faults at the stations until the time is up; the stations that
  // end are started again (at once, or when a fault said).
  void throw_faults(std::chrono::milliseconds length) {
    std::vector<const Kind *> mine;
    for (const Kind &k : kinds())
      if (w.shared() ? k.pg : k.sqlite) mine.push_back(&k);
    const auto end = Clock::now() + length;
    auto next_fault = Clock::now() + std::chrono::milliseconds(ms(500, 2000));
    while (Clock::now() < end) {
      run_due(false);
      reap_clones(false);
      for (Station &s : w.stations())
        if (!w.running(s) && Clock::now() >= s.restart_at) {
          w.start(s);
          s.restart_at = Clock::now() + std::chrono::milliseconds(500);  // a run that ends at once waits a little
        }
      if (Clock::now() >= next_fault) {
        const Kind &k = *mine[size_t(ms(0, long(mine.size()) - 1))];
        if ((this->*k.apply)()) ++faults[k.name];
        next_fault = Clock::now() + std::chrono::milliseconds(ms(300, 2500));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ending = true;
    run_due(true);
    reap_clones(true);
  }
};

int run_store(bool shared, double minutes, unsigned long long seed) {
  const long long fault_ms = static_cast<long long>(minutes * 60000);
  // As many records as the readers get through while the faults fly, so
  // that faults meet cards in the making till the end.
  const int stations = shared ? 3 : 1, readers_each = shared ? 2 : 3;
  const int records = std::max(150, int(stations * readers_each * 14 * double(fault_ms) / 1000.0));
  const char *store = shared ? "PostgreSQL" : "SQLite";
  World w(shared, stations, readers_each, records);
  if (!w.ready()) {
    std::printf("campaign on %s: skipped: %s\n", store, w.why().c_str());
    return 0;
  }
  Campaign c{w, Rng(seed), {}, {}, {}};
  const auto started = Clock::now();
  c.throw_faults(std::chrono::milliseconds(fault_ms));
  std::string why;
  const bool finished = w.finish(why);
  std::map<std::string, size_t> figures;
  std::vector<std::string> violations = w.judge(figures);
  if (!finished) violations.insert(violations.begin(), why);
  const double took = std::chrono::duration<double>(Clock::now() - started).count();

  int runs = 0;
  for (const Station &s : w.stations()) runs += s.runs;
  std::printf("campaign on %s, seed %llu: %.0f s (%.1f min of faults), %d station runs\n", store, seed, took,
              minutes, runs);
  std::printf("  faults:");
  for (const auto &[name, n] : c.faults) std::printf(" %s %zu;", name.c_str(), n);
  std::printf("\n  %zu records: %zu issued, %zu failed, %zu spoiled, %zu in doubt, %zu pending; %zu attempts\n",
              figures["records"], figures["issued"], figures["failed"], figures["spoiled"], figures["doubt"],
              figures["pending"], figures["attempts"]);
  std::printf("  %zu cards left the readers, %zu with bytes of a record; %zu violations\n", figures["cards"],
              figures["cards with data"], violations.size());
  for (const std::string &v : violations) std::printf("  VIOLATION: %s\n", v.c_str());
  if (!violations.empty()) {
    w.keep_folder();
    std::printf("  (the campaign's folder, kept: %s%s)\n", w.folder().c_str(),
                w.db() ? "; the database's cluster is kept too" : "");
  }
  std::fflush(stdout);
  return violations.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::string store = "both";
  double minutes = 1;
  unsigned long long seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool valued = i + 1 < argc;
    if (a == "--store" && valued) store = argv[++i];
    else if (a == "--minutes" && valued) minutes = std::atof(argv[++i]);
    else if (a == "--seed" && valued) seed = std::strtoull(argv[++i], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: ktic_campaign [--store sqlite|pg|both] [--minutes M] [--seed S]\n");
      return 2;
    }
  }
  if (minutes <= 0 || (store != "sqlite" && store != "pg" && store != "both")) {
    std::fprintf(stderr, "usage: ktic_campaign [--store sqlite|pg|both] [--minutes M] [--seed S]\n");
    return 2;
  }
  // A station killed leaves its children to us; a broken pipe is no reason to stop.
  ::signal(SIGPIPE, SIG_IGN);
  std::printf("campaign seed %llu (--seed %llu replays this schedule)\n", seed, seed);
  std::fflush(stdout);
  int status = 0;
  if (store != "pg") status |= run_store(false, minutes, seed);
  if (store != "sqlite") status |= run_store(true, minutes, seed);
  return status;
}
