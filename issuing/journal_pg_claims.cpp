// The PostgreSQL journal's claims: a record taken for a reader's next card
// with its running number, alone or with the mark of the card before it,
// each committed once the server's log is on its disk.
#include <string>
#include <vector>

#include "base/hex.h"
#include "issuing/journal_pg_class.h"

namespace ktic::issuing::pg {

namespace {

// A bytea's value for decode(…, 'hex').
std::string hex_of(const std::vector<uint8_t> &b) { return base::to_hex(b, base::HexCase::Lower); }

}  // namespace

bool PgJournal::claim_key(Attempt &a, const Filler &fill, JournalError &e) {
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

bool PgJournal::claim_next(Attempt &a, const Filler &fill, JournalError &e) {
  std::lock_guard<std::mutex> l(mu_);
  if (!online(e) || !begin(e)) return false;
  if (!next_to_claim(a, fill, e)) return rollback(e);
  return commit(e);
}

bool PgJournal::settle_and_claim_next(long long id, Outcome o, Attempt &next, const Filler &fill,
                                      JournalError &e) {
  const KeptOutcome k{KeptOutcome::Step::kSettle, id, o, -1, 0, "", utc_now()};
  std::lock_guard<std::mutex> l(mu_);
  next.key.clear();
  const auto both = [&] { return mark_and_claim(id, o, next, fill, e); };
  // Lost: the settle is kept, and nothing is claimed.
  if (!kept_if_lost(k, e, both)) return false;
  if (offline_) {
    next.key.clear();
    online(e);  // says why nothing was claimed
  }
  return true;
}

bool PgJournal::settle_and_claim(long long id, Outcome o, Attempt &next, JournalError &e) {
  std::lock_guard<std::mutex> l(mu_);
  if (!online(e) || !begin(e)) return false;
  if (!update(id, o, -1, 0, "", e) || !insert(next, e)) return rollback(e);
  return commit(e);
}

bool PgJournal::next_to_claim(Attempt &a, const Filler &fill, JournalError &e) {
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

bool PgJournal::insert(Attempt &a, JournalError &e, const Filler &fill) {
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

bool PgJournal::mark_and_claim(long long id, Outcome o, Attempt &a, const Filler &fill, JournalError &e) {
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
  // Committed the usual way, waiting for the server's disk, before the
  // card's first byte. (A commit that did not wait, made durable after it
  // through a second session, was found gone after a crash of the server
  // when the station had been told it was durable.)
  const size_t head = 1;
  const std::string sql = "BEGIN;" + mark +
         ";SELECT next_serial FROM ktic_counter FOR UPDATE"
         // A statement of its own, so that it reads the numbers taken back
         // once the counter's row is ours: a claim that waited for the row
         // then sees what the claim before it took (a subquery of the
         // statement that waits would read them as they were before).
         ";SELECT min(serial) FROM ktic_free_serials"
         ";SELECT key, pos FROM ktic_records WHERE state='pending' ORDER BY pos LIMIT 1 FOR UPDATE SKIP LOCKED";
  std::vector<std::unique_ptr<Result>> r;
  if (!run_together(sql, head + 4, r, e)) return false;
  const Result &marked = *r[head], &counter = *r[head + 1], &taken = *r[head + 2], &pending = *r[head + 3];
  if (marked.integer(0, 0) != 1) return rollback(e, "the journal has no attempt " + std::to_string(id));
  if (counter.rows() != 1) return rollback(e, "the journal has no running number");
  if (pending.rows() == 0) {
    // None pending: the records to try again, as a claim of its own
    // finds them.
    if (!next_to_claim(a, fill, e) && !e.why.empty()) return rollback(e);
    return commit(e);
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
  if (!run_together(claim, statements, r, e)) {
    a.key.clear();
    return false;
  }
  if (r[0]->rows() != 1) {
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
  return true;
}

}  // namespace ktic::issuing::pg
