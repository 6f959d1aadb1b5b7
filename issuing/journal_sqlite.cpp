#include "issuing/journal_sqlite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/files.h"
#include "common/printable.h"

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

class Statement {
 public:
  Statement(sqlite3 *db, const char *sql) : own_(true) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  // A statement kept prepared for the connection's life (null: rc says
  // why it could not be): made ready for its next use when this goes.
  Statement(sqlite3_stmt *kept, int rc) : st_(kept), rc_(kept ? SQLITE_OK : rc), own_(false) {}
  ~Statement() {
    if (own_) {
      sqlite3_finalize(st_);
    } else if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  Statement &bind(int i, long long v) { return keep(sqlite3_bind_int64(st_, i, v)); }
  Statement &bind(int i, std::string_view v) {
    return keep(sqlite3_bind_text(st_, i, v.data(), int(v.size()), SQLITE_TRANSIENT));
  }
  void reset() { sqlite3_reset(st_); }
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
  int type(int c) const { return sqlite3_column_type(st_, c); }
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
  bool own_;
};

// A file the journal is made of (the database, its log, its index), as the
// run holds it open: whether the name still leads to it.
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile() { drop(); }
  HeldFile(const HeldFile &) = delete;
  HeldFile &operator=(const HeldFile &) = delete;

  // Holds the file now at path (nothing when there is none yet).
  void hold(const std::string &path) {
    drop();
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  void adopt(int fd) {
    drop();
    fd_ = fd;
  }
  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // True while path names the file held (or nothing is held yet).
  bool in_place(const std::string &path) const {
    if (fd_ < 0) return true;
    struct stat mine, there;
    if (::fstat(fd_, &mine) != 0 || mine.st_nlink == 0) return false;
    return ::lstat(path.c_str(), &there) == 0 && there.st_dev == mine.st_dev && there.st_ino == mine.st_ino;
  }
  // Whether path names this very file.
  bool is(const std::string &path) const {
    struct stat mine, there;
    return fd_ >= 0 && ::fstat(fd_, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 &&
           there.st_dev == mine.st_dev && there.st_ino == mine.st_ino;
  }
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A journal being made is built beside path under a name no file has
// (base::create_beside: path, ".tmp", the process and a count), owner-only:
// a journal names the records issued.
constexpr mode_t kMakingMode = 0600;

// Whether name (in the journal's folder) is such a making of the journal
// whose last part is stem, or one named as earlier versions named them
// (stem ".new-" and six characters).
bool is_making_of(const std::string &name, const std::string &stem) {
  const std::string earlier = stem + ".new-";
  if (name.size() == earlier.size() + 6 && name.compare(0, earlier.size(), earlier) == 0) return true;
  const std::string head = stem + ".tmp";
  if (name.compare(0, head.size(), head) != 0) return false;
  const std::string rest = name.substr(head.size());
  const size_t dash = rest.find('-');
  const auto digits = [](const std::string &t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
  };
  return dash != std::string::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

// Why a new name could not be made to last: the file is in place, but its
// folder could not be flushed, so a power loss may take the name away.
std::string folder_not_flushed(const std::string &path, int e) {
  return "the folder of " + path + " cannot be flushed to the disk (" + std::strerror(e) + ")";
}

// The log and index files SQLite keeps beside a database in WAL mode.
constexpr const char *kWalSuffix = "-wal";
constexpr const char *kShmSuffix = "-shm";

// While a run holds the journal, its database and log have a second name,
// PATH.held and PATH.held-wal: a cleanup that removes the journal and a
// stop before the run could put it back leave them for the next run, which
// puts them back at PATH first. A run that ends removes them.
constexpr const char *kHeldSuffix = ".held";

// Makes to a second name of the file from names (replacing what to named);
// nothing when from is not there.
void name_again(const std::string &from, const std::string &to) {
  struct stat a, b;
  if (::lstat(from.c_str(), &a) != 0) return;
  if (::lstat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return;
  const std::string temp = to + ".new";
  ::unlink(temp.c_str());
  if (::link(from.c_str(), temp.c_str()) == 0 && ::rename(temp.c_str(), to.c_str()) != 0) ::unlink(temp.c_str());
}

class SqliteJournal : public Journal {
 public:
  SqliteJournal(std::string path, sqlite3 *db, int lock_fd) : path_(std::move(path)), db_(db) {
    if (lock_fd >= 0) file_.adopt(lock_fd);
  }
  ~SqliteJournal() override {
    // A run that ends leaves no second names (closing the descriptor then
    // ends its hold on the file) unless the journal is not at its path:
    // then they are all that is left of it, for the next run to put back.
    const bool in_place = file_.in_place(path_);
    forget_statements();
    sqlite3_close_v2(db_);
    if (for_run_ && in_place) drop_second_names(path_);
  }

  const JournalIdentity &identity() const override { return id_; }

  // Every step but the issued mark is durable when it returns: the
  // commit goes to the log, then the log is synced (durable()), one sync
  // for all the readers whose steps fall in the same moment.
  bool claim(Attempt &a, JournalError &e) override {
    return step(e, [&] {
      if (!begin(e)) return false;
      if (!insert(a, e)) return rollback(e);
      return commit(e);
    });
  }

  bool settle(long long id, Outcome o, long long statement, long long code, const std::string &note,
              JournalError &e) override {
    // Issued follows written, which is on the disk already: should the
    // mark be lost, the next run finds the card written and gone and counts
    // it issued all the same. It goes to the log without waiting for a sync
    // (the next synced commit carries it), which saves a sync per card.
    return step(e, [&] { return update(id, o, statement, code, note, e); }, o != Outcome::kIssued);
  }

  bool decide(long long id, Outcome o, const std::string &note, JournalError &e) override {
    return step(e, [&] { return update(id, o, -1, 0, note, e, true); });
  }

  bool close(long long id, JournalError &e) override {
    return step(e, [&] {
      Statement up = kept("UPDATE attempts SET ended=? WHERE id=?");
      up.bind(1, utc_now()).bind(2, id);
      if (int rc = up.step(); rc != SQLITE_DONE) return fail(e, rc);
      if (sqlite3_changes(db_) != 1) return fail(e, "the journal has no attempt " + std::to_string(id));
      return true;
    });
  }

  bool settle_and_claim(long long id, Outcome o, Attempt &next, JournalError &e) override {
    return step(e, [&] {
      if (!begin(e)) return false;
      if (!update(id, o, -1, 0, "", e) || !insert(next, e)) return rollback(e);
      return commit(e);
    });
  }

  bool release(long long id, JournalError &e) override {
    return step(e, [&] {
      Statement del = kept("DELETE FROM attempts WHERE id=? AND outcome='claimed'");
      del.bind(1, id);
      if (int rc = del.step(); rc != SQLITE_DONE) return fail(e, rc);
      if (sqlite3_changes(db_) != 1)
        return fail(e, "the journal has no claim " + std::to_string(id) + " to take back");
      return true;
    });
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
      attempt_at(q, 0, a);
      out.push_back(std::move(a));
    }
    return rc == SQLITE_DONE || fail(e, rc);
  }

  // The queries a journal of a million records is read with: one pass
  // each, a row at a time. A record's last attempt is found through the
  // index of attempts by key (which holds their ids).
  bool each_record(const RecordVisitor &f, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    Statement q(db_,
                "SELECT r.pos, r.key, g.n, a.id, a.record_key, a.device, a.reader_snr, a.serial, a.started, a.ended,"
                " a.outcome, a.statement, a.code, a.note, a.written_sha256,"
                " CASE WHEN a.ended IS NULL THEN a.plan END"
                " FROM records r"
                " LEFT JOIN (SELECT record_key, max(id) AS last, count(*) AS n FROM attempts GROUP BY record_key) g"
                " ON g.record_key = r.key LEFT JOIN attempts a ON a.id = g.last ORDER BY r.pos");
    int rc;
    Attempt a;
    while ((rc = q.step()) == SQLITE_ROW) {
      const bool tried = !q.null(3);
      if (tried) attempt_at(q, 3, a);
      f(size_t(q.integer(0)), q.text(1), tried ? &a : nullptr, tried ? size_t(q.integer(2)) : 0);
    }
    return rc == SQLITE_DONE || fail(e, rc);
  }

  bool each_attempt(const AttemptVisitor &f, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    Statement q(db_,
                "SELECT a.id, a.record_key, a.device, a.reader_snr, a.serial, a.started, a.ended, a.outcome,"
                " a.statement, a.code, a.note, a.written_sha256, NULL, r.pos IS NULL, t.outcome, t.ended"
                " FROM attempts a LEFT JOIN records r ON r.key = a.record_key LEFT JOIN attempts t"
                " ON t.id = (SELECT max(id) FROM attempts x WHERE x.record_key = a.record_key) ORDER BY a.id");
    int rc;
    Attempt a, last;
    while ((rc = q.step()) == SQLITE_ROW) {
      attempt_at(q, 0, a);
      last.key = a.key;
      if (!outcome_from_name(q.text(14), last.outcome)) last.outcome = Outcome::kDoubt;
      last.ended = q.text(15);
      f(a, last, q.integer(13) != 0);
    }
    return rc == SQLITE_DONE || fail(e, rc);
  }

  // One query: the records tried by their last attempt's outcome and
  // whether it is open (each attempt that no later one of its record
  // follows, through the index by key); then the records, the attempts,
  // and those the record set lacks. The rest of the records are pending.
  bool counts(JournalCounts &out, const Liveness &live, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    Statement q(db_,
                "SELECT a.outcome, a.ended IS NULL, count(*), 0, 0 FROM attempts a"
                " WHERE NOT EXISTS (SELECT 1 FROM attempts x WHERE x.record_key = a.record_key AND x.id > a.id)"
                " AND a.record_key IN (SELECT key FROM records) GROUP BY 1, 2"
                " UNION ALL SELECT NULL, 0, (SELECT count(*) FROM records), (SELECT count(*) FROM attempts),"
                " (SELECT count(*) FROM attempts WHERE record_key NOT IN (SELECT key FROM records))");
    out = JournalCounts{};
    for (RecordState st : kRecordStates) out.counts[st] = 0;
    int rc;
    Attempt last;
    size_t tried = 0;
    while ((rc = q.step()) == SQLITE_ROW) {
      const size_t n = size_t(q.integer(2));
      if (q.null(0)) {
        out.records = n;
        out.attempts = size_t(q.integer(3));
        out.stray = size_t(q.integer(4));
        continue;
      }
      if (!outcome_from_name(q.text(0), last.outcome)) last.outcome = Outcome::kDoubt;
      last.ended = q.integer(1) ? "" : "ended";
      out.counts[state_of(&last, live)] += n;
      tried += n;
    }
    out.counts[RecordState::kPending] = out.records - std::min(tried, out.records);
    return rc == SQLITE_DONE || fail(e, rc);
  }

  bool each_untried(const std::function<void(size_t pos, const std::string &key)> &f, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    Statement q(db_,
                "SELECT pos, key FROM records r WHERE NOT EXISTS (SELECT 1 FROM attempts a WHERE a.record_key = r.key)"
                " ORDER BY pos");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) f(size_t(q.integer(0)), q.text(1));
    return rc == SQLITE_DONE || fail(e, rc);
  }

  bool unused_serials(long long next, std::set<long long> &free, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    // Each number in use with the next one in use; only the gaps are kept.
    Statement q(db_,
                "SELECT serial, after FROM (SELECT serial, lead(serial) OVER (ORDER BY serial) AS after"
                " FROM (SELECT DISTINCT serial FROM attempts)) WHERE after IS NULL OR after > serial + 1");
    free.clear();
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      const long long end = q.null(1) ? next : std::min(next, q.integer(1));
      for (long long n = q.integer(0) + 1; n < end; ++n) free.insert(n);
    }
    return rc == SQLITE_DONE || fail(e, rc);
  }

  bool position_of(const std::string &key, size_t &pos, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    e = JournalError{};
    Statement q = kept("SELECT pos FROM records WHERE key=?");
    q.bind(1, key);
    const int rc = q.step();
    if (rc == SQLITE_ROW) return pos = size_t(q.integer(0)), true;
    return rc == SQLITE_DONE ? false : fail(e, rc);
  }

  bool next_serial(long long &serial, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    Statement q = kept("SELECT value FROM meta WHERE name='next_serial'");
    const int rc = q.step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? fail(e, "the journal has no running number") : fail(e, rc);
    serial = q.integer(0);
    return true;
  }

  bool liveness(Liveness &live, JournalError &) override {
    // An issue run's own journal: no other run can hold it, and the run
    // counts itself out. Another process's: every open attempt is held
    // while a run holds the file.
    bool held = false;
    if (!for_run_) {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
      }
    }
    live = [held](const Attempt &) { return held; };
    return true;
  }

  std::string displaced() override {
    std::lock_guard<std::mutex> l(mu_);
    if (for_run_) look_after();
    return moved_;
  }

  // For an issue run: the journal's files are watched from now on, and
  // put back should they be removed or replaced.
  void watch(long long max_pages) {
    for_run_ = true;
    max_pages_ = max_pages;
    hold_logs();
  }

  static void drop_second_names(const std::string &path) {
    ::unlink((path + kHeldSuffix).c_str());
    ::unlink((path + kHeldSuffix + kWalSuffix).c_str());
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
    // The keys are read only when asked for, by position: a journal of a
    // million records is summed up without them.
    Statement count(db_, "SELECT count(*) FROM records");
    if (count.step() != SQLITE_ROW) return "cannot read the journal " + path_ + ": " + sqlite3_errmsg(db_);
    id_.key_count = size_t(count.integer(0));
    id_.key_at = [this](size_t i) -> std::string_view {
      std::lock_guard<std::mutex> l(keys_mu_);
      if (keys_.empty()) {
        Statement keys(db_, "SELECT key FROM records ORDER BY pos");
        while (keys.step() == SQLITE_ROW) keys_.push_back(keys.text(0));
      }
      return keys_.at(i);
    };
    return "";
  }

  // How the journal's keys differ from those of id, in order, read a row
  // at a time; "" when they do not.
  std::string key_difference(const JournalIdentity &id) {
    Statement keys(db_, "SELECT key FROM records ORDER BY pos");
    size_t i = 0;
    for (; keys.step() == SQLITE_ROW; ++i) {
      const std::string k = keys.text(0);
      if (i >= id.size()) break;
      if (id.key(i) != k) return issuing::key_difference(i, k, id.key(i));
    }
    if (i != id.size() || i < id_.key_count) return key_count_difference(id_.key_count, id.size());
    return "";
  }

  // The run's identity is the one it was opened with (its keys where the
  // run holds them).
  void take_identity(const JournalIdentity &id) { id_ = id; }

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
    {
      Statement ins(db_, "INSERT INTO records VALUES(?,?)");
      for (size_t pos = 0; pos < id.size(); ++pos) {
        ins.bind(1, static_cast<long long>(pos)).bind(2, id.key(pos));
        if (int rc = ins.step(); rc != SQLITE_DONE) return rollback(e, rc), "cannot make the journal: " + e.why;
        ins.reset();
      }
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
      Statement q = kept("SELECT value FROM meta WHERE name='next_serial'");
      if (q.step() != SQLITE_ROW) return fail(e, "the journal has no running number");
      next = q.integer(0);
    }
    if (a.serial < 0) a.serial = next;
    a.started = utc_now();
    a.ended.clear();
    a.outcome = Outcome::kClaimed;
    Statement ins = kept(
        "INSERT INTO attempts(record_key, device, reader_snr, serial, started, outcome, written_sha256, plan)"
        " VALUES(?,?,?,?,?,?,?,?)");
    ins.bind(1, a.key).bind(2, a.device).bind(3, a.reader_snr).bind(4, a.serial).bind(5, a.started);
    ins.bind(6, std::string(outcome_name(a.outcome))).bind(7, a.written_sha256).bind_blob(8, a.plan);
    if (int rc = ins.step(); rc != SQLITE_DONE) return fail(e, rc);
    a.id = sqlite3_last_insert_rowid(db_);
    if (a.serial >= next) {
      Statement up = kept("UPDATE meta SET value=? WHERE name='next_serial'");
      up.bind(1, a.serial + 1);
      if (int rc = up.step(); rc != SQLITE_DONE) return fail(e, rc);
    }
    return true;
  }

  bool update(long long id, Outcome o, long long statement, long long code, const std::string &note,
              JournalError &e, bool open = false) {
    Statement up = kept("UPDATE attempts SET outcome=?, ended=?, statement=?, code=?, note=? WHERE id=?");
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

  // A durable step was taken (or tried): the journal's files are looked at.
  bool looked_after(bool ok) {
    if (for_run_) look_after();
    return ok;
  }

  // Takes a step (work, under the lock) and, when it is to be durable,
  // syncs the log before saying it is done; then the files are looked at.
  template <class Work>
  bool step(JournalError &e, Work work, bool sync = true) {
    bool ok;
    {
      std::lock_guard<std::mutex> l(mu_);
      ok = work();
      if (ok) ++committed_;
      if (!ok || !sync || !for_run_) return looked_after(ok);
    }
    ok = durable(e);
    std::lock_guard<std::mutex> l(mu_);
    return looked_after(ok);
  }

  // Makes every commit so far durable: one sync of the log covers every
  // commit made before it began, so the readers whose steps fall in the
  // same moment share it (group commit), each waiting here for the sync
  // that covers its own. A run's commits go to the log unsynced
  // (synchronous=NORMAL); SQLite syncs the log itself before each
  // checkpoint, so the log never loses a synced commit.
  bool durable(JournalError &e) {
    const long long mine = committed_;
    std::lock_guard<std::mutex> g(sync_mu_);
    if (synced_ >= mine) return true;
    long long upto;
    int fd;
    bool fresh;
    std::string path;
    {
      std::lock_guard<std::mutex> l(mu_);
      hold_logs();
      path = path_;
      upto = committed_;
      fd = wal_.held() ? ::dup(wal_.fd()) : -1;
      fresh = !wal_synced_;
      wal_synced_ = true;
    }
    if (fd < 0) return fail(e, "the journal's log " + path + kWalSuffix + " cannot be held to sync it");
    int rc = ::fdatasync(fd);
    const int err = errno;
    ::close(fd);
    // A log made during the run is on the disk only once its folder is.
    if (rc == 0 && fresh) rc = base::sync_folder(path);
    if (rc != 0) {
      std::lock_guard<std::mutex> l(mu_);
      wal_synced_ = false;
      e.full = true;
      e.lost = false;
      e.why = "the journal " + path + " cannot be written to the disk: " + std::strerror(rc < 0 ? err : rc);
      return false;
    }
    synced_ = upto;
    return true;
  }

  // A statement prepared once for the connection's life.
  Statement kept(const char *sql) {
    auto it = kept_.find(sql);
    if (it == kept_.end()) {
      sqlite3_stmt *st = nullptr;
      const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
      if (rc != SQLITE_OK) return Statement(nullptr, rc);
      it = kept_.emplace(sql, st).first;
    }
    return Statement(it->second, SQLITE_OK);
  }
  void forget_statements() {
    for (auto &[sql, st] : kept_) sqlite3_finalize(st);
    kept_.clear();
  }

  bool begin(JournalError &e) {
    Statement b = kept("BEGIN IMMEDIATE");
    const int rc = b.step();
    return rc == SQLITE_DONE || fail(e, rc);
  }

  // An attempt from the columns of q from first on: id, key, device,
  // reader_snr, serial, started, ended, outcome, statement, code, note,
  // written_sha256, plan.
  static void attempt_at(const Statement &q, int first, Attempt &a) {
    a.id = q.integer(first);
    a.key = q.text(first + 1);
    a.device = q.text(first + 2);
    a.reader_snr = q.text(first + 3);
    a.serial = q.integer(first + 4);
    a.started = q.text(first + 5);
    a.ended = q.text(first + 6);
    if (!outcome_from_name(q.text(first + 7), a.outcome)) a.outcome = Outcome::kDoubt;
    a.statement = q.null(first + 8) ? -1 : q.integer(first + 8);
    a.code = q.integer(first + 9);
    a.note = q.text(first + 10);
    a.written_sha256 = q.text(first + 11);
    a.plan = q.blob(first + 12);
  }

  void hold_logs() {
    if (!wal_.held()) {
      wal_.hold(path_ + kWalSuffix);
      if (for_run_) name_again(path_ + kWalSuffix, path_ + kHeldSuffix + kWalSuffix);
    }
    if (!shm_.held()) shm_.hold(path_ + kShmSuffix);
    if (for_run_ && !named_) {
      name_again(path_, path_ + kHeldSuffix);
      named_ = true;
    }
  }

  // Whether the names still lead to the files the run writes; when one was
  // removed or replaced, the journal is put back from the open connection,
  // so that the cards this run issued are not issued again by the next.
  void look_after() {
    if (!db_) return;
    hold_logs();
    const bool db_here = file_.in_place(path_);
    if (db_here && wal_.in_place(path_ + kWalSuffix) && shm_.in_place(path_ + kShmSuffix)) return;
    struct stat st;
    const std::string was = path_;
    const std::string what = db_here ? "the log files of the journal " + was + " were removed during the run"
                             : ::lstat(was.c_str(), &st) == 0
                                 ? "the journal " + was + " was replaced by another file during the run"
                                 : "the journal " + was + " was removed during the run";
    std::string why;
    const std::string placed = put_back(why);
    if (!why.empty() && !placed.empty()) why = " (" + why + ")";
    if (placed.empty() && link_back()) {
      moved_ = what + "; its own files are linked back at " + was + " (a copy could not be made: " + why + ")";
    } else if (placed.empty()) {
      moved_ = what + ", and it cannot be put back (" + why + "); it is kept as " + was + kHeldSuffix +
               ", which the next run puts back";
    } else if (placed == was) {
      moved_ = what + "; put back at " + placed + " from the run's open connection" + why;
    } else {
      moved_ = what + "; the run's journal is put back beside it as " + placed + " (move it to " + was +
               " before the next run)" + why;
    }
  }

  // When no copy can be made (a full disk), the journal's own files go back
  // under their names from their second names, where the path is free.
  bool link_back() {
    struct stat st;
    const std::string held = path_ + kHeldSuffix;
    if (::lstat(path_.c_str(), &st) == 0 && !file_.is(path_)) return false;
    if (!file_.is(held)) return false;
    if (!file_.is(path_) && ::link(held.c_str(), path_.c_str()) != 0) return false;
    if (wal_.is(held + kWalSuffix) && !wal_.is(path_ + kWalSuffix)) {
      ::unlink((path_ + kWalSuffix).c_str());
      if (::link((held + kWalSuffix).c_str(), (path_ + kWalSuffix).c_str()) != 0) return false;
    }
    base::sync_folder(path_);
    return file_.in_place(path_);
  }

  // A name beside the journal that nothing holds: PATH.recovered, or
  // PATH.recovered-2 and on; "" when all are taken.
  std::string free_recovered_name() const {
    for (int i = 1; i <= 9; ++i) {
      const std::string p = path_ + ".recovered" + (i == 1 ? "" : "-" + std::to_string(i));
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0 && errno == ENOENT) return p;
    }
    return "";
  }

  // Copies what the open connection holds into a new file, puts that at the
  // journal's path when the path is free or still this run's file (else
  // beside it), and goes on working there. Where it went, or "" and why;
  // where it went with why set: its folder could not be flushed.
  std::string put_back(std::string &why) {
    const bool ours = file_.is(path_);
    struct stat st;
    const bool free = ::lstat(path_.c_str(), &st) != 0 && errno == ENOENT;
    std::string place = ours || free ? path_ : free_recovered_name();
    if (place.empty()) return why = "every name beside it for a recovered journal is taken", "";
    std::string temp;
    const int made = base::create_beside(place, temp, kMakingMode);
    if (made < 0) return why = std::strerror(errno), "";
    ::flock(made, LOCK_EX);  // not taken for a making left behind
    const auto give_up = [&](const std::string &w) {
      ::unlink(temp.c_str());
      ::close(made);
      why = w;
      return std::string();
    };
    if (std::string w = copy_to(temp); !w.empty()) return give_up(w);
    // Log files of a journal no longer there would be taken for the new
    // file's: they go (this run's own, or left by nobody).
    for (const char *suffix : {kWalSuffix, kShmSuffix}) ::unlink((place + suffix).c_str());
    int e = 0;
    bool in_place = false;
    if (ours) {
      e = ::rename(temp.c_str(), place.c_str()) == 0 ? 0 : errno;
      in_place = e == 0;
      if (e == 0) e = base::sync_folder(place);
    } else {
      e = base::link_into_place(temp, place, &in_place);
    }
    ::close(made);
    if (!in_place) {
      ::unlink(temp.c_str());
      return why = std::strerror(e), "";
    }
    if (std::string w = reopen(place); !w.empty()) return why = w, "";
    if (e != 0) why = folder_not_flushed(place, e);
    return place;
  }

  // The connection's database, whole, into a new SQLite file at to; "" or why not.
  std::string copy_to(const std::string &to) {
    sqlite3 *dst = nullptr;
    int rc = sqlite3_open_v2(to.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(dst, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_backup *b = sqlite3_backup_init(dst, "main", db_, "main");
      if (!b) {
        rc = sqlite3_errcode(dst);
      } else {
        rc = sqlite3_backup_step(b, -1);
        const int done = sqlite3_backup_finish(b);
        rc = rc == SQLITE_DONE ? done : rc;
      }
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(dst, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    std::string why = rc == SQLITE_OK ? "" : std::string("cannot copy it: ") + sqlite3_errstr(rc);
    // Closing folds the new file's log into it, synced.
    if (sqlite3_close(dst) != SQLITE_OK && why.empty()) why = "cannot close the copy";
    return why;
  }

  // Leaves the old files and works on the journal at place from now on;
  // "" or why not.
  std::string reopen(const std::string &place) {
    const int fd = ::open(place.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (fd >= 0) ::close(fd);
      return "cannot hold " + place;
    }
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(place.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && max_pages_ > 0)
      rc = sqlite3_exec(db, ("PRAGMA max_page_count=" + std::to_string(max_pages_)).c_str(), nullptr, nullptr,
                        nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(db);
      ::close(fd);
      return std::string("cannot open ") + place + ": " + sqlite3_errstr(rc);
    }
    sqlite3_busy_timeout(db, kBusyMs);
    // The old connection goes without removing files by name: the names
    // may lead to another journal's files now.
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    forget_statements();
    sqlite3_close_v2(db_);
    db_ = db;
    file_.adopt(fd);
    drop_second_names(path_);
    path_ = place;
    wal_.drop();
    shm_.drop();
    wal_synced_ = false;
    named_ = false;
    hold_logs();
    return "";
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
    int rc;
    {
      Statement c = kept("COMMIT");
      rc = c.step();
    }
    if (rc == SQLITE_DONE) return true;
    return rollback(e, rc);
  }

  std::mutex mu_;
  std::string path_;
  sqlite3 *db_;
  std::unordered_map<const char *, sqlite3_stmt *> kept_;  // by the text's address: each a literal
  std::atomic<long long> committed_{0};  // steps committed to the log
  std::mutex sync_mu_;                    // one sync of the log at a time
  long long synced_ = 0;                  // steps on the disk (under sync_mu_)
  bool wal_synced_ = false;               // the log held now has been synced, its folder too
  std::mutex keys_mu_;
  std::vector<std::string> keys_;         // a read journal's keys, once asked for
  HeldFile file_;       // the database file, locked for the run
  HeldFile wal_, shm_;  // its log and index, watched during a run
  bool for_run_ = false;
  bool named_ = false;  // the database has its second name
  long long max_pages_ = 0;
  std::string moved_;  // where the journal was put back, when it was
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


// Removes what runs killed while they made a journal at path left beside
// it: the files of that name no run holds locked any more, with their logs.
void remove_left_makings(const std::string &path) {
  const std::string dir = base::folder_of(path);
  const size_t slash = path.rfind('/');
  const std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
  DIR *d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> left;
  while (const dirent *e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (is_making_of(name, stem)) left.push_back(name);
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
  std::string temp;
  // Held locked while it is made, so that it is not taken for one left behind.
  const int fd = base::create_beside(path, temp, kMakingMode);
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
  } else if (bool in_place = false; const int e = base::link_into_place(temp, path, &in_place)) {
    if (in_place) why = "the journal " + path + " is made, but " + folder_not_flushed(path, e);
    else if (e == EEXIST) *raced = true;
    else why = "cannot make the journal " + path + ": " + std::strerror(e);
  }
  ::close(fd);
  return why;
}

// A run stopped while its journal's name was gone left the journal under
// its second name: it goes back to its path before anything else, so that
// the cards that run issued are not issued again. "" or why the journal
// cannot be used; told hears what was put back.
std::string put_back_second_name(const std::string &path, const std::function<void(const std::string &)> &told) {
  const std::string held = path + kHeldSuffix, held_wal = held + kWalSuffix, wal = path + kWalSuffix;
  const int fd = ::open(held.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat h{};
  const bool regular = ::fstat(fd, &h) == 0 && S_ISREG(h.st_mode);
  const bool live = regular && ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);
  if (!regular) return "";
  struct stat p{};
  const bool there = ::lstat(path.c_str(), &p) == 0;
  if (live)
    return there ? "" : "the journal " + path + " is missing while a running issue holds it (as " + held +
                            "): that run puts it back";
  if (there && p.st_dev == h.st_dev && p.st_ino == h.st_ino) {
    // The usual aftermath of a stop: the second names go.
    ::unlink(held.c_str());
    ::unlink(held_wal.c_str());
    return "";
  }
  if (there)
    return "the journal " + path + " is not the file the last run held (that one is kept as " + held +
           "): see which is right, and put it at " + path;
  if (::link(held.c_str(), path.c_str()) != 0)
    return "cannot put back the journal " + path + " from " + held + ": " + std::strerror(errno);
  // Its log goes back with it (replacing a log the database never had).
  struct stat w;
  if (::lstat(held_wal.c_str(), &w) == 0) ::rename(held_wal.c_str(), wal.c_str());
  ::unlink(held.c_str());
  base::sync_folder(path);
  if (told) told("the journal " + path + " was missing: put back from " + held + ", where the stopped run held it");
  return "";
}

}  // namespace

std::unique_ptr<Journal> open_journal_for_issue(const std::string &path, const JournalIdentity &id,
                                                const SqliteJournalOptions &options, std::string &why) {
  if (why = put_back_second_name(path, options.tell); !why.empty()) return nullptr;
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
  // A claim must reach the disk before its card is written: each durable
  // step syncs the log itself (SqliteJournal::durable), so that the steps
  // of several readers share one sync.
  if (JournalError e; !j->exec("PRAGMA synchronous=NORMAL", e)) {
    why = e.why;
    return nullptr;
  }
  const JournalIdentity &held = j->identity();
  if (held.template_sha256 != id.template_sha256) {
    why = "the journal " + path + " belongs to another template (SHA-256 " + short_sha(held.template_sha256) +
          ", this one " + short_sha(id.template_sha256) + ")";
    return nullptr;
  }
  std::string differs = held.records_sha256 != id.records_sha256 ? record_set_difference(held, id)
                                                                  : j->key_difference(id);
  if (!differs.empty()) {
    why = "the journal " + path + " belongs to another record set (" + differs + ")";
    return nullptr;
  }
  j->take_identity(id);
  if (options.max_pages > 0) {
    JournalError e;
    j->exec(("PRAGMA max_page_count=" + std::to_string(options.max_pages)).c_str(), e);
  }
  j->watch(options.max_pages);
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
