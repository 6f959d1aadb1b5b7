/*
 * Keeps a station's step outcomes in an SQLite file until they can be written to the shared
 * database. load checks an existing file (its station, each row's batch, known step and outcome
 * names) and rebuilds kept_ from it, remembering any refusal. keep makes the file on first need
 * through create_file, which builds it under a temporary name and links it into place, then
 * appends one row per call and mirrors it in kept_. open_file leaves db_ open with WAL and full
 * sync for the object's life; clear deletes the rows once they are in the database, and count_at
 * reads another file's count without taking it.
 */
#include "issuing/outcome_spool.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files.h"

namespace ktic::issuing {

namespace {

// How long a statement waits on a file locked by another connection before failing.
constexpr int kBusyMs = 5000;

// seq gives the order outcomes are read back in; the station is stored once in spool_meta, the
// batch on every row.
constexpr const char *kSchema =
    "CREATE TABLE spool_meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE kept(seq INTEGER PRIMARY KEY AUTOINCREMENT, step TEXT NOT NULL, attempt INTEGER NOT NULL,"
    " outcome TEXT NOT NULL, statement INTEGER NOT NULL, code INTEGER NOT NULL, note TEXT NOT NULL,"
    " at TEXT NOT NULL, batch TEXT NOT NULL);";

// Used to turn a stored name back into a Step; a name not found makes the whole file unreadable.
constexpr KeptOutcome::Step kSteps[] = {KeptOutcome::Step::kSettle, KeptOutcome::Step::kDecide,
                                        KeptOutcome::Step::kClose, KeptOutcome::Step::kRelease};

bool step_from_name(const std::string &name, KeptOutcome::Step &s) {
  for (KeptOutcome::Step x : kSteps)
    if (name == step_name(x)) return s = x, true;
  return false;
}

std::string text_at(sqlite3_stmt *st, int col) {
  const unsigned char *t = sqlite3_column_text(st, col);
  // A NULL column reads as "", so a missing station row gives owner "".
  return t ? reinterpret_cast<const char *>(t) : "";
}

}  // namespace

const char *step_name(KeptOutcome::Step s) {
  switch (s) {
    case KeptOutcome::Step::kSettle: return "settle";
    case KeptOutcome::Step::kDecide: return "decide";
    case KeptOutcome::Step::kClose: return "close";
    case KeptOutcome::Step::kRelease: return "release";
  }
  // Reached only for a value outside the enum.
  return "settle";
}

OutcomeSpool::OutcomeSpool(std::string path, std::string station, std::string batch)
    : path_(std::move(path)), station_(std::move(station)), batch_(std::move(batch)) {}

OutcomeSpool::~OutcomeSpool() {
  if (db_) sqlite3_close(db_);
}

std::string OutcomeSpool::load() {
  // A store that cannot be used takes nothing more either.
  refused_ = read_file();
  if (!refused_.empty() && db_) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  return refused_;
}

std::string OutcomeSpool::read_file() {
  struct stat st;
  // lstat sees a symbolic link itself, which then fails the regular-file test.
  if (::lstat(path_.c_str(), &st) != 0) {
    // None yet: made when the first must be kept, so its folder must take it.
    if (errno == ENOENT && ::access(base::folder_of(path_).c_str(), W_OK | X_OK) == 0) return "";
    return "cannot keep outcomes in " + path_ + ": " + std::strerror(errno);
  }
  if (!S_ISREG(st.st_mode)) return "the kept outcomes " + path_ + " are not a regular file";
  if (std::string why = open_file(); !why.empty()) return why;
  const std::string unreadable = "the kept outcomes in " + path_ + " cannot be read (";
  sqlite3_stmt *q = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT value FROM spool_meta WHERE name='station'", -1, &q, nullptr) != SQLITE_OK)
    return unreadable + sqlite3_errmsg(db_) + "): nothing was claimed; keep the file for an operator";
  std::string owner;
  if (sqlite3_step(q) == SQLITE_ROW) owner = text_at(q, 0);
  sqlite3_finalize(q);
  // A file with no station row gives owner "", which differs from any named station.
  if (owner != station_)
    return "the kept outcomes in " + path_ + " belong to station " + owner + ", not " + station_;
  if (sqlite3_prepare_v2(db_, "SELECT step, attempt, outcome, statement, code, note, at, batch FROM kept ORDER BY seq", -1,
                         &q, nullptr) != SQLITE_OK)
    return unreadable + sqlite3_errmsg(db_) + "): nothing was claimed; keep the file for an operator";
  kept_.clear();
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    KeptOutcome k;
    // One unknown step or outcome refuses the whole file rather than skipping its row.
    const bool known = step_from_name(text_at(q, 0), k.step) && outcome_from_name(text_at(q, 2), k.outcome);
    if (!known) {
      sqlite3_finalize(q);
      return unreadable + "a step this ktic does not know): nothing was claimed";
    }
    k.attempt = sqlite3_column_int64(q, 1);
    k.statement = sqlite3_column_int64(q, 3);
    k.code = sqlite3_column_int64(q, 4);
    k.note = text_at(q, 5);
    k.at = text_at(q, 6);
    if (text_at(q, 7) != batch_) {
      sqlite3_finalize(q);
      return "the kept outcomes in " + path_ + " belong to another batch than the database's: nothing was claimed";
    }
    kept_.push_back(std::move(k));
  }
  sqlite3_finalize(q);
  // Anything but SQLITE_DONE means the read stopped on an error partway.
  if (rc != SQLITE_DONE) return unreadable + sqlite3_errmsg(db_) + "): nothing was claimed; keep the file for an operator";
  return "";
}

// Opened read-only, so a missing file is never created; any failure counts as 0, the same as an
// empty file.
size_t OutcomeSpool::count_at(const std::string &path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  sqlite3 *db = nullptr;
  size_t n = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK) {
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM kept", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
      n = size_t(sqlite3_column_int64(q, 0));
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return n;
}

std::string OutcomeSpool::open_file() {
  // No create flag: a file removed since the lstat fails here instead of coming back empty.
  const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still leave a handle that carries the message; it is closed either way.
    std::string why = "cannot open the kept outcomes " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close(db_);
    db_ = nullptr;
    return why;
  }
  sqlite3_busy_timeout(db_, kBusyMs);
  // Each outcome is on the disk before the reader goes on (its card may
  // leave the slot next).
  char *err = nullptr;
  // Per connection: full sync makes each committed insert durable before keep returns.
  if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = "the kept outcomes in " + path_ + " cannot be read (" + (err ? err : "") +
                      "): nothing was claimed; keep the file for an operator";
    sqlite3_free(err);
    sqlite3_close(db_);
    db_ = nullptr;
    return why;
  }
  return "";
}

// Made under a temporary name beside it, then put in place whole: a stop
// in between leaves no half-made file under the spool's name.
std::string OutcomeSpool::create_file() {
  std::string tmp;
  const int fd = base::create_beside(path_, tmp, 0600);
  if (fd < 0) return "cannot make the kept outcomes " + path_ + ": " + std::strerror(errno);
  ::close(fd);
  sqlite3 *db = nullptr;
  std::string why;
  if (sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    why = db ? sqlite3_errmsg(db) : "out of memory";
  } else {
    sqlite3_stmt *ins = nullptr;
    char *err = nullptr;
    // Full sync is set before the schema and station row go in, so they are on the disk before the
    // link.
    if (sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, &err) != SQLITE_OK ||
        sqlite3_exec(db, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
      why = err ? err : sqlite3_errmsg(db);
    } else if (sqlite3_prepare_v2(db, "INSERT INTO spool_meta VALUES('station', ?)", -1, &ins, nullptr) != SQLITE_OK ||
               sqlite3_bind_text(ins, 1, station_.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
               sqlite3_step(ins) != SQLITE_DONE) {
      why = sqlite3_errmsg(db);
    }
    sqlite3_free(err);
    sqlite3_finalize(ins);
  }
  sqlite3_close(db);
  bool in_place = false;
  // On failure the temporary file is removed; in_place tells a link that succeeded from one whose
  // folder flush failed.
  if (!why.empty()) ::unlink(tmp.c_str());
  else if (const int e = base::link_into_place(tmp, path_, &in_place); e != 0)
    why = in_place ? "its folder cannot be flushed to the disk (" + std::string(std::strerror(e)) + ")"
                   : std::strerror(e);
  if (!why.empty()) return "cannot make the kept outcomes " + path_ + ": " + why;
  // Reopened under its final name with WAL and full sync, as load would open it.
  return open_file();
}

std::string OutcomeSpool::keep(const KeptOutcome &k) {
  if (!refused_.empty()) return refused_;
  if (!db_) {
    struct stat st;
    const bool exists = ::lstat(path_.c_str(), &st) == 0;
    // Without a handle, an existing file (made since, or never loaded) goes through load and its
    // checks; an absent one is made.
    if (std::string why = exists ? load() : create_file(); !why.empty()) return why;
  }
  sqlite3_stmt *ins = nullptr;
  // Each insert is its own autocommit transaction, so with full sync it is durable when this
  // returns.
  const bool ok =
      sqlite3_prepare_v2(db_, "INSERT INTO kept(step, attempt, outcome, statement, code, note, at, batch) VALUES(?,?,?,?,?,?,?,?)",
                         -1, &ins, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(ins, 1, step_name(k.step), -1, SQLITE_STATIC) == SQLITE_OK &&
      sqlite3_bind_int64(ins, 2, k.attempt) == SQLITE_OK &&
      sqlite3_bind_text(ins, 3, outcome_name(k.outcome), -1, SQLITE_STATIC) == SQLITE_OK &&
      sqlite3_bind_int64(ins, 4, k.statement) == SQLITE_OK && sqlite3_bind_int64(ins, 5, k.code) == SQLITE_OK &&
      sqlite3_bind_text(ins, 6, k.note.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_bind_text(ins, 7, k.at.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_bind_text(ins, 8, batch_.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK && sqlite3_step(ins) == SQLITE_DONE;
  std::string why = ok ? "" : "cannot keep an outcome in " + path_ + ": " + sqlite3_errmsg(db_);
  sqlite3_finalize(ins);
  // kept_ follows the file only after the row is stored.
  if (ok) kept_.push_back(k);
  return why;
}

std::string OutcomeSpool::clear() {
  // With no file open nothing is on disk; only the list in memory is emptied.
  if (!db_) return kept_.clear(), "";
  char *err = nullptr;
  // Rows go but the file and its station row stay.
  if (sqlite3_exec(db_, "DELETE FROM kept", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = "cannot empty the kept outcomes " + path_ + ": " + (err ? err : "");
    sqlite3_free(err);
    return why;
  }
  kept_.clear();
  return "";
}

std::string default_spool_path(const std::string &station) {
  std::string name = "ktic-";
  for (char c : station) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    name += plain ? c : '_';
  }
  name += ".spool";
  // The XDG rule: $XDG_STATE_HOME, else ~/.local/state (made, owner-only,
  // when missing); the current folder only without a home.
  const char *state = std::getenv("XDG_STATE_HOME");
  if (state && *state) return std::string(state) + "/" + name;
  const char *home = std::getenv("HOME");
  if (!home || !*home) return name;
  // mkdir results are ignored: an existing folder keeps its mode, and a new one gets 0700.
  const std::string local = std::string(home) + "/.local", folder = local + "/state";
  ::mkdir(local.c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  return folder + "/" + name;
}

}  // namespace ktic::issuing
