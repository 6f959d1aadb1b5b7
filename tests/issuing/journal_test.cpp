// The journal on its own: what it keeps across opens, what it refuses, and
// how a full disk shows.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "issuing/journal.h"
#include "issuing/journal_sqlite.h"
#include "attempt_rows.h"
#include "support/temp_dir.h"

namespace {

using namespace ktic::issuing;

JournalIdentity identity(const std::string &tmpl = "aa", const std::string &recs = "bb") {
  return {std::string(64, tmpl[0]), std::string(64, recs[0]), {"r1", "r2", "r3", "r4", "r5"}};
}

using testing_support::attempt;

class JournalTest : public ::testing::Test {
 protected:
  std::unique_ptr<Journal> open(const JournalIdentity &id = identity(), SqliteJournalOptions o = {}) {
    return open_journal_for_issue(path_, id, o, why_);
  }
  std::vector<Attempt> rows(Journal &j) {
    std::vector<Attempt> out;
    JournalError e;
    EXPECT_TRUE(j.attempts(out, e)) << e.why;
    return out;
  }
  testing_support::TempDir dir_;
  std::string path_ = dir_.file("records.journal");
  std::string why_;
};

// Claims and their endings survive closing; the running number goes on
// from where it was, and a card claimed again for a record keeps the
// serial it is given.
TEST_F(JournalTest, KeepsEveryAttemptAcrossOpens) {
  SqliteJournalOptions o;
  o.serial_start = 1000;
  {
    auto j = open(identity(), o);
    ASSERT_TRUE(j) << why_;
    JournalError e;
    Attempt a = attempt("r1"), b = attempt("r2", "/dev/b");
    ASSERT_TRUE(j->claim(a, e)) << e.why;
    ASSERT_TRUE(j->claim(b, e)) << e.why;
    EXPECT_EQ(a.serial, 1000);
    EXPECT_EQ(b.serial, 1001);
    ASSERT_TRUE(j->settle(a.id, Outcome::kWritten, -1, 0, "", e));
    ASSERT_TRUE(j->settle(a.id, Outcome::kIssued, -1, 0, "", e));
    ASSERT_TRUE(j->settle(b.id, Outcome::kFailed, 3, -144, "address out of range", e));
    EXPECT_FALSE(j->settle(999, Outcome::kIssued, -1, 0, "", e));
  }
  auto j = open();
  ASSERT_TRUE(j) << why_;
  JournalError e;
  Attempt again = attempt("r2");
  again.serial = 1001;  // the same card, written again
  ASSERT_TRUE(j->claim(again, e)) << e.why;
  Attempt c = attempt("r3");
  ASSERT_TRUE(j->claim(c, e)) << e.why;
  EXPECT_EQ(c.serial, 1002);

  // A claim taken back is gone; one that went further cannot be.
  Attempt ahead = attempt("r4");
  ASSERT_TRUE(j->settle_and_claim(c.id, Outcome::kWritten, ahead, e)) << e.why;
  EXPECT_EQ(ahead.serial, 1003);
  ASSERT_TRUE(j->release(ahead.id, e)) << e.why;
  EXPECT_FALSE(j->release(c.id, e));

  const std::vector<Attempt> r = rows(*j);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].key, "r1");
  EXPECT_EQ(r[0].outcome, Outcome::kIssued);
  EXPECT_FALSE(r[0].ended.empty());
  EXPECT_EQ(r[0].plan, (std::vector<uint8_t>{1, 2, 3, 0, 0xff}));
  EXPECT_EQ(r[0].reader_snr, "0102030405060708");
  EXPECT_EQ(r[1].device, "/dev/b");
  EXPECT_EQ(r[1].outcome, Outcome::kFailed);
  EXPECT_EQ(r[1].statement, 3);
  EXPECT_EQ(r[1].code, -144);
  EXPECT_EQ(r[1].note, "address out of range");
  EXPECT_EQ(r[2].outcome, Outcome::kClaimed);
  EXPECT_TRUE(r[2].ended.empty());
  EXPECT_EQ(r[3].outcome, Outcome::kWritten);
  EXPECT_TRUE(r[3].ended.empty());

  // Each record in the state of its last attempt; they add up to the records.
  const Summary s = summarise(j->identity(), r);
  EXPECT_EQ(s.count(RecordState::kIssued), 1u);
  EXPECT_EQ(s.count(RecordState::kDoubt), 2u);  // r2 and r3 in flight
  EXPECT_EQ(s.count(RecordState::kFailed), 0u);
  EXPECT_EQ(s.count(RecordState::kPending), 2u);
  EXPECT_EQ(s.records[1].attempts, 2u);
}

// A journal is used only with the template and the record set it was made
// for, only as the regular file it is, and by one run at a time.
TEST_F(JournalTest, RefusesWhatIsNotItsOwn) {
  ASSERT_TRUE(open()) << why_;
  JournalIdentity other_keys = identity(), edited_key = identity();
  other_keys.keys.pop_back();
  edited_key.keys[1] = "r2b";
  dir_.write("empty", "");
  dir_.write("text", "not a database at all, but long enough to be read as one......................");
  ASSERT_EQ(::symlink(path_.c_str(), dir_.file("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  struct Row {
    std::string path;
    JournalIdentity id;
    std::string says;
  } rows[] = {
      {path_, identity("xx"), "belongs to another template"},
      {path_, identity("aa", "yy"), "belongs to another record set"},
      {path_, other_keys, "belongs to another record set (the same SHA-256, but it holds 5 keys, this one 4)"},
      {path_, edited_key, "belongs to another record set (the same SHA-256, but its record 2 has the key \"r2\", "
                          "this one \"r2b\")"},
      {dir_.file("empty"), identity(), "is empty: not a ktic journal"},
      {dir_.file("text"), identity(), "not a ktic journal"},
      {dir_.file("link"), identity(), "not a regular file"},
      {dir_.file("fifo"), identity(), "not a regular file"},
      {dir_.path(), identity(), "not a regular file"},
  };
  for (const Row &r : rows) {
    std::string why;
    EXPECT_FALSE(open_journal_for_issue(r.path, r.id, {}, why)) << r.path;
    EXPECT_NE(why.find(r.says), std::string::npos) << r.path << ": " << why;
  }
  // Reading only: the same refusals of files that are not journals.
  for (const char *name : {"empty", "text", "link", "fifo"}) {
    std::string why;
    EXPECT_FALSE(open_journal_to_read(dir_.file(name), why)) << name;
    EXPECT_FALSE(why.empty());
  }
  // Another SQLite database is not a journal either.
  {
    const std::string db = dir_.file("other.db");
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    std::string why;
    EXPECT_FALSE(open_journal_to_read(db, why));
    EXPECT_NE(why.find("not a ktic journal"), std::string::npos) << why;
  }

  auto held = open();
  ASSERT_TRUE(held) << why_;
  EXPECT_FALSE(open());
  EXPECT_NE(why_.find("in use by another issue run"), std::string::npos) << why_;
  std::string why;
  auto reader = open_journal_to_read(path_, why);  // reading while a run holds it is fine
  ASSERT_TRUE(reader) << why;
  EXPECT_EQ(reader->identity().size(), 5u);
  held.reset();
  EXPECT_TRUE(open()) << why_;
}

// A run killed while it makes a new journal leaves either none or a whole
// one, never a file the next run refuses. A large record set makes the
// making long enough to be killed at several points inside it.
TEST_F(JournalTest, KilledWhileItIsMadeLeavesNoHalfJournal) {
  JournalIdentity big = identity();
  big.keys.clear();
  for (int i = 0; i < 40000; ++i) big.keys.push_back("record-key-" + std::to_string(i));
  // The child closes the journal before it exits: a leak checker (the
  // README's Valgrind loop) would otherwise count SQLite's memory against it.
  const auto make = [&] {
    std::string why;
    const bool made = open_journal_for_issue(path_, big, {}, why) != nullptr;
    _exit(made ? 0 : 1);
  };
  // How long an unhindered making takes.
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) make();
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  for (int tenth = 1; tenth <= 9; ++tenth) {
    std::filesystem::remove(path_);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) make();
    std::this_thread::sleep_for(took * tenth / 10);
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    auto j = open(big);
    EXPECT_TRUE(j) << "killed at " << tenth << "/10 of the making: " << why_;
    if (j) {
      EXPECT_EQ(j->identity().size(), big.keys.size());
    }
  }
  // What the killed makings left beside it is gone once a run opens it.
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(dir_.path())) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, std::vector<std::string>{"records.journal"});
}

// A journal that cannot grow refuses the claim and says it is full; what it
// held before is all still there.
TEST_F(JournalTest, AFullDiskRefusesTheClaimAndLosesNothing) {
  SqliteJournalOptions o;
  o.max_pages = 12;
  long long claimed = 0;
  {
    auto j = open(identity(), o);
    ASSERT_TRUE(j) << why_;
    JournalError e;
    for (int i = 0; i < 1000; ++i) {
      Attempt a = attempt("r" + std::to_string(1 + i % 5));
      a.plan.assign(700, uint8_t(i));
      if (!j->claim(a, e)) break;
      ASSERT_TRUE(j->settle(a.id, Outcome::kIssued, -1, 0, "", e)) << e.why;
      ++claimed;
    }
    ASSERT_LT(claimed, 1000);
    EXPECT_TRUE(e.full) << e.why;
    EXPECT_NE(e.why.find("cannot be written"), std::string::npos) << e.why;
  }
  auto j = open();
  ASSERT_TRUE(j) << why_;
  const std::vector<Attempt> r = rows(*j);
  ASSERT_EQ(static_cast<long long>(r.size()), claimed);
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].outcome, Outcome::kIssued);
    EXPECT_EQ(r[i].plan, std::vector<uint8_t>(700, uint8_t(i)));
    EXPECT_EQ(r[i].serial, static_cast<long long>(i + 1));
  }
}

}  // namespace

namespace {

// What a careless cleanup does to a journal while a run holds it: its files
// removed, or the journal replaced by another file. The run notices at its
// next durable step, puts the journal back from its open connection (at its
// path when that is free, else beside it) and says so; nothing claimed
// before or after is lost, and the file put back is a journal a later run
// opens.
TEST_F(JournalTest, AJournalRemovedOrReplacedDuringARunIsPutBack) {
  struct Case {
    const char *what;
    std::vector<const char *> removed;  // suffixes of the path
    bool replaced;                      // another file put at the path
    const char *said;
    const char *put_at;                 // suffix of the path where the journal is found after
  };
  const Case cases[] = {
      {"the database file", {""}, false, "was removed during the run; put back at", ""},
      {"all three files", {"", "-wal", "-shm"}, false, "was removed during the run; put back at", ""},
      {"the log only", {"-wal"}, false, "log files of the journal", ""},
      {"replaced", {"", "-wal", "-shm"}, true, "was replaced by another file during the run", ".recovered"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const std::string path = dir.file("records.journal");
    {
      auto j = open_journal_for_issue(path, identity(), {}, why_);
      ASSERT_TRUE(j) << why_;
      JournalError e;
      Attempt first = attempt("r1"), second = attempt("r2");
      ASSERT_TRUE(j->claim(first, e)) << e.why;
      ASSERT_TRUE(j->settle(first.id, Outcome::kWritten, -1, 0, "", e)) << e.why;
      EXPECT_EQ(j->displaced(), "");
      for (const char *suffix : c.removed) std::filesystem::remove(path + suffix);
      if (c.replaced) std::ofstream(path) << "not a journal\n";
      // The next durable step finds it out and puts the journal back.
      ASSERT_TRUE(j->claim(second, e)) << e.why;
      const std::string said = j->displaced();
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_NE(said.find(path + c.put_at), std::string::npos) << said;
      // Steps after it go to the journal put back.
      ASSERT_TRUE(j->settle(first.id, Outcome::kIssued, -1, 0, "", e)) << e.why;
      ASSERT_TRUE(j->settle(second.id, Outcome::kWritten, -1, 0, "", e)) << e.why;
    }
    if (c.replaced) {
      std::ifstream in(path);
      std::string line;
      std::getline(in, line);
      EXPECT_EQ(line, "not a journal");  // the other file is left as it is
    }
    auto back = open_journal_for_issue(path + c.put_at, identity(), {}, why_);
    ASSERT_TRUE(back) << why_;
    const std::vector<Attempt> kept = rows(*back);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].outcome, Outcome::kIssued);
    EXPECT_EQ(kept[1].outcome, Outcome::kWritten);
    EXPECT_EQ(kept[1].serial, kept[0].serial + 1);
  }
}


// A run in a child process: it holds the journal with r1 claimed and
// written, and once the parent has done what it does to the files, either
// is killed where it stands or goes on with then (then's result is its exit
// status).
class ChildRun {
 public:
  ChildRun(const std::string &path, const std::function<int(Journal &)> &then) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      std::string why;
      auto j = open_journal_for_issue(path, identity(), {}, why);
      JournalError e;
      Attempt a = attempt("r1");
      char c = j && j->claim(a, e) && j->settle(a.id, Outcome::kWritten, -1, 0, "", e) ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
      const int status = then(*j);
      j.reset();
      _exit(status);
    }
    char c = 0;
    ok_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    go_ = go[1];
    for (int fd : {ready[0], ready[1], go[0]}) close(fd);
  }
  ~ChildRun() { close(go_); }
  bool holding() const { return ok_; }
  // The child goes on; its exit status.
  int go_on() {
    int st = 0;
    if (write(go_, "g", 1) != 1 || waitpid(pid_, &st, 0) != pid_) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  void kill_now() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool ok_ = false;
};

void remove_journal_files(const std::string &path) {
  for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// A cleanup removes the journal while a run holds it, and the run is killed
// before its next durable step could put it back: the next run finds the
// journal under the name the run held it by as well, and puts it back,
// with what was only in its log.
TEST_F(JournalTest, AJournalRemovedThenItsRunKilledIsPutBackByTheNextRun) {
  ChildRun child(path_, [](Journal &) { return 0; });
  ASSERT_TRUE(child.holding());
  remove_journal_files(path_);
  child.kill_now();

  SqliteJournalOptions o;
  std::string told;
  o.tell = [&](const std::string &m) { told = m; };
  auto j = open(identity(), o);
  ASSERT_TRUE(j) << why_;
  EXPECT_NE(told.find("was missing: put back from " + path_ + ".held"), std::string::npos) << told;
  const std::vector<Attempt> kept = rows(*j);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].outcome, Outcome::kWritten);
}

// The journal removed when the disk is full: no copy of it can be made, so
// its own files are linked back under their names; what it held is there
// for the next run.
TEST_F(JournalTest, AJournalRemovedOnAFullDiskIsLinkedBack) {
  const std::string path = path_;
  ChildRun child(path_, [path](Journal &j) {
    // No file of this process may grow any more: a full disk.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit none{1, 1};
    setrlimit(RLIMIT_FSIZE, &none);
    JournalError e;
    Attempt b = attempt("r2");
    j.claim(b, e);  // refused (the disk is full); the journal is looked at all the same
    return j.displaced().find("its own files are linked back at " + path) != std::string::npos ? 0 : 3;
  });
  ASSERT_TRUE(child.holding());
  remove_journal_files(path_);
  EXPECT_EQ(child.go_on(), 0);
  auto j = open();
  ASSERT_TRUE(j) << why_;
  const std::vector<Attempt> kept = rows(*j);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].outcome, Outcome::kWritten);
}

}  // namespace
