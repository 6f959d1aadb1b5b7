/*
 * Keeps the issuing journal in a PostgreSQL database for PgJournal: it reads attempts whole or row
 * by row, counts records by state in one query, makes or checks the batch's identity, and wraps
 * transactions and error reporting. Each public reader takes mu_ and checks online() before
 * touching the connection. Every failure goes through fail() or lost(), which fill the
 * JournalError and return false, and every rollback() returns false, so a failing path can end
 * with `return rollback(e)`. open_pg_journal works in a fixed order: connect, check the schema
 * version, take the lease, refuse spooled outcomes kept elsewhere, make or check the batch, start
 * the run, then write the spool.
 */
#include "issuing/journal_pg.h"

#include <libpq-fe.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "issuing/journal_pg_class.h"
#include "issuing/journal_pg_parts.h"
#include "issuing/outcome_spool.h"

namespace ktic::issuing::pg {

namespace {

// PostgreSQL's hex output of bytea ("\x0102..."); anything else gives none.
std::vector<uint8_t> bytes_of(const char *s) {
  std::vector<uint8_t> out;
  // PQgetvalue gives "" for a NULL column, so a missing plan, a value without the "\x" prefix and
  // bad hex all come back as an empty vector.
  if (!s || s[0] != '\\' || s[1] != 'x' || !base::parse_hex(s + 2, out)) return {};
  return out;
}

// attempt_of reads these by offset, so their order must match it, and each_record's own column
// list must keep the same order too.
const char *const kAttemptColumns =
    "id, record_key, device, reader_snr, serial, started, ended, outcome, statement, code, note, written_sha256,"
    " plan, station";

// The attempt in row i whose columns (kAttemptColumns) start at column at.
Attempt attempt_of(const Result &r, int i, int at = 0) {
  Attempt a;
  a.id = r.integer(i, at);
  a.key = r.text(i, at + 1);
  a.device = r.text(i, at + 2);
  a.reader_snr = r.text(i, at + 3);
  a.serial = r.integer(i, at + 4);
  a.started = r.text(i, at + 5);
  a.ended = r.null(i, at + 6) ? "" : r.text(i, at + 6);
  // An outcome name the program does not know makes the attempt kDoubt, so its record shows as
  // needing a person.
  if (!outcome_from_name(r.text(i, at + 7), a.outcome)) a.outcome = Outcome::kDoubt;
  // NULL statement and code map to -1 and 0, the same values Attempt uses by default.
  a.statement = r.null(i, at + 8) ? -1 : r.integer(i, at + 8);
  a.code = r.null(i, at + 9) ? 0 : r.integer(i, at + 9);
  a.note = r.text(i, at + 10);
  a.written_sha256 = r.text(i, at + 11);
  a.plan = bytes_of(PQgetvalue(r.get(), i, at + 12));
  a.station = r.text(i, at + 13);
  return a;
}

// The batch's meta rows (its digests, when it was made).
const char *const kBatchMeta = "SELECT name, value FROM ktic_meta";

}  // namespace

bool PgJournal::attempts(std::vector<Attempt> &out, JournalError &e) {
  std::lock_guard<std::mutex> l(mu_);
  out.clear();
  if (!online(e)) return false;
  // Ordered by id, so the oldest attempt comes first, as Journal::attempts() promises.
  Result r(c_->run((std::string("SELECT ") + kAttemptColumns + " FROM ktic_attempts ORDER BY id").c_str()));
  if (!r.ok()) return fail(e, r);
  for (int i = 0; i < r.rows(); ++i) out.push_back(attempt_of(r, i));
  return true;
}

bool PgJournal::each_row(const std::string &query, const std::function<void(const Result &, int)> &f,
                         JournalError &e) {
  bool bad = false;
  // The visitor returns nothing, so the wrapper always answers true and every row is visited. A
  // failure is reported as lost only when the connection says so.
  if (fetch_each(*c_, query, [&](const Result &r, int i) { return f(r, i), true; }, bad)) return true;
  return c_->lost() ? lost(e) : fail(e, "the database: " + c_->message());
}

bool PgJournal::each_record(const RecordVisitor &f, JournalError &e) {
  std::lock_guard<std::mutex> l(mu_);
  if (!online(e)) return false;
  // Each record with its last attempt and how many it has; the plan only
  // of an attempt still open (the one a restart needs).
  std::string columns;
  // With r.pos, r.key and g.n in front, these start at column 3, where attempt_of(r, i, 3) reads
  // them. The CASE column fills the plan slot and station comes last.
  for (const char *c : {"id", "record_key", "device", "reader_snr", "serial", "started", "ended", "outcome",
                        "statement", "code", "note", "written_sha256"})
    columns += std::string(", a.") + c;
  // The subquery takes each record's highest attempt id and its attempt count. The left joins keep
  // records never tried, with NULL attempt columns.
  const std::string q = "SELECT r.pos, r.key, g.n" + columns +
                        ", CASE WHEN a.ended IS NULL THEN a.plan END, a.station FROM ktic_records r"
                        " LEFT JOIN (SELECT record_key, max(id) AS last, count(*) AS n FROM ktic_attempts"
                        " GROUP BY record_key) g ON g.record_key = r.key LEFT JOIN ktic_attempts a ON a.id = g.last"
                        " ORDER BY r.pos";
  Attempt a;
  // The read runs in its own transaction, committed once every row was visited and rolled back
  // otherwise.
  if (!begin(e)) return false;
  const bool read = each_row(
      q,
      [&](const Result &r, int i) {
        // Column 3 is a.id, which is NULL only when the left join found no attempt.
        const bool tried = !r.null(i, 3);
        // One Attempt is reused for every row, so the pointer a visitor gets is overwritten by the
        // next row: a visitor must copy anything it keeps.
        if (tried) a = attempt_of(r, i, 3);
        f(size_t(r.integer(i, 0)), r.text(i, 1), tried ? &a : nullptr, tried ? size_t(r.integer(i, 2)) : 0);
      },
      e);
  return read ? commit(e) : rollback(e);
}

bool PgJournal::counts(JournalCounts &out, const Liveness &live, JournalError &e) {
  std::lock_guard<std::mutex> l(mu_);
  if (!online(e)) return false;
  // The records tried, by their last attempt's outcome, whether it is open
  // and its station (which says whether it is in flight); then the totals.
  // Every attempt's record is in the batch (the schema's foreign key): none
  // is stray.
  Result r(c_->run(
      "SELECT a.outcome, a.ended IS NULL, a.station, count(*), 0 FROM ktic_attempts a"
      " WHERE NOT EXISTS (SELECT 1 FROM ktic_attempts x WHERE x.record_key = a.record_key AND x.id > a.id)"
      " GROUP BY 1, 2, 3"
      " UNION ALL SELECT NULL, false, NULL, (SELECT count(*) FROM ktic_records), (SELECT count(*) FROM ktic_attempts)"));
  // The query's first part groups each record's last attempt (no later id for its key) by outcome,
  // whether it is open, and station. The UNION row carries the record total in column 3 and the
  // attempt total in column 4.
  if (!r.ok()) return fail(e, r);
  out = JournalCounts{};
  // Every state starts at zero, so a state no record is in still appears in the counts.
  for (RecordState st : kRecordStates) out.counts[st] = 0;
  size_t tried = 0;
  Attempt last;
  for (int i = 0; i < r.rows(); ++i) {
    const size_t n = size_t(r.integer(i, 3));
    // The totals row is recognised by its NULL outcome.
    if (r.null(i, 0)) {
      out.records = n;
      out.attempts = size_t(r.integer(i, 4));
      continue;
    }
    if (!outcome_from_name(r.text(i, 0), last.outcome)) last.outcome = Outcome::kDoubt;
    // PostgreSQL prints a boolean as "t" or "f". An open attempt gets an empty end time, and an
    // ended one any non-empty text, which is all state_of needs to tell the two apart.
    last.ended = r.text(i, 1) == "t" ? "" : "ended";
    last.station = r.text(i, 2);
    out.counts[state_of(&last, live)] += n;
    tried += n;
  }
  // Pending is records minus tried, floored at zero: 10 records with 7 tried gives 3.
  out.counts[RecordState::kPending] = out.records - std::min(tried, out.records);
  return true;
}

bool PgJournal::next_serial(long long &serial, JournalError &e) {
  std::lock_guard<std::mutex> l(mu_);
  if (!online(e)) return false;
  Result r(c_->run("SELECT next_serial FROM ktic_counter"));
  if (!r.ok()) return fail(e, r);
  // bind_template inserts the single counter row, so a batch whose template was never bound has
  // none.
  if (r.rows() != 1) return fail(e, "the journal has no running number");
  serial = r.integer(0, 0);
  return true;
}

bool PgJournal::read_identity(const Result &meta, JournalError &e, bool keys) {
  for (int i = 0; i < meta.rows(); ++i) {
    // Other meta rows, such as "created", are ignored.
    if (meta.text(i, 0) == "template_sha256") id_.template_sha256 = meta.text(i, 1);
    if (meta.text(i, 0) == "records_sha256") id_.records_sha256 = meta.text(i, 1);
  }
  // make_or_check passes false and compares keys row by row through differs() instead of holding
  // them.
  if (!keys) return true;
  Result all(c_->run("SELECT key FROM ktic_records ORDER BY pos"));
  if (!all.ok()) return fail(e, all);
  for (int i = 0; i < all.rows(); ++i) id_.keys.push_back(all.text(i, 0));
  return true;
}

bool PgJournal::differs(const JournalIdentity &id, std::string &difference, JournalError &e) {
  difference.clear();
  size_t i = 0;
  const bool read = each_row(
      "SELECT key FROM ktic_records ORDER BY pos",
      [&](const Result &r, int row) {
        const std::string_view key(PQgetvalue(r.get(), row, 0));
        // Only the first mismatch is kept, but counting goes on to find the held total. With 5
        // keys held and the 4 given all matching, i ends at 5 and the count differs.
        if (difference.empty() && i < id.size() && id.key(i) != key) difference = key_difference(i, key, id.key(i));
        ++i;
      },
      e);
  if (!read) return false;
  if (difference.empty() && i != id.size()) difference = key_count_difference(i, id.size());
  return true;
}

std::string PgJournal::load() {
  Result meta(c_->run(kBatchMeta));
  JournalError e;
  if (!meta.ok() || !read_identity(meta, e, true)) return "cannot read the batch: " + c_->message();
  return "";
}

std::string PgJournal::make_or_check(const JournalIdentity &id) {
  JournalError e;
  if (!begin(e)) return e.why;
  // One station makes the batch; the others wait here, then find it.
  if (Result lock(c_->run("LOCK TABLE ktic_meta IN EXCLUSIVE MODE")); !lock.ok())
    return rollback(e, lock), e.why;
  Result meta(c_->run(kBatchMeta));
  if (!meta.ok()) return rollback(e, meta), e.why;
  // No meta rows means an empty database: the whole batch is written here.
  if (meta.rows() == 0) {
    if (!create(id, e)) return rollback(e), "cannot make the journal in the database: " + e.why;
    if (!commit(e)) return e.why;
    id_ = id;
    return "";
  }
  // The database's keys are compared with the run's a piece at a time;
  // the run then goes on with its own (a batch of a million records is
  // not held twice).
  std::string difference;
  if (!read_identity(meta, e, false)) return rollback(e), e.why;
  const bool same_set = id_.records_sha256 == id.records_sha256;
  // Keys are streamed and compared only when the record digests already match.
  if (same_set && !differs(id, difference, e)) return rollback(e), e.why;
  const bool same = same_set && difference.empty();
  // A batch with records_sha256 but no template is one that was imported: the first station binds
  // it.
  if (id_.template_sha256.empty() && same) {
    // Records imported, no station yet: the first one binds the batch to
    // its template and starts the running numbers.
    if (!bind_template(id.template_sha256, e)) return rollback(e), "cannot start the batch: " + e.why;
    if (!commit(e)) return e.why;
    id_ = id;
    return "";
  }
  // Nothing was written on this path, so the transaction is dropped before the identity is judged.
  rollback(e);
  if (id_.template_sha256 != id.template_sha256)
    return "the database's batch belongs to another template (SHA-256 " + short_sha(id_.template_sha256) +
           ", this one " + short_sha(id.template_sha256) + ")";
  if (!same)
    return "the database's batch belongs to another record set (" +
           (same_set ? difference : record_set_difference(id_, id)) + ")";
  // The run keeps its own identity, including key_at, rather than the database's.
  id_ = id;
  return "";
}

bool PgJournal::create(const JournalIdentity &id, JournalError &e) {
  // This runs inside make_or_check's transaction, so a failure at any step leaves nothing behind
  // after its rollback.
  Result sha(c_->run("INSERT INTO ktic_meta VALUES('records_sha256',$1)", {id.records_sha256}));
  if (!sha.ok()) return fail(e, sha);
  if (!bind_template(id.template_sha256, e)) return false;
  // The keys in one copy, sent a piece at a time, not a statement each.
  if (!c_->copy_start("COPY ktic_records(pos, key) FROM STDIN")) return fail(e, "the database: " + c_->copy_why());
  std::string rows;
  // Each key becomes a COPY text row "pos<TAB>key" and is sent in pieces of at least kCopyPiece
  // bytes, the last piece at the final key. With no keys, the copy ends without data.
  for (size_t i = 0; i < id.size(); ++i) {
    rows += std::to_string(i);
    rows += '\t';
    copy_text(rows, id.key(i));
    rows += '\n';
    if (rows.size() < kCopyPiece && i + 1 < id.size()) continue;
    if (!c_->copy_data(rows)) {
      // A send that fails ends the copy with a reason before the error is reported. That call's
      // result is not looked at.
      Result ended(c_->copy_end("the keys could not all be sent"));
      return c_->lost() ? lost(e) : fail(e, "the database: " + c_->copy_why());
    }
    rows.clear();
  }
  Result copied(c_->copy_end(nullptr));
  return copied.ok() || fail(e, copied);
}

bool PgJournal::bind_template(const std::string &template_sha256, JournalError &e) {
  // "created" takes this station's clock, and the counter starts at the options' serial_start.
  const std::pair<const char *, std::string> meta[] = {{"template_sha256", template_sha256}, {"created", utc_now()}};
  for (const auto &[name, value] : meta) {
    Result r(c_->run("INSERT INTO ktic_meta VALUES($1,$2)", {name, value}));
    if (!r.ok()) return fail(e, r);
  }
  Result s(c_->run("INSERT INTO ktic_counter VALUES($1)", {std::to_string(o_.serial_start)}));
  return s.ok() || fail(e, s);
}

bool PgJournal::begin(JournalError &e) {
  Result r(c_->run("BEGIN"));
  return r.ok() || fail(e, r);
}

bool PgJournal::run_together(const std::string &sql, size_t count, std::vector<std::unique_ptr<Result>> &r,
                             JournalError &e) {
  const bool answered = c_->exec_each(sql, r);
  // The first statement that failed is reported. Fewer answers than expected is taken as a lost
  // connection. Either way the transaction is rolled back.
  for (const auto &one : r)
    if (!one->ok()) return fail(e, *one), rollback(e);
  if (!answered || r.size() != count) return lost(e), rollback(e);
  return true;
}

bool PgJournal::commit(JournalError &e) {
  Result r(c_->run("COMMIT"));
  if (r.ok()) return true;
  // A failed COMMIT keeps its own error and still sends ROLLBACK to end the transaction.
  fail(e, r);
  return rollback(e);
}

bool PgJournal::rollback(JournalError &) {
  // The result of ROLLBACK is ignored and e is left untouched, so the error that led here is what
  // the caller sees.
  Result r(c_->run("ROLLBACK"));
  return false;
}

bool PgJournal::rollback(JournalError &e, const Result &r) {
  fail(e, r);
  return rollback(e);
}

bool PgJournal::rollback(JournalError &e, const std::string &why) {
  fail(e, why);
  return rollback(e);
}

bool PgJournal::fail(JournalError &e, const Result &r) {
  e.full = false;
  e.lost = false;
  std::string m = one_line(PQresultErrorMessage(r.get()));
  // When the result carries no message, the connection's own message is used.
  if (m.empty()) m = c_->message();
  const char *sqlstate = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
  // Class 53: the server is out of disk, memory or connections.
  e.full = sqlstate && std::string(sqlstate).rfind("53", 0) == 0;
  // A server gone in the middle of a command leaves no SQLSTATE.
  e.lost = c_->lost() || !sqlstate;
  e.why = (e.lost ? kLost : "the database: ") + m;
  return false;
}

bool PgJournal::fail(JournalError &e, const std::string &why) {
  e.full = false;
  e.lost = false;
  // A plain message is never counted as full or lost.
  e.why = why;
  return false;
}

bool PgJournal::lost(JournalError &e) { return lost(e, c_->message()); }

bool PgJournal::lost(JournalError &e, const std::string &why) {
  e.full = false;
  e.lost = true;
  e.why = kLost + why;
  return false;
}

}  // namespace ktic::issuing::pg

namespace ktic::issuing {

using pg::Connection;
using pg::connect_current;
using pg::host_name;
using pg::PgJournal;

std::unique_ptr<SharedJournal> open_pg_journal_to_read(const std::string &conninfo, std::string &why) {
  auto c = std::make_unique<Connection>();
  if (why = connect_current(*c, conninfo); !why.empty()) return nullptr;
  // Default options, no lease and no spool. load() reads the identity with every key.
  auto j = std::make_unique<PgJournal>(std::move(c), PgJournalOptions{});
  if (why = j->load(); !why.empty()) return nullptr;
  return j;
}

// "" unless the station's last process, on this machine, kept outcomes in
// another file than this one's: then why the run may not start.
static std::string kept_elsewhere(const PgJournalOptions &o, const std::string &host, const std::string &spool) {
  // Nothing to refuse when the last process kept no spool, kept it in this same file, or ran on
  // another host.
  if (spool.empty() || spool == o.spool || host != host_name()) return "";
  // A file at the other path that holds no outcomes does not block the run.
  if (OutcomeSpool::count_at(spool) == 0) return "";
  return "the last run of station " + o.station + " on this machine kept its outcomes in " + spool +
         ", not in " + o.spool + ": run it with --spool " + spool + " so that they are written first";
}

std::unique_ptr<SharedJournal> open_pg_journal(const std::string &conninfo, const JournalIdentity &id,
                                               const PgJournalOptions &options, std::string &why) {
  if (options.station.empty()) {
    why = "a station on a shared database needs a name";
    return nullptr;
  }
  auto c = std::make_unique<Connection>();
  // The connection is named "ktic " plus the station name, with the options' time-out.
  if (why = c->open(conninfo, options.db_timeout_s, "ktic " + options.station); !why.empty()) return nullptr;
  const int version = pg::schema_version(*c, why);
  if (version < 0) {
    why = "cannot read the database's schema version: " + why;
    return nullptr;
  }
  if (why = pg::version_problem(version); !why.empty()) return nullptr;
  auto j = std::make_unique<PgJournal>(std::move(c), options);
  std::string previous_host, previous_spool;
  // take_lease also hands back the host and spool file of the station's previous process, which
  // the check below needs.
  if (why = j->take_lease(0, previous_host, previous_spool); !why.empty()) return nullptr;
  // Outcomes the station's last process kept where this one does not look
  // would leave its cards in flight, to be taken for blank ones: refused,
  // saying where they are.
  if (why = kept_elsewhere(options, previous_host, previous_spool); !why.empty()) {
    // Tells the caller that the spool file, not the database, is why the journal cannot be had.
    if (options.spool_failed) *options.spool_failed = true;
    return nullptr;
  }
  if (why = j->make_or_check(id); !why.empty()) return nullptr;
  // start_run fixes the run's start time, which decides which failed records this run may claim
  // again.
  if (why = j->start_run(); !why.empty()) return nullptr;
  if (!options.spool.empty()) {
    size_t written = 0;
    bool file_failed = false;
    // Outcomes a stopped run kept in the spool are written here, after the identity is settled and
    // before the first claim.
    if (why = j->open_spool(options.spool, written, file_failed); !why.empty()) {
      if (options.spool_failed) *options.spool_failed = file_failed;
      return nullptr;
    }
    if (options.kept_written) *options.kept_written = written;
  }
  return j;
}

}  // namespace ktic::issuing
