// The PostgreSQL journal's outcomes: each step a reader takes on an attempt
// (settled, decided, closed, taken back), and the station's spool of the
// ones kept while the database is away, written back once it returns.
#include <string>
#include <vector>

#include "issuing/journal_pg_class.h"

namespace ktic::issuing::pg {

namespace {

// The state a record's row shows after an attempt's outcome: an attempt in
// flight holds the record for its station and reader.
const char *record_state_after(Outcome o) { return in_flight(o) ? "claimed" : state_name(state_of(o)); }

}  // namespace

// Each step is packed as a KeptOutcome with the local time, so the same record can be written now
// or later from the spool with its original time.
bool PgJournal::settle(long long id, Outcome o, long long statement, long long code, const std::string &note,
                       JournalError &e) {
  std::lock_guard<std::mutex> l(mu_);
  const KeptOutcome k{KeptOutcome::Step::kSettle, id, o, statement, code, note, utc_now()};
  // Issued follows written, which is in the database already: should
  // the mark be lost, the next run finds the card written and gone and
  // counts it issued all the same. One round trip, no wait for the disk.
  if (o == Outcome::kIssued && statement < 0 && note.empty() && !offline_)
    return kept_if_lost(k, e, [&] { return issued_now(id, k.at, e) || (e.why.empty() && apply(k, false, e)); });
  // Every other case takes apply's own transaction: outcomes other than issued, an issued mark
  // with a statement or a note, and any step while offline. On the fast path above, issued_now
  // returns false with an empty e.why when no written, open attempt of this station matched; apply
  // then tries the ordinary update, which reports a missing attempt.
  return kept_if_lost(k, e, [&] { return apply(k, false, e); });
}

bool PgJournal::decide(long long id, Outcome o, const std::string &note, JournalError &e) {
  std::lock_guard<std::mutex> l(mu_);
  // Statement -1 and code 0 are stored as NULL and 0; apply passes open=true for a decision, so
  // ended stays NULL.
  const KeptOutcome k{KeptOutcome::Step::kDecide, id, o, -1, 0, note, utc_now()};
  return kept_if_lost(k, e, [&] { return apply(k, false, e); });
}

bool PgJournal::close(long long id, JournalError &e) {
  std::lock_guard<std::mutex> l(mu_);
  // The outcome is only a placeholder here; apply does not read it for a close or a release.
  const KeptOutcome k{KeptOutcome::Step::kClose, id, Outcome::kClaimed, -1, 0, "", utc_now()};
  return kept_if_lost(k, e, [&] { return apply(k, false, e); });
}

bool PgJournal::release(long long id, JournalError &e) {
  std::lock_guard<std::mutex> l(mu_);
  const KeptOutcome k{KeptOutcome::Step::kRelease, id, Outcome::kClaimed, -1, 0, "", utc_now()};
  return kept_if_lost(k, e, [&] { return apply(k, false, e); });
}

// The order matters: a fresh connection has no lease, so the lease is retaken before the spooled
// outcomes are written, and offline_ is cleared only after both succeed. Any failure leaves the
// journal offline with the spool untouched.
bool PgJournal::reconnect(size_t &written, std::string &why) {
  std::lock_guard<std::mutex> l(mu_);
  written = 0;
  if (why = c_->reset(); !why.empty()) return false;
  if (why = take_lease(lease_session_); !why.empty()) return false;
  if (why = write_kept(written); !why.empty()) return false;
  offline_ = false;
  return true;
}

// Tags the spool with this database's name, its created value and the record set's hash, so
// outcomes kept for another batch are not taken for this one.
std::string PgJournal::open_spool(const std::string &path, size_t &written, bool &file_failed) {
  std::lock_guard<std::mutex> l(mu_);
  // The batch: this database's, made at a moment of its own.
  Result b(c_->run("SELECT current_database() || ' ' || value FROM ktic_meta WHERE name='created'"));
  if (!b.ok() || b.rows() != 1) return "cannot read the batch: " + c_->message();
  spool_ = std::make_unique<OutcomeSpool>(path, o_.station, b.text(0, 0) + " " + id_.records_sha256);
  // file_failed is set only when loading the spool fails; failures on the database side leave it
  // as it was.
  if (std::string why = spool_->load(); !why.empty()) return file_failed = true, why;
  return write_kept(written);
}

bool PgJournal::online(JournalError &e) {
  return !offline_ || lost(e, lost_why_);
}

// With kept false, apply runs in its own transaction, begun here and committed or rolled back
// here. With kept true it runs inside write_kept's transaction and leaves the commit or rollback
// to that caller.
bool PgJournal::apply(const KeptOutcome &k, bool kept, JournalError &e) {
  const std::string id = std::to_string(k.attempt);
  if (!kept && !begin(e)) return false;
  // On success this commits unless kept. On failure it rolls back unless kept; a kept failure
  // returns false so that write_kept rolls back the whole batch.
  const auto done = [&](bool ok) { return ok ? (kept || commit(e)) : (kept ? false : rollback(e)); };
  using S = KeptOutcome::Step;
  if (k.step == S::kSettle || k.step == S::kDecide)
    return done(update(k.attempt, k.outcome, k.statement, k.code, k.note, e, k.step == S::kDecide,
                       kept ? &k.at : nullptr));
  std::string sql;
  std::vector<std::string> params{id};
  if (k.step == S::kClose) {
    sql = "UPDATE ktic_attempts SET ended=$2, ended_at=clock_timestamp() WHERE id=$1";
    params.push_back(k.at);
    // A replayed close only ends this station's attempts that are still open and already decided.
    // A close the operator's release or an earlier write already did therefore matches no row.
    if (kept) sql += " AND station=$3 AND ended IS NULL AND outcome NOT IN ('claimed','written')";
  } else {
    sql = "DELETE FROM ktic_attempts WHERE id=$1 AND outcome='claimed'";
    if (kept) sql += " AND station=$2 AND ended IS NULL";
  }
  // The station is the last parameter: $3 after a close's end time, $2 for a release.
  if (kept) params.push_back(o_.station);
  sql += " RETURNING record_key, serial";
  Result r(c_->run(sql.c_str(), params));
  if (!r.ok()) return fail(e, r), done(false);
  if (r.rows() != 1) {
    // For a replay, zero rows is not an error: that outcome is skipped and the rest of the spool
    // goes on.
    if (kept) return true;  // no longer ours, or already done
    return fail(e, k.step == S::kClose ? "the journal has no attempt " + id
                                       : "the journal has no claim " + id + " to take back"),
           done(false);
  }
  // The serial goes back to the free list only if no other attempt uses it; ON CONFLICT DO NOTHING
  // makes a second release of the same number harmless.
  if (k.step == S::kRelease) {
    // The number of a claim taken back is the next claim's: no gaps.
    Result free(c_->run("INSERT INTO ktic_free_serials SELECT $1::bigint WHERE NOT EXISTS"
                        " (SELECT 1 FROM ktic_attempts WHERE serial=$1::bigint) ON CONFLICT DO NOTHING",
                        {r.text(0, 1)}));
    if (!free.ok()) return fail(e, free), done(false);
  }
  // The record row is refreshed in the same transaction, so it never disagrees with its attempts
  // once the commit lands.
  return done(set_record(r.text(0, 0), e));
}

// Every spooled outcome is written in one transaction. One failure rolls them all back and leaves
// the spool whole for the next try. The spool is cleared only after the commit, and written counts
// the outcomes that were committed.
std::string PgJournal::write_kept(size_t &written) {
  written = 0;
  if (!spool_ || spool_->kept().empty()) return "";
  JournalError e;
  if (!begin(e)) return e.why;
  for (const KeptOutcome &k : spool_->kept())
    if (!apply(k, true, e)) return rollback(e), "cannot write the kept outcomes: " + e.why;
  if (!commit(e)) return "cannot write the kept outcomes: " + e.why;
  written = spool_->kept().size();
  return spool_->clear();
}

// An empty $2 becomes NULL through NULLIF and also clears ended_at. For example, settle with
// kIssued and no kept time stores ended=utc_now(), while decide (open) or an in-flight outcome
// stores NULL in both columns.
bool PgJournal::update(long long id, Outcome o, long long statement, long long code, const std::string &note,
                       JournalError &e, bool open, const std::string *kept_at) {
  const bool ended = !(open || in_flight(o));
  std::vector<std::string> p{outcome_name(o),
                             ended ? (kept_at ? *kept_at : utc_now()) : "",
                             statement >= 0 ? std::to_string(statement) : "",
                             std::to_string(code),
                             note,
                             std::to_string(id)};
  std::string sql =
      "UPDATE ktic_attempts SET outcome=$1, ended=NULLIF($2,''),"
      " ended_at=CASE WHEN $2='' THEN NULL ELSE clock_timestamp() END, statement=NULLIF($3,'')::bigint,"
      " code=$4, note=$5 WHERE id=$6";
  if (kept_at) {
    // A replay only touches this station's attempts that are still open and claimed or written, so
    // an outcome the operator has since decided is not overwritten.
    sql += " AND station=$7 AND ended IS NULL AND outcome IN ('claimed','written')";
    p.push_back(o_.station);
  }
  Result up(c_->run((sql + " RETURNING record_key").c_str(), p));
  if (!up.ok()) return fail(e, up);
  // For a replay, no matching row means the outcome is skipped, not failed.
  if (up.rows() != 1) return kept_at ? true : fail(e, "the journal has no attempt " + std::to_string(id));
  return set_record(up.text(0, 0), e);
}

// The record's state follows its latest attempt by id. With no attempt left, for example after a
// release deleted the only claim, the record goes back to pending with no station, device or end
// time.
bool PgJournal::set_record(const std::string &key, JournalError &e) {
  Result last(c_->run("SELECT outcome, station, device, ended_at FROM ktic_attempts WHERE record_key=$1"
                             " ORDER BY id DESC LIMIT 1",
                  {key}));
  if (!last.ok()) return fail(e, last);
  std::vector<std::string> p{key, state_name(RecordState::kPending), "", "", ""};
  if (last.rows() == 1) {
    Outcome o = Outcome::kDoubt;
    outcome_from_name(last.text(0, 0), o);
    p[1] = record_state_after(o);
    // Station and device are stored only while the attempt is in flight, so a record names who
    // holds it just while it is held.
    if (in_flight(o)) p[2] = last.text(0, 1), p[3] = last.text(0, 2);
    if (!last.null(0, 3)) p[4] = last.text(0, 3);
  }
  Result r(c_->run("UPDATE ktic_records SET state=$2, station=NULLIF($3,''), device=NULLIF($4,''),"
               " ended_at=NULLIF($5,'')::timestamptz WHERE key=$1",
               p));
  return r.ok() || fail(e, r);
}

// One round trip. synchronous_commit is off for this transaction only, so the commit does not wait
// for the server's log flush. The values are spliced in with literal() because the batch is sent
// as a single text. The record is updated only when this attempt is still its latest.
bool PgJournal::issued_now(long long id, const std::string &at, JournalError &e) {
  const std::string sql =
      "BEGIN;SET LOCAL synchronous_commit TO off;"
      "WITH a AS (UPDATE ktic_attempts SET outcome='issued', ended=" + c_->literal(at) +
      ", ended_at=clock_timestamp(), statement=NULL, code=0, note='' WHERE id=" + std::to_string(id) +
      " AND station=" + c_->literal(o_.station) + " AND ended IS NULL AND outcome='written'"
      " RETURNING id, record_key, ended_at), r AS (UPDATE ktic_records r SET state='issued', station=NULL,"
      " device=NULL, ended_at=a.ended_at FROM a WHERE r.key=a.record_key AND NOT EXISTS (SELECT 1 FROM"
      " ktic_attempts x WHERE x.record_key=a.record_key AND x.id>a.id) RETURNING r.key) SELECT count(*) FROM a;"
      "COMMIT";
  std::vector<std::unique_ptr<Result>> r;
  if (!run_together(sql, 4, r, e)) return false;
  // Cleared so that settle can tell "no row matched" (false with an empty why) apart from a failed
  // round trip.
  e = JournalError{};
  // Four results come back (BEGIN, SET, the SELECT, COMMIT); the third is the count of attempts
  // marked issued, 1 when the mark landed.
  return r[2]->integer(0, 0) == 1;
}

}  // namespace ktic::issuing::pg
