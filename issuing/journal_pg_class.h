// The PostgreSQL journal's class, shared by its pieces: the claims
// (journal_pg_claims.cpp), the outcomes and the spool of kept ones
// (journal_pg_outcomes.cpp), the station's lease and the run's start
// (journal_pg_lease.cpp), and the batch, the reads and the transactions
// (journal_pg.cpp, which opens it).
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "issuing/journal_pg.h"
#include "issuing/outcome_spool.h"
#include "issuing/pg_connection.h"

namespace ktic::issuing::pg {

class PgJournal : public SharedJournal {
 public:
  PgJournal(std::unique_ptr<Connection> c, PgJournalOptions o) : c_(std::move(c)), o_(std::move(o)) {}

  const JournalIdentity &identity() const override { return id_; }
  const std::string &station() const override { return o_.station; }

  // Claims (journal_pg_claims.cpp).
  bool claim(Attempt &a, JournalError &e) override { return claim_key(a, nullptr, e); }
  bool claim_key(Attempt &a, const Filler &fill, JournalError &e) override;
  using SharedJournal::claim_next;
  bool claim_next(Attempt &a, const Filler &fill, JournalError &e) override;
  // A station's step per card: the card's mark (written) and the claim of
  // the record for the reader's next card, with the issued marks of the
  // cards that have left meanwhile, in one transaction of two round trips:
  // the marks, the next record and its running number; then, once the
  // card is made for them, the claim and the commit.
  bool settle_and_claim_next(long long id, Outcome o, Attempt &next, const Filler &fill, JournalError &e) override;
  bool settle_and_claim(long long id, Outcome o, Attempt &next, JournalError &e) override;

  // Outcomes, and the spool of those kept while the database is away
  // (journal_pg_outcomes.cpp).
  bool settle(long long id, Outcome o, long long statement, long long code, const std::string &note,
              JournalError &e) override;
  bool decide(long long id, Outcome o, const std::string &note, JournalError &e) override;
  bool close(long long id, JournalError &e) override;
  bool release(long long id, JournalError &e) override;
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
  bool reconnect(size_t &written, std::string &why) override;
  // Opens the station's store of kept outcomes and writes to the database
  // what a stopped run kept there; "" or why not.
  std::string open_spool(const std::string &path, size_t &written, bool &file_failed);

  // The lease and the run's start (journal_pg_lease.cpp).
  bool liveness(Liveness &live, JournalError &e) override;
  // Takes this station's lease for the life of the session: an advisory
  // lock keyed by the station's row, which the server lets go the moment
  // the session ends (its process killed included), so a station restarted
  // at once is not kept waiting, and a second process under the same name
  // is refused while the first lives. old_session: this process's own
  // session before a reconnect, which may still hold it (a backend that
  // stopped answering): it is told to end. "" or why not.
  std::string take_lease(int old_session = 0);
  // The same, saying which host and spool the station's last process had.
  std::string take_lease(int old_session, std::string &previous_host, std::string &previous_spool);
  // Notes when this run started, on the database's clock; "" or why not.
  std::string start_run();

  // The batch and the reads (journal_pg.cpp).
  bool attempts(std::vector<Attempt> &out, JournalError &e) override;
  // A batch of a million records is read by queries a row at a time, not
  // from every attempt at once.
  bool each_record(const RecordVisitor &f, JournalError &e) override;
  bool counts(JournalCounts &out, const Liveness &live, JournalError &e) override;
  bool next_serial(long long &serial, JournalError &e) override;
  // Reads the batch's identity as it stands; "" or why not.
  std::string load();
  // Makes the batch for id in an empty schema, or checks the one there;
  // "" or why not.
  std::string make_or_check(const JournalIdentity &id);

 private:
  // Claims.
  // Claims the first record this run may take that no other station
  // holds, inside the caller's transaction: a pending one, else one to try
  // again (failed, or spoiled when asked, its attempt ended before this run
  // started); false with e.why empty when none is left. Each query has an
  // index of its own, and the pending one (nearly every claim) stays as
  // short as it can be.
  bool next_to_claim(Attempt &a, const Filler &fill, JournalError &e);
  // A new attempt in flight on this station, inside the caller's transaction.
  bool insert(Attempt &a, JournalError &e, const Filler &fill = nullptr);
  // settle_and_claim_next's transaction: the marks (the issued ones waiting
  // and this card's), the counter's row taken, the next record to claim
  // and the lowest running number taken back, in one round trip; then the
  // card is made and the claim goes in with the commit, in a second.
  bool mark_and_claim(long long id, Outcome o, Attempt &a, const Filler &fill, JournalError &e);

  // Outcomes.
  // False, saying the connection is lost, while outcomes are kept locally.
  bool online(JournalError &e);
  // Runs step on the database; when the connection is lost (now or
  // before), keeps k in the station's spool instead, on the disk before
  // this returns true. A database that refuses the step for any other
  // reason (its schema gone, its disk full) gets it kept all the same, and
  // the step fails saying so: the run stops, and nothing it did is lost.
  // Without a spool a failure fails as before.
  template <class Step>
  bool kept_if_lost(const KeptOutcome &k, JournalError &e, Step step);
  // One step on an attempt in its own transaction. kept: a step kept while
  // the database was away, applied only to an attempt still this station's
  // and open, so that applying it again, or after an operator's release,
  // changes nothing.
  bool apply(const KeptOutcome &k, bool kept, JournalError &e);
  // Writes the kept outcomes in one transaction, then empties the spool;
  // "" or why not (the spool keeps them).
  std::string write_kept(size_t &written);
  // kept_at: a step kept while the database was away, made when it
  // happened, and only on an attempt still in flight on this station.
  bool update(long long id, Outcome o, long long statement, long long code, const std::string &note,
              JournalError &e, bool open = false, const std::string *kept_at = nullptr);
  // The record's row from its last attempt: held by its station and reader
  // while in flight, free again (pending) when it has none, and when that
  // attempt ended (which decides which runs may try a failed record again).
  // Two plain statements: one that joins them costs the server more to
  // plan than the round trip it saves.
  bool set_record(const std::string &key, JournalError &e);
  // A card's issued mark in one round trip, committed without waiting for
  // the server's disk (it follows the written mark, which is there): only
  // on an attempt of this station still written and open. False with
  // e.why empty when there is no such attempt.
  bool issued_now(long long id, const std::string &at, JournalError &e);

  // The batch.
  // Runs query through a cursor inside the caller's transaction, f for
  // each row as the pieces come; false, e saying why, when the database
  // refused or the connection was lost.
  bool each_row(const std::string &query, const std::function<void(const Result &, int)> &f, JournalError &e);
  // The batch's identity as the database holds it, into id_: its digests
  // from meta (the rows of ktic_meta, read by the caller), and its records'
  // keys in order when keys is asked; false when they cannot be read.
  bool read_identity(const Result &meta, JournalError &e, bool keys);
  // How the database's keys differ from id's, in order, read a piece at a
  // time inside the caller's transaction ("" when they do not); false when
  // they cannot be read.
  bool differs(const JournalIdentity &id, std::string &difference, JournalError &e);
  bool create(const JournalIdentity &id, JournalError &e);
  bool bind_template(const std::string &template_sha256, JournalError &e);

  // Transactions, and what a failed statement says.
  bool begin(JournalError &e);
  // Runs statements sent together, in one round trip, keeping each one's
  // result in r; false, the transaction undone and e saying why, when one
  // failed or the answers were not count.
  bool run_together(const std::string &sql, size_t count, std::vector<std::unique_ptr<Result>> &r, JournalError &e);
  bool commit(JournalError &e);
  // Undoes the transaction; e already says why.
  bool rollback(JournalError &);
  bool rollback(JournalError &e, const Result &r);
  bool rollback(JournalError &e, const std::string &why);
  bool fail(JournalError &e, const Result &r);
  bool fail(JournalError &e, const std::string &why);
  // No answer came (the connection broke, or the deadline passed).
  bool lost(JournalError &e);
  // The connection counts as lost, for why.
  static bool lost(JournalError &e, const std::string &why);
  static constexpr const char *kLost = "the connection to the database is lost: ";

  mutable std::mutex mu_;
  std::unique_ptr<Connection> c_;
  PgJournalOptions o_;
  JournalIdentity id_;
  std::unique_ptr<OutcomeSpool> spool_;  // null: a lost connection is a journal failure
  std::atomic<bool> offline_{false};
  std::string lost_why_;
  int lease_session_ = 0;  // the server process of the session that took the lease
  std::string run_started_ = "-infinity";  // as the database wrote it
};

template <class Step>
bool PgJournal::kept_if_lost(const KeptOutcome &k, JournalError &e, Step step) {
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
    lost_why_ = e.why.substr(std::min(e.why.size(), std::string(kLost).size()));
    offline_ = true;
  }
  if (std::string why = spool_->keep(k); !why.empty()) {
    e.lost = false;
    e.why = "the connection to the database is lost, and " + why;
    return false;
  }
  return true;
}

}  // namespace ktic::issuing::pg
