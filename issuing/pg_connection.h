// The journal's connections to PostgreSQL: a result freed when it goes, and
// a connection whose every wait has a bound (connecting, and each round
// trip), with the schema check every session makes first.
#pragma once

#include <libpq-fe.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "issuing/journal_pg.h"

namespace ktic::issuing::pg {

// libpq's messages run over several lines: one line, for a log or a
// terminal line per event.
std::string one_line(const std::string &m);

// A result, freed when it goes.
class Result {
 public:
  explicit Result(PGresult *r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result &) = delete;
  Result &operator=(const Result &) = delete;
  bool ok() const {
    const auto s = PQresultStatus(r_);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  int rows() const { return PQntuples(r_); }
  bool null(int row, int col) const { return PQgetisnull(r_, row, col); }
  std::string text(int row, int col) const { return PQgetvalue(r_, row, col); }
  long long integer(int row, int col) const { return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10); }
  long long changed() const { return std::strtoll(PQcmdTuples(r_), nullptr, 10); }
  PGresult *get() const { return r_; }

 private:
  PGresult *r_;
};

// One connection; the statements of a store go through it one at a time,
// each round trip within the deadline.
class Connection {
 public:
  ~Connection() {
    if (c_) PQfinish(c_);
  }
  // "" or why the database cannot be reached. name: how the session shows
  // in the server's views (pg_stat_activity).
  std::string open(const std::string &conninfo, int deadline_s = kDefaultDbTimeoutS,
                   const std::string &name = "ktic");
  // Connects again with the same settings; "" or why not.
  std::string reset() {
    broken_.clear();
    PQreset(c_);
    if (PQstatus(c_) != CONNECTION_OK) return "cannot connect to the database: " + message();
    return PQsetnonblocking(c_, 1) == 0 ? "" : "cannot use the connection: " + message();
  }
  bool lost() const { return !broken_.empty() || PQstatus(c_) != CONNECTION_OK; }
  std::string message() const { return !broken_.empty() ? broken_ : one_line(c_ ? PQerrorMessage(c_) : ""); }
  // The server process of this session (0 when there is none).
  int backend() const { return c_ ? PQbackendPID(c_) : 0; }

  // Runs sql with text parameters (none may be null); the result, or null
  // when none came (message() says why).
  [[nodiscard]] PGresult *run(const char *sql, const std::vector<std::string> &params = {}) {
    if (!broken_.empty()) return nullptr;
    std::vector<const char *> v;
    for (const auto &p : params) v.push_back(p.c_str());
    return answer(PQsendQueryParams(c_, sql, int(v.size()), nullptr, v.data(), nullptr, nullptr, 0) == 1);
  }
  [[nodiscard]] PGresult *run(const std::string &sql, const std::vector<std::string> &params = {}) {
    return run(sql.c_str(), params);
  }
  // Runs statements separated by semicolons: the first error's result, else
  // the last one's.
  [[nodiscard]] PGresult *exec(const char *sql) {
    if (!broken_.empty()) return nullptr;
    return answer(PQsendQuery(c_, sql) == 1);
  }

  // Runs statements separated by semicolons and keeps every result, in
  // order (after an error the rest never ran); false when no answer came
  // (message() says why). One round trip for them all.
  bool exec_each(const std::string &sql, std::vector<std::unique_ptr<Result>> &out) {
    out.clear();
    if (!broken_.empty() || PQsendQuery(c_, sql.c_str()) != 1) return false;
    const auto end = Clock::now() + std::chrono::milliseconds(deadline_ms_);
    if (!flush(end)) return false;
    for (;;) {
      while (PQisBusy(c_)) {
        if (!wait(POLLIN, end)) {
          out.clear();
          return late(nullptr), false;
        }
        if (!PQconsumeInput(c_)) return !out.empty();
      }
      PGresult *r = PQgetResult(c_);
      if (!r) return !out.empty();
      out.push_back(std::make_unique<Result>(r));
    }
  }
  // text as an SQL literal ('...' with its quotes doubled), for statements
  // sent together; "" when it cannot be one.
  std::string literal(std::string_view text) const {
    char *q = PQescapeLiteral(c_, text.data(), text.size());
    if (!q) return "";
    std::string s = q;
    PQfreemem(q);
    return s;
  }

  // Starts a COPY ... FROM STDIN: true once the server waits for its rows
  // (else message() says why).
  bool copy_start(const char *sql) {
    if (!broken_.empty() || PQsendQuery(c_, sql) != 1) return false;
    const auto end = Clock::now() + std::chrono::milliseconds(deadline_ms_);
    if (!flush(end)) return false;
    while (PQisBusy(c_)) {
      if (!wait(POLLIN, end)) return late(nullptr), false;
      if (!PQconsumeInput(c_)) return false;
    }
    PGresult *r = PQgetResult(c_);
    const bool in = r && PQresultStatus(r) == PGRES_COPY_IN;
    if (!in && r) copy_why_ = one_line(PQresultErrorMessage(r));
    PQclear(r);
    if (!in)
      while (PGresult *more = PQgetResult(c_)) PQclear(more);
    return in;
  }
  // Sends rows of the copy; false when the connection fails or the
  // deadline passes.
  bool copy_data(const std::string &rows) {
    if (!broken_.empty()) return false;
    const auto end = Clock::now() + std::chrono::milliseconds(deadline_ms_);
    for (;;) {
      const int r = PQputCopyData(c_, rows.data(), int(rows.size()));
      if (r == 1) break;
      if (r < 0) return false;
      if (!wait(POLLOUT, end)) return late(nullptr), false;
    }
    return flush(end);
  }
  // Ends the copy (error: refused with that message, so nothing goes in);
  // the copy's result.
  PGresult *copy_end(const char *error) {
    if (!broken_.empty()) return nullptr;
    const auto end = Clock::now() + std::chrono::milliseconds(deadline_ms_);
    for (;;) {
      const int r = PQputCopyEnd(c_, error);
      if (r == 1) break;
      if (r < 0) return nullptr;
      if (!wait(POLLOUT, end)) return late(nullptr);
    }
    return answer(true);
  }
  std::string copy_why() const { return !copy_why_.empty() ? copy_why_ : message(); }

 private:
  using Clock = std::chrono::steady_clock;

  // Waits for the socket, at most until end; false when the time ran out.
  bool wait(short events, Clock::time_point end);
  // The answer did not come in time: this session is given up (whatever it
  // sends later is never read), and the next round trip needs a reset.
  PGresult *late(PGresult *kept) {
    PQclear(kept);
    broken_ = "no answer within " + std::to_string(deadline_ms_ / 1000) + " s";
    return nullptr;
  }
  // Sends what libpq holds, within the deadline.
  bool flush(Clock::time_point end) {
    for (;;) {
      const int f = PQflush(c_);
      if (f == 0) return true;
      if (f < 0) return false;
      if (!wait(POLLIN | POLLOUT, end)) return late(nullptr), false;
      if (!PQconsumeInput(c_)) return false;
    }
  }
  PGresult *answer(bool sent) {
    if (!sent) return nullptr;
    const auto end = Clock::now() + std::chrono::milliseconds(deadline_ms_);
    if (!flush(end)) return nullptr;
    PGresult *kept = nullptr;
    for (;;) {
      while (PQisBusy(c_)) {
        if (!wait(POLLIN, end)) return late(kept);
        if (!PQconsumeInput(c_)) return kept;
      }
      PGresult *r = PQgetResult(c_);
      if (!r) return kept;
      const auto st = PQresultStatus(kept);
      if (kept && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        PQclear(r);  // the first error stands
      } else {
        PQclear(kept);
        kept = r;
      }
    }
  }

  PGconn *c_ = nullptr;
  int deadline_ms_ = kDefaultDbTimeoutS * 1000;
  std::string broken_;  // why this session is no longer used, until a reset
  std::string copy_why_;
};

// Appends a value as COPY's text format takes it: backslash, tab and line
// ends escaped (a record's values and keys hold no NUL).
void copy_text(std::string &out, std::string_view v);
// Rows of a copy are sent in pieces of about this size.
constexpr size_t kCopyPiece = 256 * 1024;

// Runs query through a cursor inside the caller's transaction, 20,000 rows
// a round trip, calling row(result, i) for each; false when the database
// refused (bad says so) or row returned false (bad is false).
bool fetch_each(Connection &c, const std::string &query, const std::function<bool(const Result &, int)> &row,
                bool &bad);

// The version the database holds: 0 for none (no schema of ours yet), -1
// and why when it cannot be read.
int schema_version(Connection &c, std::string &why);

// The schema version this program uses.
int latest_version();

// "" when version is the one this program uses, else why the database
// cannot be used as it is.
std::string version_problem(int version);

// Opens a connection to a database that holds this program's schema; ""
// or why not.
std::string connect_current(Connection &c, const std::string &conninfo);

}  // namespace ktic::issuing::pg
