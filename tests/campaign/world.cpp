/*
 * Builds and drives one campaign's world. The constructor writes the card template and a records
 * CSV into a temporary folder, starts paced virtual readers that each keep ejected cards in a
 * folder of their own, groups the readers into stations, and on PostgreSQL creates and imports the
 * batch with the tool. start forks one `ktic issue` run per station and running reaps it, while
 * the fault loop aims faults with left_to_issue and backend_of. After the faults, finish reruns
 * the stations in rounds until every one exits 0, and judge checks the journal against the kept
 * card images.
 */
#include "world.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "account.h"
#include "issuing/journal_pg.h"
#include "issuing/journal_sqlite.h"

namespace campaign {

namespace {

// The same speed goes to every virtual reader and, as --speed, to every station run.
constexpr long kSpeed = 115200;

// The record's number, its holder's name and the card's running number,
// one statement each.
const char *const kTemplate =
    "swr_24c02(icdev,0x10,0,*);\n{${number:bcd:4}};\n\n"
    "swr_24c02(icdev,0x20,0,*);\n{${name:utf8:12:pad=0x20}};\n\n"
    "swr_24c02(icdev,0x30,0,*);\n{${@serial:bin:4}};\n";

// Runs argv to its end with its output appended to log; its exit status.
int run_to_end(const std::vector<std::string> &argv, const std::string &log, const std::string &cwd) {
  // execv takes non-const char pointers, so the words are copied and the copies outlive the exec.
  std::vector<char *> a;
  std::vector<std::string> copy = argv;
  for (std::string &s : copy) a.push_back(s.data());
  a.push_back(nullptr);
  const pid_t p = ::fork();
  if (p == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // A failed chdir exits 127, as a failed execv does, so neither can pass for the tool's own
    // success.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execv(a[0], a.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(p, &status, 0);
  // A run ended by a signal gives -1, so only a clean exit can return 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

World::World(bool shared, int stations, int readers_each, int records) : shared_(shared), records_(records) {
  std::ofstream(dir_.file("card.dst")) << kTemplate;
  {
    std::ofstream csv(dir_.file("records.csv"));
    csv << "number,name\n";
    // With 150 records the numbers run 10000001 to 10000150, named holder1 to holder150, so each
    // fits the template's four BCD bytes.
    for (int i = 1; i <= records; ++i) csv << 10000000 + i << ",holder" << i << "\n";
  }
  // A shared world of 3 stations with 2 readers each makes 6 readers; the SQLite world of 1 by 3
  // makes 3.
  const int n = stations * readers_each;
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    ktic::sim::Options o;
    o.link = dir_.file("reader" + k);
    o.card = "at24c02";
    o.feeder_ms = 2;
    o.pace = true;
    o.speed = kSpeed;
    // judge pairs device readerK with folder keptK, so the index in both names must match.
    std::filesystem::create_directory(dir_.file("kept" + k));
    o.keep_ejected = dir_.file("kept" + k);
    readers_.push_back(std::make_unique<ktic::sim::VirtualReader>(o));
    std::string err;
    // why_ is set and the constructor returns, so ready() is false and no later reader or station
    // is made.
    if (!readers_.back()->start(&err)) {
      why_ = "a virtual reader does not start: " + err;
      return;
    }
    // Each reader a serial number of its own, as real ones have.
    std::string serial = "CAMPAIGN" + std::to_string(10000000 + i);
    // "CAMPAIGN" and the eight digits already make 16 bytes; resize keeps the copy below at
    // exactly 16.
    serial.resize(16, '0');
    // The reader's state is saved, its serial overwritten in memory and the state loaded back.
    readers_.back()->with_reader([&](ktic::sim::Reader &r) {
      ktic::sim::ReaderState st = r.save();
      std::copy(serial.begin(), serial.end(), st.memory.begin() + ktic::reader_map::kSerial);
      r.load(st, nullptr);
    });
  }
  // SQLite gets one unnamed station with every reader; on PostgreSQL station s takes readers
  // s*readers_each onward, so st1 of 2 each takes readers 2 and 3.
  for (int s = 0; s < (shared ? stations : 1); ++s) {
    Station st;
    if (shared) st.name = "st" + std::to_string(s);
    for (int i = 0; i < (shared ? readers_each : n); ++i) st.readers.push_back(size_t(s * readers_each + i));
    stations_.push_back(st);
  }
  if (shared) {
    pg_ = std::make_unique<testing_support::PgServer>();
    if (!pg_->available()) {
      why_ = pg_->why();
      return;
    }
    db_ = "campaign";
    if (!pg_->sql("CREATE DATABASE " + db_)) {
      why_ = "cannot make the campaign's database";
      return;
    }
    const std::string log = dir_.file("db.log");
    // The import runs only when init succeeded; both append to db.log.
    if (run_to_end({KTIC_TOOL, "db", "init", pg_->uri(db_)}, log, dir_.path()) != 0 ||
        run_to_end({KTIC_TOOL, "db", "import", pg_->uri(db_), dir_.file("records.csv")}, log, dir_.path()) != 0)
      why_ = "cannot make the batch (see " + log + ")";
  }
}

World::~World() {
  for (Station &s : stations_)
    if (s.pid > 0) {
      ::kill(s.pid, SIGKILL);
      ::waitpid(s.pid, nullptr, 0);
    }
  // The readers go only after every station run has been killed and reaped.
  readers_.clear();
}

std::vector<std::string> World::argv(const Station &s, const std::vector<size_t> &on) const {
  std::vector<std::string> a{KTIC_TOOL, "--speed", std::to_string(kSpeed)};
  // One --device per reader index, before the subcommand.
  for (size_t i : on) a.insert(a.end(), {"--device", dir_.file("reader" + std::to_string(i))});
  a.insert(a.end(), {"issue", dir_.file("card.dst"), "--records", shared_ ? pg_->uri(db_) : dir_.file("records.csv"),
                     "--feeder", "--settle", "0", "--wait", "3", "--reissue-spoiled"});
  if (shared_)
    a.insert(a.end(), {"--station", s.name, "--spool", dir_.file(s.name + ".spool"), "--db-timeout", "3",
                       "--db-wait", "3"});
  return a;
}

pid_t World::start(Station &s, const std::vector<std::string> &extra, const std::vector<size_t> *on) {
  // Given on, the run is a clone on those readers and the station's own state is left alone.
  std::vector<std::string> args = argv(s, on ? *on : s.readers);
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char *> a;
  for (std::string &w : args) a.push_back(w.data());
  a.push_back(nullptr);
  const std::string log = dir_.file((s.name.empty() ? "station" : s.name) + ".log");
  // A file limit applies only to the station's own run, never to a clone.
  const long long limit = on ? 0 : s.file_limit;
  const pid_t p = ::fork();
  if (p == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // With SIGXFSZ ignored, a write past the limit fails in the run instead of killing it.
    if (limit > 0) {
      // A full disk: no file of the run grows past the limit.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit r{rlim_t(limit), rlim_t(limit)};
      ::setrlimit(RLIMIT_FSIZE, &r);
    }
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
    ::execv(a[0], a.data());
    ::_exit(127);
  }
  // file_limit is cleared here, so a full disk lasts one start; a clone's pid goes only to the
  // caller.
  if (!on) {
    s.pid = p;
    s.file_limit = 0;
    s.started = Clock::now();
    ++s.runs;
  }
  return p;
}

bool World::running(Station &s) {
  if (s.pid <= 0) return false;
  int status = 0;
  // Any answer but the child's own pid counts as still running.
  if (::waitpid(s.pid, &status, WNOHANG) != s.pid) return true;
  s.last_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  s.pid = 0;
  return false;
}

long long World::left_to_issue() {
  std::string why;
  // Opened afresh for reading on each call, so a removed journal is seen at once.
  std::unique_ptr<ktic::issuing::Journal> j = shared_ ? ktic::issuing::open_pg_journal_to_read(pg_->uri(db_), why)
                                                       : ktic::issuing::open_journal_to_read(journal_file(), why);
  std::vector<ktic::issuing::Attempt> rows;
  ktic::issuing::JournalError e;
  // -1 is below remove_journal's threshold of 10, so no journal is removed while none can be read.
  if (!j || !j->attempts(rows, e)) return -1;
  const ktic::issuing::Summary sum = ktic::issuing::summarise(j->identity(), rows);
  // Issued, spoiled and in-doubt records count as done here.
  return static_cast<long long>(sum.count(ktic::issuing::RecordState::kPending) +
                                sum.count(ktic::issuing::RecordState::kFailed));
}

pid_t World::backend_of(const Station &s) {
  // An SQLite world has no database session, so freeze_backend finds nothing to stop.
  if (!pg_) return 0;
  // The session that holds the station's lease (the station's own, not a
  // refused one's).
  const std::string pid = pg_->query(
      "SELECT l.pid FROM pg_locks l JOIN ktic_stations s ON l.objid = s.id::oid WHERE l.locktype = 'advisory'"
      " AND l.classid = 1802791267::oid AND l.granted AND s.name = '" + s.name + "'",
      db_);
  // An empty or unparsable answer gives 0, as no session does.
  try {
    return pid.empty() ? 0 : pid_t(std::stol(pid));
  } catch (...) {
    return 0;
  }
}

bool World::finish(std::string &why) {
  // Every fault is cleared and an empty slot gets a blank card, so a run cannot stall on a missing
  // card.
  for (size_t i = 0; i < readers_.size(); ++i) {
    readers_[i]->clear_faults();
    if (readers_[i]->card_kind() == "none") readers_[i]->insert_blank("at24c02");
  }
  // Rounds until every station ends well with nothing left to issue; a
  // station whose name is still held (its old session going) tries again.
  for (int round = 0; round < 12; ++round) {
    for (Station &s : stations_) {
      while (running(s)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      start(s);
    }
    bool all_well = true;
    for (Station &s : stations_) {
      // Each station gets three minutes from when its wait begins.
      const auto end = Clock::now() + std::chrono::minutes(3);
      while (running(s) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (running(s)) {
        ::kill(s.pid, SIGKILL);
        running(s);
        why = "station " + s.name + " did not end within 3 minutes";
        return false;
      }
      // A round counts only when every station exited 0; otherwise another round follows, at most
      // 12 in all.
      all_well = all_well && s.last_exit == 0;
    }
    if (all_well) return true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  why = "the stations did not end well after 12 rounds (see the logs in " + dir_.path() + ")";
  return false;
}

std::vector<std::string> World::judge(std::map<std::string, size_t> &figures) {
  std::string why;
  std::unique_ptr<ktic::issuing::Journal> j = shared_ ? ktic::issuing::open_pg_journal_to_read(pg_->uri(db_), why)
                                                       : ktic::issuing::open_journal_to_read(journal_file(), why);
  // A journal that cannot be read is reported as the only violation.
  if (!j) return {"the journal cannot be read: " + why};
  std::vector<ktic::issuing::Attempt> rows;
  ktic::issuing::JournalError e;
  if (!j->attempts(rows, e)) return {"the journal cannot be read: " + e.why};
  std::map<std::string, std::string> folders;
  for (size_t i = 0; i < readers_.size(); ++i)
    folders[dir_.file("reader" + std::to_string(i))] = dir_.file("kept" + std::to_string(i));
  const Account acc = check(j->identity(), rows, kept_cards(folders));
  figures["cards"] = acc.cards;
  figures["cards with data"] = acc.cards_with_data;
  // The record count comes from the journal's identity, not from records_.
  figures["records"] = j->identity().size();
  figures["attempts"] = rows.size();
  // Only states present get keys; run_store's operator[] reads a missing one as 0.
  for (const auto &[st, n] : acc.states) figures[ktic::issuing::state_name(st)] = n;
  return acc.violations;
}

}  // namespace campaign
