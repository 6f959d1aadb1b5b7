#include "issuing/journal_pg.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "base/hex.h"
#include "issuing/journal_pg_parts.h"
#include "issuing/outcome_spool.h"

namespace ktic::issuing {

using pg::Connection;
using pg::connect_current;
using pg::host_name;
using pg::kLeaseClass;
using pg::lease_lock_match;
using pg::live_stations;
using pg::one_line;
using pg::Result;

namespace {


std::string short_sha(const std::string &hex) { return hex.substr(0, 16) + "..."; }

// A bytea's value for decode(…, 'hex').
std::string hex_of(const std::vector<uint8_t> &b) { return base::to_hex(b, base::HexCase::Lower); }

// PostgreSQL's hex output of bytea ("\x0102..."); anything else gives none.
std::vector<uint8_t> bytes_of(const char *s) {
  std::vector<uint8_t> out;
  if (!s || s[0] != '\\' || s[1] != 'x' || !base::parse_hex(s + 2, out)) return {};
  return out;
}

const char *const kAttemptColumns =
    "id, record_key, device, reader_snr, serial, started, ended, outcome, statement, code, note, written_sha256,"
    " plan, station";

Attempt attempt_of(const Result &r, int i) {
  Attempt a;
  a.id = r.integer(i, 0);
  a.key = r.text(i, 1);
  a.device = r.text(i, 2);
  a.reader_snr = r.text(i, 3);
  a.serial = r.integer(i, 4);
  a.started = r.text(i, 5);
  a.ended = r.null(i, 6) ? "" : r.text(i, 6);
  if (!outcome_from_name(r.text(i, 7), a.outcome)) a.outcome = Outcome::kDoubt;
  a.statement = r.null(i, 8) ? -1 : r.integer(i, 8);
  a.code = r.null(i, 9) ? 0 : r.integer(i, 9);
  a.note = r.text(i, 10);
  a.written_sha256 = r.text(i, 11);
  a.plan = bytes_of(PQgetvalue(r.get(), i, 12));
  a.station = r.text(i, 13);
  return a;
}

bool same_keys(const JournalIdentity &a, const JournalIdentity &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a.key(i) != b.key(i)) return false;
  return true;
}

// The state a record's row shows after an attempt's outcome: an attempt in
// flight holds the record for its station and reader.
const char *record_state_after(Outcome o) { return in_flight(o) ? "claimed" : state_name(state_of(o)); }

class PgJournal : public SharedJournal {
 public:
  PgJournal(std::unique_ptr<Connection> c, PgJournalOptions o) : c_(std::move(c)), o_(std::move(o)) {}

  const JournalIdentity &identity() const override { return id_; }

  bool claim(Attempt &a, JournalError &e) override { return claim_key(a, nullptr, e); }

  bool claim_key(Attempt &a, const Filler &fill, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!online(e) || !begin(e)) return false;
    // The record must be free: a key another station holds is not taken.
    Result r(c_->run("SELECT state, pos FROM ktic_records WHERE key=$1 FOR UPDATE NOWAIT", {a.key}));
    if (!r.ok()) return rollback(e, r);
    if (r.rows() != 1) return rollback(e, "the database has no record " + a.key);
    if (r.text(0, 0) == "claimed") return rollback(e, "the record " + a.key + " is in flight on a station");
    a.pos = r.integer(0, 1);
    if (!insert(a, e, fill)) return rollback(e);
    return commit(e);
  }

  const std::string &station() const override { return o_.station; }

  using SharedJournal::claim_next;
  bool claim_next(Attempt &a, const Filler &fill, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!online(e) || !begin(e)) return false;
    if (!next_to_claim(a, fill, e)) return rollback(e);
    return commit(e);
  }

  // A station's step per card: the card's mark (written) and the claim of
  // the record for the reader's next card, with the issued marks of the
  // cards that have left meanwhile, in one transaction of two round trips:
  // the marks, the next record and its running number; then, once the
  // card is made for them, the claim and the commit.
  bool settle_and_claim_next(long long id, Outcome o, Attempt &next, const Filler &fill, JournalError &e) override {
    const KeptOutcome k{KeptOutcome::Step::kSettle, id, o, -1, 0, "", utc_now()};
    long long commit = 0;  // the step's commit, still to be made durable
    {
      std::lock_guard<std::mutex> l(mu_);
      next.key.clear();
      const auto both = [&] { return mark_and_claim(id, o, next, fill, e, commit); };
      // Lost: the settle is kept, and nothing is claimed.
      if (!kept_if_lost(k, e, both)) return false;
      if (offline_) {
        next.key.clear();
        online(e);  // says why nothing was claimed
        return true;
      }
    }
    if (commit == 0 || durable(commit, e)) return true;
    // Not known to be on the server's disk: as a lost connection (the
    // claim is the next run's to settle, with the card in the slot).
    std::lock_guard<std::mutex> l(mu_);
    next.key.clear();
    if (!kept_if_lost(k, e, [] { return false; })) return false;
    online(e);
    return true;
  }

  bool settle(long long id, Outcome o, long long statement, long long code, const std::string &note,
              JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    const KeptOutcome k{KeptOutcome::Step::kSettle, id, o, statement, code, note, utc_now()};
    // Issued follows written, which is in the database already: should
    // the mark be lost, the next run finds the card written and gone and
    // counts it issued all the same. One round trip, no wait for the disk.
    if (o == Outcome::kIssued && statement < 0 && note.empty() && !offline_)
      return kept_if_lost(k, e, [&] { return issued_now(id, k.at, e) || (e.why.empty() && apply(k, false, e)); });
    return kept_if_lost(k, e, [&] { return apply(k, false, e); });
  }

  bool decide(long long id, Outcome o, const std::string &note, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    const KeptOutcome k{KeptOutcome::Step::kDecide, id, o, -1, 0, note, utc_now()};
    return kept_if_lost(k, e, [&] { return apply(k, false, e); });
  }

  bool close(long long id, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    const KeptOutcome k{KeptOutcome::Step::kClose, id, Outcome::kClaimed, -1, 0, "", utc_now()};
    return kept_if_lost(k, e, [&] { return apply(k, false, e); });
  }

  bool offline() const override { return offline_; }
  std::string lost_why() const override {
    std::lock_guard<std::mutex> l(mu_);
    return lost_why_;
  }
  size_t kept() const override {
    std::lock_guard<std::mutex> l(mu_);
    return spool_ ? spool_->kept().size() : 0;
  }
  std::string kept_where() const override {
    std::lock_guard<std::mutex> l(mu_);
    return spool_ && !spool_->kept().empty() ? spool_->path() : "";
  }

  bool reconnect(size_t &written, std::string &why) override {
    std::lock_guard<std::mutex> l(mu_);
    written = 0;
    if (why = c_->reset(); !why.empty()) return false;
    if (sync_) {
      std::lock_guard<std::mutex> g(sync_mu_);
      if (why = sync_->reset(); !why.empty()) return false;
    }
    if (why = take_lease(lease_session_); !why.empty()) return false;
    if (why = write_kept(written); !why.empty()) return false;
    offline_ = false;
    return true;
  }

  // Opens the station's store of kept outcomes and writes to the database
  // what a stopped run kept there; "" or why not.
  std::string open_spool(const std::string &path, size_t &written, bool &file_failed) {
    std::lock_guard<std::mutex> l(mu_);
    // The batch: this database's, made at a moment of its own.
    Result b(c_->run("SELECT current_database() || ' ' || value FROM ktic_meta WHERE name='created'"));
    if (!b.ok() || b.rows() != 1) return "cannot read the batch: " + c_->message();
    spool_ = std::make_unique<OutcomeSpool>(path, o_.station, b.text(0, 0) + " " + id_.records_sha256);
    if (std::string why = spool_->load(); !why.empty()) return file_failed = true, why;
    return write_kept(written);
  }

  bool settle_and_claim(long long id, Outcome o, Attempt &next, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!online(e) || !begin(e)) return false;
    if (!update(id, o, -1, 0, "", e) || !insert(next, e)) return rollback(e);
    return commit(e);
  }

  bool release(long long id, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    const KeptOutcome k{KeptOutcome::Step::kRelease, id, Outcome::kClaimed, -1, 0, "", utc_now()};
    return kept_if_lost(k, e, [&] { return apply(k, false, e); });
  }

  bool attempts(std::vector<Attempt> &out, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    out.clear();
    if (!online(e)) return false;
    Result r(c_->run((std::string("SELECT ") + kAttemptColumns + " FROM ktic_attempts ORDER BY id").c_str()));
    if (!r.ok()) return fail(e, r);
    for (int i = 0; i < r.rows(); ++i) out.push_back(attempt_of(r, i));
    return true;
  }

  bool next_serial(long long &serial, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!online(e)) return false;
    Result r(c_->run("SELECT next_serial FROM ktic_counter"));
    if (!r.ok()) return fail(e, r);
    if (r.rows() != 1) return fail(e, "the journal has no running number");
    serial = r.integer(0, 0);
    return true;
  }

  bool liveness(Liveness &live, JournalError &e) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!online(e)) return false;
    std::set<std::string> stations;
    if (std::string why = live_stations(*c_, stations); !why.empty()) return fail(e, why);
    // A run counts itself out: what it leaves open when it ends is in doubt.
    stations.erase(o_.station);
    live = [stations](const Attempt &a) { return stations.count(a.station) > 0; };
    return true;
  }

  // Takes this station's lease for the life of the session: an advisory
  // lock keyed by the station's row, which the server lets go the moment
  // the session ends (its process killed included), so a station restarted
  // at once is not kept waiting, and a second process under the same name
  // is refused while the first lives. old_session: this process's own
  // session before a reconnect, which may still hold it (a backend that
  // stopped answering): it is told to end. "" or why not.
  std::string take_lease(int old_session = 0) {
    std::string previous_host, previous_spool;
    return take_lease(old_session, previous_host, previous_spool);
  }
  // The same, saying which host and spool the station's last process had.
  std::string take_lease(int old_session, std::string &previous_host, std::string &previous_spool) {
    Result ins(c_->run("INSERT INTO ktic_stations(name) VALUES($1) ON CONFLICT (name) DO NOTHING", {o_.station}));
    if (!ins.ok()) return "cannot take the station's lease: " + c_->message();
    Result got(c_->run("SELECT id, pg_try_advisory_lock(" + std::string(kLeaseClass) +
                           ", id), host, coalesce(pid::text, '?'), coalesce(to_char(since, 'YYYY-MM-DD HH24:MI:SS TZ'), '?'),"
                           " (SELECT l.pid FROM pg_locks l WHERE " + lease_lock_match("s.id") + "),"
                           " coalesce(spool, '')"
                           " FROM ktic_stations s WHERE name=$1",
                       {o_.station}));
    if (!got.ok() || got.rows() != 1) return "cannot take the station's lease: " + c_->message();
    if (got.text(0, 1) != "t") {
      const int holder = got.null(0, 5) ? 0 : int(got.integer(0, 5));
      if (old_session && holder == old_session) {
        Result told(c_->run("SELECT pg_terminate_backend($1)", {std::to_string(old_session)}));
        return "this station's old session (server process " + std::to_string(old_session) +
               ") still holds its lease: it was told to end";
      }
      return "station " + o_.station + " is running already: on " + got.text(0, 2) + " since " + got.text(0, 4) +
             " (process " + got.text(0, 3) + "); one process per station name (--station NAME names this one)";
    }
    previous_host = got.text(0, 2);
    previous_spool = got.text(0, 6);
    Result mine(c_->run("UPDATE ktic_stations SET host=$2, pid=$3, since=clock_timestamp(), spool=$4 WHERE id=$1",
                        {got.text(0, 0), host_name(), std::to_string(::getpid()), o_.spool}));
    if (!mine.ok()) return "cannot take the station's lease: " + c_->message();
    lease_session_ = c_->backend();
    return "";
  }

  // Notes when this run started, on the database's clock; "" or why not.
  std::string start_run() {
    Result r(c_->run("SELECT clock_timestamp()"));
    if (!r.ok() || r.rows() != 1) return "cannot read the database's clock: " + c_->message();
    run_started_ = r.text(0, 0);
    return "";
  }

  // Reads the batch's identity as it stands; "" or why not.
  std::string load() {
    Result meta(c_->run("SELECT name, value FROM ktic_meta"));
    if (!meta.ok()) return "cannot read the batch: " + c_->message();
    for (int i = 0; i < meta.rows(); ++i) {
      if (meta.text(i, 0) == "template_sha256") id_.template_sha256 = meta.text(i, 1);
      if (meta.text(i, 0) == "records_sha256") id_.records_sha256 = meta.text(i, 1);
    }
    Result keys(c_->run("SELECT key FROM ktic_records ORDER BY pos"));
    if (!keys.ok()) return "cannot read the batch: " + c_->message();
    for (int i = 0; i < keys.rows(); ++i) id_.keys.push_back(keys.text(i, 0));
    return "";
  }

  // Makes the batch for id in an empty schema, or checks the one there;
  // "" or why not.
  std::string make_or_check(const JournalIdentity &id) {
    JournalError e;
    if (!begin(e)) return e.why;
    // One station makes the batch; the others wait here, then find it.
    if (Result lock(c_->run("LOCK TABLE ktic_meta IN EXCLUSIVE MODE")); !lock.ok())
      return rollback(e, lock), e.why;
    Result meta(c_->run("SELECT name, value FROM ktic_meta"));
    if (!meta.ok()) return rollback(e, meta), e.why;
    if (meta.rows() == 0) {
      if (!create(id, e)) return rollback(e), "cannot make the journal in the database: " + e.why;
      if (!commit(e)) return e.why;
      id_ = id;
      return "";
    }
    for (int i = 0; i < meta.rows(); ++i) {
      if (meta.text(i, 0) == "template_sha256") id_.template_sha256 = meta.text(i, 1);
      if (meta.text(i, 0) == "records_sha256") id_.records_sha256 = meta.text(i, 1);
    }
    Result keys(c_->run("SELECT key FROM ktic_records ORDER BY pos"));
    if (!keys.ok()) return rollback(e, keys), e.why;
    for (int i = 0; i < keys.rows(); ++i) id_.keys.push_back(keys.text(i, 0));
    if (id_.template_sha256.empty() && id_.records_sha256 == id.records_sha256 && same_keys(id_, id)) {
      // Records imported, no station yet: the first one binds the batch to
      // its template and starts the running numbers.
      if (!bind_template(id.template_sha256, e)) return rollback(e), "cannot start the batch: " + e.why;
      if (!commit(e)) return e.why;
      id_.template_sha256 = id.template_sha256;
      return "";
    }
    rollback(e);
    if (id_.template_sha256 != id.template_sha256)
      return "the database's batch belongs to another template (SHA-256 " + short_sha(id_.template_sha256) +
             ", this one " + short_sha(id.template_sha256) + ")";
    if (id_.records_sha256 != id.records_sha256 || !same_keys(id_, id))
      return "the database's batch belongs to another record set (" + record_set_difference(id_, id) + ")";
    return "";
  }

 private:
  // False, saying the connection is lost, while outcomes are kept locally.
  bool online(JournalError &e) {
    if (!offline_) return true;
    e.full = false;
    e.lost = true;
    e.why = "the connection to the database is lost: " + lost_why_;
    return false;
  }

  // Runs step on the database; when the connection is lost (now or
  // before), keeps k in the station's spool instead, on the disk before
  // this returns true. A database that refuses the step for any other
  // reason (its schema gone, its disk full) gets it kept all the same, and
  // the step fails saying so: the run stops, and nothing it did is lost.
  // Without a spool a failure fails as before.
  template <class Step>
  bool kept_if_lost(const KeptOutcome &k, JournalError &e, Step step) {
    if (!offline_) {
      if (step()) return true;
      if (!spool_) return false;
      if (!e.lost) {
        const JournalError refused = e;
        if (std::string why = spool_->keep(k); !why.empty()) return e.why = refused.why + ", and " + why, false;
        e = refused;
        e.why += "; the outcome is kept in " + spool_->path() +
                 ", and the next run of this station writes it to the database first";
        return false;
      }
      lost_why_ = e.why.substr(std::min(e.why.size(), std::string("the connection to the database is lost: ").size()));
      offline_ = true;
    }
    if (std::string why = spool_->keep(k); !why.empty()) {
      e.lost = false;
      e.why = "the connection to the database is lost, and " + why;
      return false;
    }
    return true;
  }

  // One step on an attempt in its own transaction. kept: a step kept while
  // the database was away, applied only to an attempt still this station's
  // and open, so that applying it again, or after an operator's release,
  // changes nothing.
  bool apply(const KeptOutcome &k, bool kept, JournalError &e) {
    const std::string id = std::to_string(k.attempt);
    if (!kept && !begin(e)) return false;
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
      if (kept) sql += " AND station=$3 AND ended IS NULL AND outcome NOT IN ('claimed','written')";
    } else {
      sql = "DELETE FROM ktic_attempts WHERE id=$1 AND outcome='claimed'";
      if (kept) sql += " AND station=$2 AND ended IS NULL";
    }
    if (kept) params.push_back(o_.station);
    sql += " RETURNING record_key, serial";
    Result r(c_->run(sql.c_str(), params));
    if (!r.ok()) return fail(e, r), done(false);
    if (r.rows() != 1) {
      if (kept) return true;  // no longer ours, or already done
      return fail(e, k.step == S::kClose ? "the journal has no attempt " + id
                                         : "the journal has no claim " + id + " to take back"),
             done(false);
    }
    if (k.step == S::kRelease) {
      // The number of a claim taken back is the next claim's: no gaps.
      Result free(c_->run("INSERT INTO ktic_free_serials SELECT $1::bigint WHERE NOT EXISTS"
                          " (SELECT 1 FROM ktic_attempts WHERE serial=$1::bigint) ON CONFLICT DO NOTHING",
                          {r.text(0, 1)}));
      if (!free.ok()) return fail(e, free), done(false);
    }
    return done(set_record(r.text(0, 0), e));
  }

  // Writes the kept outcomes in one transaction, then empties the spool;
  // "" or why not (the spool keeps them).
  std::string write_kept(size_t &written) {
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

  bool create(const JournalIdentity &id, JournalError &e) {
    Result sha(c_->run("INSERT INTO ktic_meta VALUES('records_sha256',$1)", {id.records_sha256}));
    if (!sha.ok()) return fail(e, sha);
    if (!bind_template(id.template_sha256, e)) return false;
    long long pos = 0;
    for (size_t i = 0; i < id.size(); ++i) {
      Result r(c_->run("INSERT INTO ktic_records(pos, key) VALUES($1,$2)", {std::to_string(pos++), std::string(id.key(i))}));
      if (!r.ok()) return fail(e, r);
    }
    return true;
  }

  bool bind_template(const std::string &template_sha256, JournalError &e) {
    const std::pair<const char *, std::string> meta[] = {{"template_sha256", template_sha256}, {"created", utc_now()}};
    for (const auto &[name, value] : meta) {
      Result r(c_->run("INSERT INTO ktic_meta VALUES($1,$2)", {name, value}));
      if (!r.ok()) return fail(e, r);
    }
    Result s(c_->run("INSERT INTO ktic_counter VALUES($1)", {std::to_string(o_.serial_start)}));
    return s.ok() || fail(e, s);
  }

  // Claims the first record this run may take that no other station
  // holds, inside the caller's transaction: a pending one, else one to try
  // again (failed, or spoiled when asked, its attempt ended before this run
  // started); false with e.why empty when none is left. Each query has an
  // index of its own, and the pending one (nearly every claim) stays as
  // short as it can be.
  bool next_to_claim(Attempt &a, const Filler &fill, JournalError &e) {
    Result pending(c_->run("SELECT key, pos FROM ktic_records WHERE state='pending' ORDER BY pos LIMIT 1 FOR UPDATE SKIP LOCKED"));
    if (!pending.ok()) return fail(e, pending);
    const bool none_pending = pending.rows() == 0;
    Result retry(!none_pending ? nullptr
                               : c_->run("SELECT key, pos FROM ktic_records WHERE state IN ('failed','spoiled') AND"
                                     " ended_at < $1::timestamptz AND (state='failed' OR $2::boolean)"
                                     " ORDER BY pos LIMIT 1 FOR UPDATE SKIP LOCKED",
                                     {run_started_, o_.reissue_spoiled ? "true" : "false"}));
    if (none_pending && !retry.ok()) return fail(e, retry);
    const Result &r = none_pending ? retry : pending;
    a.key.clear();
    if (r.rows() == 0) return fail(e, "");
    a.key = r.text(0, 0);
    a.pos = r.integer(0, 1);
    if (insert(a, e, fill)) return true;
    a.key.clear();
    return false;
  }

  // A new attempt in flight on this station, inside the caller's transaction.
  bool insert(Attempt &a, JournalError &e, const Filler &fill = nullptr) {
    // The counter's row is the one every claim takes in turn: running
    // numbers stay without gaps and never go to two cards.
    Result n(c_->run("SELECT next_serial FROM ktic_counter FOR UPDATE"));
    if (!n.ok()) return fail(e, n);
    if (n.rows() != 1) return fail(e, "the journal has no running number");
    const long long next = n.integer(0, 0);
    if (a.serial < 0) {
      // A number taken back with its claim goes first.
      Result free(c_->run("DELETE FROM ktic_free_serials WHERE serial=(SELECT min(serial) FROM ktic_free_serials)"
                          " RETURNING serial"));
      if (!free.ok()) return fail(e, free);
      a.serial = free.rows() == 1 ? free.integer(0, 0) : next;
    }
    a.started = utc_now();
    a.ended.clear();
    a.outcome = Outcome::kClaimed;
    a.station = o_.station;
    if (std::string why; fill && !fill(a, why)) return fail(e, why.empty() ? "the card cannot be made" : why);
    Result ins(c_->run("INSERT INTO ktic_attempts(record_key, station, device, reader_snr, serial, started, outcome,"
                   " written_sha256, plan) VALUES($1,$2,$3,$4,$5,$6,$7,$8,decode($9,'hex')) RETURNING id",
                   {a.key, a.station, a.device, a.reader_snr, std::to_string(a.serial), a.started,
                    outcome_name(a.outcome), a.written_sha256, hex_of(a.plan)}));
    if (!ins.ok()) return fail(e, ins);
    a.id = ins.integer(0, 0);
    if (a.serial >= next) {
      Result up(c_->run("UPDATE ktic_counter SET next_serial=$1", {std::to_string(a.serial + 1)}));
      if (!up.ok()) return fail(e, up);
    }
    Result rec(c_->run("UPDATE ktic_records SET state='claimed', station=$2, device=$3 WHERE key=$1",
                   {a.key, a.station, a.device}));
    if (!rec.ok()) return fail(e, rec);
    return true;
  }

  // kept_at: a step kept while the database was away, made when it
  // happened, and only on an attempt still in flight on this station.
  bool update(long long id, Outcome o, long long statement, long long code, const std::string &note,
              JournalError &e, bool open = false, const std::string *kept_at = nullptr) {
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
      sql += " AND station=$7 AND ended IS NULL AND outcome IN ('claimed','written')";
      p.push_back(o_.station);
    }
    Result up(c_->run((sql + " RETURNING record_key").c_str(), p));
    if (!up.ok()) return fail(e, up);
    if (up.rows() != 1) return kept_at ? true : fail(e, "the journal has no attempt " + std::to_string(id));
    return set_record(up.text(0, 0), e);
  }

  // The record's row from its last attempt: held by its station and reader
  // while in flight, free again (pending) when it has none, and when that
  // attempt ended (which decides which runs may try a failed record again).
  // Two plain statements: one that joins them costs the server more to
  // plan than the round trip it saves.
  bool set_record(const std::string &key, JournalError &e) {
    Result last(c_->run("SELECT outcome, station, device, ended_at FROM ktic_attempts WHERE record_key=$1"
                               " ORDER BY id DESC LIMIT 1",
                    {key}));
    if (!last.ok()) return fail(e, last);
    std::vector<std::string> p{key, state_name(RecordState::kPending), "", "", ""};
    if (last.rows() == 1) {
      Outcome o = Outcome::kDoubt;
      outcome_from_name(last.text(0, 0), o);
      p[1] = record_state_after(o);
      if (in_flight(o)) p[2] = last.text(0, 1), p[3] = last.text(0, 2);
      if (!last.null(0, 3)) p[4] = last.text(0, 3);
    }
    Result r(c_->run("UPDATE ktic_records SET state=$2, station=NULLIF($3,''), device=NULLIF($4,''),"
                 " ended_at=NULLIF($5,'')::timestamptz WHERE key=$1",
                 p));
    return r.ok() || fail(e, r);
  }

  bool begin(JournalError &e) {
    Result r(c_->run("BEGIN"));
    return r.ok() || fail(e, r);
  }

  // A card's issued mark in one round trip, committed without waiting for
  // the server's disk (it follows the written mark, which is there): only
  // on an attempt of this station still written and open. False with
  // e.why empty when there is no such attempt.
  bool issued_now(long long id, const std::string &at, JournalError &e) {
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
    const bool answered = c_->exec_each(sql, r);
    for (const auto &one : r)
      if (!one->ok()) return fail(e, *one), rollback(e);
    if (!answered || r.size() != 4) return lost(e), rollback(e);
    e = JournalError{};
    return r[2]->integer(0, 0) == 1;
  }

  // settle_and_claim_next's transaction: the marks (the issued ones waiting
  // and this card's), the counter's row taken, the next record to claim
  // and the lowest running number taken back, in one round trip; then the
  // card is made and the claim goes in with the commit, in a second.
  bool mark_and_claim(long long id, Outcome o, Attempt &a, const Filler &fill, JournalError &e, long long &made) {
    const std::string mark =
        "WITH a AS (UPDATE ktic_attempts SET outcome=" + c_->literal(outcome_name(o)) +
        ", ended=NULL, ended_at=NULL, statement=NULL, code=0, note='' WHERE id=" + std::to_string(id) +
        " RETURNING id, record_key, station, device), r AS (UPDATE ktic_records r SET state='claimed',"
        " station=a.station, device=a.device, ended_at=NULL FROM a WHERE r.key=a.record_key AND NOT EXISTS"
        " (SELECT 1 FROM ktic_attempts x WHERE x.record_key=a.record_key AND x.id>a.id) RETURNING r.key)"
        " SELECT count(*) FROM a";
    if (!in_flight(o)) {
      // Only a card's written mark goes this way.
      if (!begin(e) || !update(id, o, -1, 0, "", e)) return rollback(e);
      if (!next_to_claim(a, fill, e) && !e.why.empty()) return rollback(e);
      return commit(e);
    }
    // Committed without waiting for the disk, so that the counter's row is
    // let go at once; made durable after it (see durable()).
    const size_t head = 2;
    const std::string sql = "BEGIN;SET LOCAL synchronous_commit TO off;" + mark +
           ";SELECT next_serial FROM ktic_counter FOR UPDATE"
           // A statement of its own, so that it reads the numbers taken back
           // once the counter's row is ours: a claim that waited for the row
           // then sees what the claim before it took (a subquery of the
           // statement that waits would read them as they were before).
           ";SELECT min(serial) FROM ktic_free_serials"
           ";SELECT key, pos FROM ktic_records WHERE state='pending' ORDER BY pos LIMIT 1 FOR UPDATE SKIP LOCKED";
    std::vector<std::unique_ptr<Result>> r;
    const bool answered = c_->exec_each(sql, r);
    for (const auto &one : r)
      if (!one->ok()) return fail(e, *one), rollback(e);
    if (!answered || r.size() != head + 4) return lost(e), rollback(e);
    const Result &marked = *r[head], &counter = *r[head + 1], &taken = *r[head + 2], &pending = *r[head + 3];
    if (marked.integer(0, 0) != 1) return rollback(e, "the journal has no attempt " + std::to_string(id));
    if (counter.rows() != 1) return rollback(e, "the journal has no running number");
    if (pending.rows() == 0) {
      // None pending: the records to try again, as a claim of its own
      // finds them. Committed without waiting for the disk all the same:
      // the mark (and a claim) are made durable after.
      if (!next_to_claim(a, fill, e) && !e.why.empty()) return rollback(e);
      if (!commit(e)) return false;
      made = ++committed_;
      return true;
    }
    a.key = pending.text(0, 0);
    a.pos = pending.integer(0, 1);
    const long long next = counter.integer(0, 0);
    const bool taken_back = a.serial < 0 && !taken.null(0, 0);
    if (a.serial < 0) a.serial = taken_back ? taken.integer(0, 0) : next;
    a.started = utc_now();
    a.ended.clear();
    a.outcome = Outcome::kClaimed;
    a.station = o_.station;
    if (std::string why; fill && !fill(a, why)) {
      a.key.clear();
      return rollback(e, why.empty() ? "the card cannot be made" : why);
    }
    const std::string key = c_->literal(a.key), station = c_->literal(a.station), device = c_->literal(a.device);
    std::string claim =
        "INSERT INTO ktic_attempts(record_key, station, device, reader_snr, serial, started, outcome, written_sha256,"
        " plan) VALUES(" + key + "," + station + "," + device + "," + c_->literal(a.reader_snr) + "," +
        std::to_string(a.serial) + "," + c_->literal(a.started) + ",'claimed'," + c_->literal(a.written_sha256) +
        ",decode('" + hex_of(a.plan) + "','hex')) RETURNING id;";
    if (taken_back) claim += "DELETE FROM ktic_free_serials WHERE serial=" + std::to_string(a.serial) + " RETURNING serial;";
    if (a.serial >= next) claim += "UPDATE ktic_counter SET next_serial=" + std::to_string(a.serial + 1) + ";";
    claim += "UPDATE ktic_records SET state='claimed', station=" + station + ", device=" + device +
             " WHERE key=" + key + ";COMMIT";
    if (key.empty() || station.empty() || device.empty()) return rollback(e, "a key or name that is not text");
    const size_t statements = 3 + (taken_back ? 1 : 0) + (a.serial >= next ? 1 : 0);
    const bool done = c_->exec_each(claim, r);
    for (const auto &one : r)
      if (!one->ok()) {
        fail(e, *one);
        a.key.clear();
        return rollback(e);
      }
    if (!done || r.size() != statements || r[0]->rows() != 1) {
      a.key.clear();
      return lost(e), rollback(e);
    }
    if (taken_back && r[1]->rows() != 1) {
      // Never expected while every claim holds the counter's row: the
      // number is not given out twice all the same.
      a.key.clear();
      return rollback(e, "running number " + std::to_string(a.serial) + " was taken by another claim");
    }
    a.id = r[0]->integer(0, 0);
    made = ++committed_;
    return true;
  }

  // Makes the commits this session made without waiting for the disk
  // durable, up to commit: a write of the station's own row through a
  // session of its own, committed the usual way, waits for the server's
  // log to be on the disk up to it, and so past every commit before it.
  // The steps of a station's readers that fall in the same moment share
  // one such sync (group commit), and the station's session is not held
  // while the server's disk works, nor is the counter's row, which every
  // claim of every station takes in turn.
  bool durable(long long commit, JournalError &e) {
    std::lock_guard<std::mutex> g(sync_mu_);
    if (synced_ >= commit) return true;
    const long long upto = committed_;
    Result r(sync_->run("UPDATE ktic_stations SET since=since WHERE name=$1", {o_.station}));
    if (!r.ok()) {
      e.full = false;
      e.lost = true;
      e.why = "the connection to the database is lost: " + sync_->message();
      return false;
    }
    synced_ = upto;
    return true;
  }

 public:
  // Opens the station's second session, which only waits for the disk;
  // "" or why not.
  std::string open_sync(const std::string &conninfo) {
    sync_ = std::make_unique<Connection>();
    return sync_->open(conninfo, o_.db_timeout_s, "ktic " + o_.station + " sync");
  }

 private:
  bool commit(JournalError &e) {
    Result r(c_->run("COMMIT"));
    if (r.ok()) return true;
    fail(e, r);
    return rollback(e);
  }
  // Undoes the transaction; e already says why.
  bool rollback(JournalError &) {
    Result r(c_->run("ROLLBACK"));
    return false;
  }
  bool rollback(JournalError &e, const Result &r) {
    fail(e, r);
    return rollback(e);
  }
  bool rollback(JournalError &e, const std::string &why) {
    fail(e, why);
    return rollback(e);
  }
  bool fail(JournalError &e, const Result &r) {
    e.full = false;
    e.lost = false;
    std::string m = one_line(PQresultErrorMessage(r.get()));
    if (m.empty()) m = c_->message();
    const char *sqlstate = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    // Class 53: the server is out of disk, memory or connections.
    e.full = sqlstate && std::string(sqlstate).rfind("53", 0) == 0;
    // A server gone in the middle of a command leaves no SQLSTATE.
    e.lost = c_->lost() || !sqlstate;
    e.why = (e.lost ? "the connection to the database is lost: " : "the database: ") + m;
    return false;
  }
  bool fail(JournalError &e, const std::string &why) {
    e.full = false;
    e.lost = false;
    e.why = why;
    return false;
  }
  // No answer came (the connection broke, or the deadline passed).
  bool lost(JournalError &e) {
    e.full = false;
    e.lost = true;
    e.why = "the connection to the database is lost: " + c_->message();
    return false;
  }

  mutable std::mutex mu_;
  std::unique_ptr<Connection> c_;
  std::unique_ptr<Connection> sync_;  // the session that waits for the disk (durable())
  std::mutex sync_mu_;
  long long synced_ = 0;                 // commits known durable (under sync_mu_)
  std::atomic<long long> committed_{0};  // commits made without waiting for the disk
  PgJournalOptions o_;
  JournalIdentity id_;
  std::unique_ptr<OutcomeSpool> spool_;  // null: a lost connection is a journal failure
  std::atomic<bool> offline_{false};
  std::string lost_why_;
  int lease_session_ = 0;  // the server process of the session that took the lease
  std::string run_started_ = "-infinity";  // as the database wrote it
};

}  // namespace

std::unique_ptr<SharedJournal> open_pg_journal_to_read(const std::string &conninfo, std::string &why) {
  auto c = std::make_unique<Connection>();
  if (why = connect_current(*c, conninfo); !why.empty()) return nullptr;
  auto j = std::make_unique<PgJournal>(std::move(c), PgJournalOptions{});
  if (why = j->load(); !why.empty()) return nullptr;
  return j;
}

// "" unless the station's last process, on this machine, kept outcomes in
// another file than this one's: then why the run may not start.
std::string kept_elsewhere(const PgJournalOptions &o, const std::string &host, const std::string &spool) {
  if (spool.empty() || spool == o.spool || host != host_name()) return "";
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
  if (why = c->open(conninfo, options.db_timeout_s, "ktic " + options.station); !why.empty()) return nullptr;
  const int version = pg::schema_version(*c, why);
  if (version < 0) {
    why = "cannot read the database's schema version: " + why;
    return nullptr;
  }
  if (why = pg::version_problem(version); !why.empty()) return nullptr;
  auto j = std::make_unique<PgJournal>(std::move(c), options);
  std::string previous_host, previous_spool;
  if (why = j->take_lease(0, previous_host, previous_spool); !why.empty()) return nullptr;
  if (why = j->open_sync(conninfo); !why.empty()) return nullptr;
  // Outcomes the station's last process kept where this one does not look
  // would leave its cards in flight, to be taken for blank ones: refused,
  // saying where they are.
  if (why = kept_elsewhere(options, previous_host, previous_spool); !why.empty()) {
    if (options.spool_failed) *options.spool_failed = true;
    return nullptr;
  }
  if (why = j->make_or_check(id); !why.empty()) return nullptr;
  if (why = j->start_run(); !why.empty()) return nullptr;
  if (!options.spool.empty()) {
    size_t written = 0;
    bool file_failed = false;
    if (why = j->open_spool(options.spool, written, file_failed); !why.empty()) {
      if (options.spool_failed) *options.spool_failed = file_failed;
      return nullptr;
    }
    if (options.kept_written) *options.kept_written = written;
  }
  return j;
}

}  // namespace ktic::issuing
