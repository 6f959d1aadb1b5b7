#include "issuing/journal_sqlite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "issuing/place_file.h"

namespace ktic::issuing {

namespace {

// "ktjn": an SQLite file of ours, told from any other database.
constexpr int kApplicationId = 0x6B746A6E;
constexpr int kSchemaVersion = 1;
constexpr int kBusyMs = 5000;

const char *const kSchema = R"(
CREATE TABLE meta(name TEXT PRIMARY KEY, value NOT NULL);
CREATE TABLE records(pos INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE);
CREATE TABLE attempts(
  id INTEGER PRIMARY KEY,
  record_key TEXT NOT NULL,
  device TEXT NOT NULL,
  reader_snr TEXT NOT NULL,
  serial INTEGER NOT NULL,
  started TEXT NOT NULL,
  ended TEXT,
  outcome TEXT NOT NULL,
  statement INTEGER,
  code INTEGER,
  note TEXT NOT NULL DEFAULT '',
  written_sha256 TEXT NOT NULL,
  plan BLOB NOT NULL);
CREATE INDEX attempts_by_key ON attempts(record_key);
)";

// A failure the disk causes (no space, a failed sync) rather than the data.
bool disk_trouble(int rc) { return (rc & 0xff) == SQLITE_FULL || (rc & 0xff) == SQLITE_IOERR; }

std::string short_sha(const std::string &hex) { return hex.substr(0, 16) + "..."; }

class Statement {
 public:
  Statement(sqlite3 *db, const char *sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  Statement &bind(int i, long long v) { return keep(sqlite3_bind_int64(st_, i, v)); }
  Statement &bind(int i, const std::string &v) {
    return keep(sqlite3_bind_text(st_, i, v.data(), int(v.size()), SQLITE_TRANSIENT));
  }
  Statement &bind_blob(int i, const std::vector<uint8_t> &v) {
    return keep(sqlite3_bind_blob(st_, i, v.empty() ? "" : static_cast<const void *>(v.data()), int(v.size()),
                                  SQLITE_TRANSIENT));
  }
  Statement &bind_null(int i) { return keep(sqlite3_bind_null(st_, i)); }
  // SQLITE_ROW, SQLITE_DONE or the error.
  int step() {
    if (rc_ != SQLITE_OK) return rc_;
    return sqlite3_step(st_);
  }
  long long integer(int c) const { return sqlite3_column_int64(st_, c); }
  bool null(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
  std::string text(int c) const {
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st_, c));
    return p ? std::string(p, size_t(sqlite3_column_bytes(st_, c))) : std::string();
  }
  std::vector<uint8_t> blob(int c) const {
    const auto *p = static_cast<const uint8_t *>(sqlite3_column_blob(st_, c));
    return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(st_, c)) : std::vector<uint8_t>();
  }

 private:
  Statement &keep(int rc) {
    if (rc_ == SQLITE_OK) rc_ = rc;
    return *this;
  }
  sqlite3_stmt *st_ = nullptr;
  int rc_ = SQLITE_OK;
};

class SqliteJournal : public Journal {
 public:
  SqliteJournal(std::string path, sqlite3 *db, int lock_fd) : path_(std::move(path)), db_(db), lock_fd_(lock_fd) {}
  ~SqliteJournal() override {
    sqlite3_close_v2(db_);
    if (lock_fd_ >= 0) ::close(lock_fd_);  // ends the hold on the file
  }

  const JournalIdentity &identity() const override { return id_; }

  bool claim(Attempt &a, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!exec("BEGIN IMMEDIATE", e)) return false;
    if (!insert(a, e)) return rollback(e);
    return commit(e);
  }

  bool settle(long long id, Outcome o, long long statement, long long code, const std::string &note,
              JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    // Issued follows written, which is on the disk already: should the
    // mark be lost, the next run finds the card written and gone and counts
    // it issued all the same. It goes to the log without waiting for a sync
    // (the next synced commit carries it), which saves a sync per card.
    const bool relaxed = o == Outcome::kIssued;
    if (relaxed) sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    struct Restore {
      sqlite3 *db;
      bool on;
      ~Restore() {
        if (on) sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
      }
    } restore{db_, relaxed};
    return update(id, o, statement, code, note, e);
  }

  bool decide(long long id, Outcome o, const std::string &note, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    return update(id, o, -1, 0, note, e, true);
  }

  bool close(long long id, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    Statement up(db_, "UPDATE attempts SET ended=? WHERE id=?");
    up.bind(1, utc_now()).bind(2, id);
    if (int rc = up.step(); rc != SQLITE_DONE) return fail(e, rc);
    if (sqlite3_changes(db_) != 1) return fail(e, "the journal has no attempt " + std::to_string(id));
    return true;
  }

  bool settle_and_claim(long long id, Outcome o, Attempt &next, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!exec("BEGIN IMMEDIATE", e)) return false;
    if (!update(id, o, -1, 0, "", e) || !insert(next, e)) return rollback(e);
    return commit(e);
  }

  bool release(long long id, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    Statement del(db_, "DELETE FROM attempts WHERE id=? AND outcome='claimed'");
    del.bind(1, id);
    if (int rc = del.step(); rc != SQLITE_DONE) return fail(e, rc);
    if (sqlite3_changes(db_) != 1) return fail(e, "the journal has no claim " + std::to_string(id) + " to take back");
    return true;
  }

  bool attempts(std::vector<Attempt> &out, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    out.clear();
    Statement q(db_,
                "SELECT id, record_key, device, reader_snr, serial, started, ended, outcome, statement, code, note,"
                " written_sha256, plan FROM attempts ORDER BY id");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      Attempt a;
      a.id = q.integer(0);
      a.key = q.text(1);
      a.device = q.text(2);
      a.reader_snr = q.text(3);
      a.serial = q.integer(4);
      a.started = q.text(5);
      a.ended = q.text(6);
      if (!outcome_from_name(q.text(7), a.outcome)) a.outcome = Outcome::kDoubt;
      a.statement = q.null(8) ? -1 : q.integer(8);
      a.code = q.integer(9);
      a.note = q.text(10);
      a.written_sha256 = q.text(11);
      a.plan = q.blob(12);
      out.push_back(std::move(a));
    }
    return rc == SQLITE_DONE || fail(e, rc);
  }

  bool next_serial(long long &serial, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    Statement q(db_, "SELECT value FROM meta WHERE name='next_serial'");
    const int rc = q.step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? fail(e, "the journal has no running number") : fail(e, rc);
    serial = q.integer(0);
    return true;
  }

  // Reads the identity and checks the file is ours; "" or why not.
  std::string load_identity() {
    Statement app(db_, "PRAGMA application_id");
    const int rc = app.step();
    if (rc == SQLITE_NOTADB) return path_ + " is not a ktic journal (not an SQLite database)";
    if (rc != SQLITE_ROW) return "cannot read the journal " + path_ + ": " + sqlite3_errmsg(db_);
    if (app.integer(0) != kApplicationId) return path_ + " is an SQLite database, but not a ktic journal";
    Statement meta(db_, "SELECT name, value FROM meta");
    std::string version;
    while (meta.step() == SQLITE_ROW) {
      const std::string name = meta.text(0);
      if (name == "template_sha256") id_.template_sha256 = meta.text(1);
      else if (name == "records_sha256") id_.records_sha256 = meta.text(1);
      else if (name == "schema") version = meta.text(1);
    }
    if (version != std::to_string(kSchemaVersion))
      return path_ + " is a ktic journal of another version (" + (version.empty() ? "none" : version) + ")";
    Statement keys(db_, "SELECT key FROM records ORDER BY pos");
    while (keys.step() == SQLITE_ROW) id_.keys.push_back(keys.text(0));
    return "";
  }

  // Makes the tables of a new journal for id; "" or why not.
  std::string create(const JournalIdentity &id, long long serial_start) {
    JournalError e;
    if (!exec("PRAGMA journal_mode=WAL", e) || !exec("BEGIN IMMEDIATE", e) || !exec(kSchema, e) ||
        !exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str(), e))
      return "cannot make the journal " + path_ + ": " + e.why;
    const std::pair<const char *, std::string> meta[] = {{"schema", std::to_string(kSchemaVersion)},
                                                         {"template_sha256", id.template_sha256},
                                                         {"records_sha256", id.records_sha256},
                                                         {"created", utc_now()}};
    for (const auto &[name, value] : meta) {
      Statement ins(db_, "INSERT INTO meta VALUES(?,?)");
      ins.bind(1, std::string(name)).bind(2, value);
      if (int rc = ins.step(); rc != SQLITE_DONE) return rollback(e, rc), "cannot make the journal: " + e.why;
    }
    Statement serial(db_, "INSERT INTO meta VALUES('next_serial',?)");
    serial.bind(1, serial_start);
    if (int rc = serial.step(); rc != SQLITE_DONE) return rollback(e, rc), "cannot make the journal: " + e.why;
    long long pos = 0;
    for (const std::string &k : id.keys) {
      Statement ins(db_, "INSERT INTO records VALUES(?,?)");
      ins.bind(1, pos++).bind(2, k);
      if (int rc = ins.step(); rc != SQLITE_DONE) return rollback(e, rc), "cannot make the journal: " + e.why;
    }
    if (!commit(e)) return "cannot make the journal " + path_ + ": " + e.why;
    id_ = id;
    return "";
  }

  bool exec(const char *sql, JournalError &e) {
    char *msg = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return true;
    sqlite3_free(msg);
    return fail(e, rc);
  }

 private:
  // A new attempt in flight, inside the caller's transaction.
  bool insert(Attempt &a, JournalError &e) {
    long long next = 0;
    {
      Statement q(db_, "SELECT value FROM meta WHERE name='next_serial'");
      if (q.step() != SQLITE_ROW) return fail(e, "the journal has no running number");
      next = q.integer(0);
    }
    if (a.serial < 0) a.serial = next;
    a.started = utc_now();
    a.ended.clear();
    a.outcome = Outcome::kClaimed;
    Statement ins(db_,
                  "INSERT INTO attempts(record_key, device, reader_snr, serial, started, outcome, written_sha256, plan)"
                  " VALUES(?,?,?,?,?,?,?,?)");
    ins.bind(1, a.key).bind(2, a.device).bind(3, a.reader_snr).bind(4, a.serial).bind(5, a.started);
    ins.bind(6, std::string(outcome_name(a.outcome))).bind(7, a.written_sha256).bind_blob(8, a.plan);
    if (int rc = ins.step(); rc != SQLITE_DONE) return fail(e, rc);
    a.id = sqlite3_last_insert_rowid(db_);
    if (a.serial >= next) {
      Statement up(db_, "UPDATE meta SET value=? WHERE name='next_serial'");
      up.bind(1, a.serial + 1);
      if (int rc = up.step(); rc != SQLITE_DONE) return fail(e, rc);
    }
    return true;
  }

  bool update(long long id, Outcome o, long long statement, long long code, const std::string &note,
              JournalError &e, bool open = false) {
    Statement up(db_, "UPDATE attempts SET outcome=?, ended=?, statement=?, code=?, note=? WHERE id=?");
    up.bind(1, std::string(outcome_name(o)));
    if (open || in_flight(o)) up.bind_null(2);
    else up.bind(2, utc_now());
    if (statement >= 0) up.bind(3, statement);
    else up.bind_null(3);
    up.bind(4, code).bind(5, note).bind(6, id);
    if (int rc = up.step(); rc != SQLITE_DONE) return fail(e, rc);
    if (sqlite3_changes(db_) != 1) return fail(e, "the journal has no attempt " + std::to_string(id));
    return true;
  }

  bool fail(JournalError &e, int rc) {
    e.full = disk_trouble(rc);
    e.why = std::string(e.full ? "the journal " + path_ + " cannot be written (no space left?): "
                               : "the journal " + path_ + ": ") +
            sqlite3_errstr(rc);
    return false;
  }
  bool fail(JournalError &e, const std::string &why) {
    e.full = false;
    e.why = why;
    return false;
  }
  template <class Why>
  bool rollback(JournalError &e, Why why) {
    fail(e, why);
    return rollback(e);
  }
  // Undoes the transaction; e already says why.
  bool rollback(JournalError &) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  bool commit(JournalError &e) {
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    return rollback(e, rc);
  }

  std::mutex mu_;
  std::string path_;
  sqlite3 *db_;
  int lock_fd_;
  JournalIdentity id_;
};

// Opens the database with the settings every use shares; null and why.
std::unique_ptr<SqliteJournal> open_db(const std::string &path, int flags, int lock_fd, std::string &why) {
  sqlite3 *db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX, nullptr);
  auto j = std::make_unique<SqliteJournal>(path, db, lock_fd);
  if (rc != SQLITE_OK) {
    why = "cannot open the journal " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyMs);
  return j;
}

// "" when path names a regular file with something in it (or nothing, when
// missing is allowed: *missing is then set), else why not.
std::string journal_file_problem(const std::string &path, bool *missing) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT && missing) return *missing = true, "";
    return "cannot use the journal " + path + ": " + std::strerror(errno);
  }
  if (!S_ISREG(st.st_mode)) return "the journal " + path + " is not a regular file";
  if (st.st_size == 0) return path + " is empty: not a ktic journal";
  return "";
}

// A journal being made is built under path + this (its X's made unique).
constexpr const char *kMakingSuffix = ".new-XXXXXX";

// Removes what runs killed while they made a journal at path left beside
// it: the files of that name no run holds locked any more, with their logs.
void remove_left_makings(const std::string &path) {
  const std::string dir = folder_of(path);
  const size_t slash = path.rfind('/');
  const std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".new-";
  const size_t unique = std::strlen(kMakingSuffix) - std::strlen(".new-");
  DIR *d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> left;
  while (const dirent *e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() == stem.size() + unique && name.compare(0, stem.size(), stem) == 0) left.push_back(name);
  }
  ::closedir(d);
  for (const std::string &name : left) {
    const std::string p = dir + "/" + name;
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      for (const char *log : {"-wal", "-shm", "-journal"}) ::unlink((p + log).c_str());
      ::unlink(p.c_str());
    }
    ::close(fd);
  }
}

// Makes a new journal for id at path, whole or not at all: it is built
// under a name of its own beside path and linked to path only once it is
// complete, so a run killed while it makes one leaves no half-made journal
// that a later run would refuse. A journal another run put at path
// meanwhile is left alone (*raced is set). "" or why not.
std::string make_journal(const std::string &path, const JournalIdentity &id, long long serial_start, bool *raced) {
  std::string temp = path + kMakingSuffix;
  // Owner-only (mkostemp's mode): a journal names the records issued. Held
  // locked while it is made, so that it is not taken for one left behind.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return "cannot make the journal " + path + ": " + std::strerror(errno);
  ::flock(fd, LOCK_EX);
  std::string why;
  {
    auto j = open_db(temp, SQLITE_OPEN_READWRITE, -1, why);
    if (j) {
      JournalError e;
      if (!j->exec("PRAGMA synchronous=FULL", e)) why = "cannot make the journal " + path + ": " + e.why;
      else why = j->create(id, serial_start);
    }
  }  // closed: its log is folded into the file, which is synced
  if (!why.empty()) {
    ::unlink(temp.c_str());
  } else if (const int e = link_into_place(temp, path); e == EEXIST) {
    *raced = true;
  } else if (e != 0) {
    why = "cannot make the journal " + path + ": " + std::strerror(e);
  }
  ::close(fd);
  return why;
}

}  // namespace

std::unique_ptr<Journal> open_journal_for_issue(const std::string &path, const JournalIdentity &id,
                                                const SqliteJournalOptions &options, std::string &why) {
  bool missing = false;
  if (why = journal_file_problem(path, &missing); !why.empty()) return nullptr;
  remove_left_makings(path);
  bool raced = false;
  if (missing) {
    if (why = make_journal(path, id, options.serial_start, &raced); !why.empty()) return nullptr;
    if (raced && (why = journal_file_problem(path, nullptr), !why.empty())) return nullptr;
  }
  // The hold on the file: a descriptor of its own, locked for the run.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot open the journal " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "the journal " + path + " is not a regular file";
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    why = "the journal " + path + " is in use by another issue run";
    return nullptr;
  }
  auto j = open_db(path, SQLITE_OPEN_READWRITE, fd, why);
  if (!j) return nullptr;
  if (why = j->load_identity(); !why.empty()) return nullptr;
  // A claim must reach the disk before its card is written.
  if (JournalError e; !j->exec("PRAGMA synchronous=FULL", e)) {
    why = e.why;
    return nullptr;
  }
  const JournalIdentity &held = j->identity();
  if (held.template_sha256 != id.template_sha256) {
    why = "the journal " + path + " belongs to another template (SHA-256 " + short_sha(held.template_sha256) +
          ", this one " + short_sha(id.template_sha256) + ")";
    return nullptr;
  }
  if (held.records_sha256 != id.records_sha256 || held.keys != id.keys) {
    why = "the journal " + path + " belongs to another record set (" + record_set_difference(held, id) + ")";
    return nullptr;
  }
  if (options.max_pages > 0) {
    JournalError e;
    j->exec(("PRAGMA max_page_count=" + std::to_string(options.max_pages)).c_str(), e);
  }
  return j;
}

std::unique_ptr<Journal> open_journal_to_read(const std::string &path, std::string &why) {
  if (why = journal_file_problem(path, nullptr); !why.empty()) return nullptr;
  auto j = open_db(path, SQLITE_OPEN_READONLY, -1, why);
  if (!j) return nullptr;
  if (why = j->load_identity(); !why.empty()) return nullptr;
  return j;
}

}  // namespace ktic::issuing
