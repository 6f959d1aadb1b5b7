// The PostgreSQL journal's station lease, which stations are live, and
// when this run started.
#include <unistd.h>

#include <set>
#include <string>

#include "issuing/journal_pg_class.h"
#include "issuing/journal_pg_parts.h"

namespace ktic::issuing::pg {

// Holds mu_ for the whole read, so it does not interleave with an outcome being written on the
// shared connection; the stations come from the server's lock table, so a station counts as live
// only while some session holds its lease.
bool PgJournal::liveness(Liveness &live, JournalError &e) {
  std::lock_guard<std::mutex> l(mu_);
  // When the journal is offline, the result is whatever lost() reports for the stored reason, and
  // no query is sent.
  if (!online(e)) return false;
  std::set<std::string> stations;
  if (std::string why = live_stations(*c_, stations); !why.empty()) return fail(e, why);
  // A run counts itself out: what it leaves open when it ends is in doubt.
  stations.erase(o_.station);
  // The set is captured by value, so the predicate stays usable after this returns and does not
  // see stations that start or stop later.
  live = [stations](const Attempt &a) { return stations.count(a.station) > 0; };
  return true;
}

// For callers that do not need the station's earlier host and spool; those are read and dropped.
std::string PgJournal::take_lease(int old_session) {
  std::string previous_host, previous_spool;
  return take_lease(old_session, previous_host, previous_spool);
}

// Run on the journal's connection, so the lock is held for that session's life and goes when the
// connection drops; that is why reconnect takes it again. ON CONFLICT DO NOTHING makes the insert
// harmless when the station's row already exists.
std::string PgJournal::take_lease(int old_session, std::string &previous_host, std::string &previous_spool) {
  Result ins(c_->run("INSERT INTO ktic_stations(name) VALUES($1) ON CONFLICT (name) DO NOTHING", {o_.station}));
  if (!ins.ok()) return "cannot take the station's lease: " + c_->message();
  Result got(c_->run("SELECT id, pg_try_advisory_lock(" + std::string(kLeaseClass) +
                         ", id), host, coalesce(pid::text, '?'), coalesce(to_char(since, 'YYYY-MM-DD HH24:MI:SS TZ'), '?'),"
                         " (SELECT l.pid FROM pg_locks l WHERE " + lease_lock_match("s.id") + "),"
                         " coalesce(spool, '')"
                         " FROM ktic_stations s WHERE name=$1",
                     {o_.station}));
  if (!got.ok() || got.rows() != 1) return "cannot take the station's lease: " + c_->message();
  // Column 1 is the lock attempt's boolean as text, "t" when this session now holds the lease;
  // column 5 is the server process that holds it.
  if (got.text(0, 1) != "t") {
    // With no holder the value is 0; because old_session is tested first, 0 never matches a real
    // old session.
    const int holder = got.null(0, 5) ? 0 : int(got.integer(0, 5));
    if (old_session && holder == old_session) {
      // The old session is told to end, but this call still reports failure, so the caller must
      // try again once that session is gone.
      Result told(c_->run("SELECT pg_terminate_backend($1)", {std::to_string(old_session)}));
      return "this station's old session (server process " + std::to_string(old_session) +
             ") still holds its lease: it was told to end";
    }
    return "station " + o_.station + " is running already: on " + got.text(0, 2) + " since " + got.text(0, 4) +
           " (process " + got.text(0, 3) + "); one process per station name (--station NAME names this one)";
  }
  // Read before the UPDATE below overwrites host and spool with this run's values.
  previous_host = got.text(0, 2);
  previous_spool = got.text(0, 6);
  Result mine(c_->run("UPDATE ktic_stations SET host=$2, pid=$3, since=clock_timestamp(), spool=$4 WHERE id=$1",
                      {got.text(0, 0), host_name(), std::to_string(::getpid()), o_.spool}));
  if (!mine.ok()) return "cannot take the station's lease: " + c_->message();
  // Kept so that a later reconnect can name this session as the old one and end it if it still
  // holds the lease.
  lease_session_ = c_->backend();
  return "";
}

// The start is taken from the database's clock, not this machine's, so it compares with the
// timestamps the server writes.
std::string PgJournal::start_run() {
  Result r(c_->run("SELECT clock_timestamp()"));
  if (!r.ok() || r.rows() != 1) return "cannot read the database's clock: " + c_->message();
  run_started_ = r.text(0, 0);
  return "";
}

}  // namespace ktic::issuing::pg
