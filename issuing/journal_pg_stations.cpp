/*
 * Finds a station's lease among the server's locks, lists which stations hold one, and names this
 * machine. release_pg_station frees a stopped station's work in one transaction. It first takes
 * that station's lease for itself, so the station cannot start while this runs. It then ends the
 * station's open attempts: already decided ones are closed, written ones become issued and claimed
 * ones become doubt, and each record's row follows.
 */
#include <unistd.h>

#include "issuing/journal_pg.h"
#include "issuing/journal_pg_parts.h"

namespace ktic::issuing {

namespace pg {

// The id is spliced in as SQL text, so callers pass a column expression such as s.id. Only granted
// locks in the current database count, so a station with the same id in another database is not
// taken for this one.
std::string lease_lock_match(const std::string &id) {
  return std::string("l.locktype='advisory' AND l.granted AND l.classid=") + kLeaseClass + "::oid AND l.objid=(" + id +
         ")::oid AND l.objsubid=2 AND l.database=(SELECT oid FROM pg_database WHERE datname=current_database())";
}

// Names are added to out without clearing it, so the caller should pass an empty set.
std::string live_stations(Connection &c, std::set<std::string> &out) {
  Result r(c.run(("SELECT s.name FROM ktic_stations s WHERE EXISTS (SELECT 1 FROM pg_locks l WHERE " +
                  lease_lock_match("s.id") + ")")
                     .c_str()));
  if (!r.ok()) return "cannot read which stations are running: " + c.message();
  for (int i = 0; i < r.rows(); ++i) out.insert(r.text(i, 0));
  return "";
}

std::string host_name() {
  // The buffer starts zeroed and gethostname gets one byte less than its size, so the name always
  // ends in a zero. A failure or an empty name gives "?".
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "?";
  return name;
}

}  // namespace pg

using pg::Connection;
using pg::connect_current;
using pg::Result;

std::string release_pg_station(const std::string &conninfo, const std::string &station, long long &issued,
                               long long &doubt, long long &closed) {
  issued = doubt = closed = 0;
  Connection c;
  if (std::string why = connect_current(c, conninfo); !why.empty()) return why;
  // The transaction also bounds the advisory lock taken below, which is released at COMMIT or when
  // the connection ends.
  if (Result b(c.exec("BEGIN")); !b.ok()) return "cannot release: " + c.message();
  // A station that is running is not released: its lease is held. The
  // release holds it itself until it is done, so the station cannot start
  // in the middle.
  Result lease(c.run(("SELECT pg_try_advisory_xact_lock(" + std::string(pg::kLeaseClass) +
                      ", s.id), s.host, coalesce(s.pid::text, '?'),"
                      " coalesce(to_char(s.since, 'YYYY-MM-DD HH24:MI:SS TZ'), '?'),"
                      " (SELECT l.pid FROM pg_locks l WHERE " + pg::lease_lock_match("s.id") + ")"
                      " FROM ktic_stations s WHERE s.name=$1")
                         .c_str(),
                     {station}));
  if (!lease.ok()) return "cannot release: " + c.message();
  // An unknown station returns no row and passes this check. The updates below then change
  // nothing, and all three counts stay 0.
  if (lease.rows() == 1 && lease.text(0, 0) != "t")
    return "station " + station + " is running (on " + lease.text(0, 1) + " since " + lease.text(0, 3) +
           ", process " + lease.text(0, 2) +
           "): a running station is not released; stop it first (a machine that is gone: end its database "
           "session with SELECT pg_terminate_backend(" + lease.text(0, 4) + "))";
  // One timestamp serves every step, because the record update below picks this release's attempts
  // by ended equal to it.
  const std::string now = utc_now();
  // Attempts decided before the stop (failed, spoiled, in doubt) whose
  // cards were still to be set aside are ended as decided, so that their
  // records can be tried again.
  Result decided(c.run("WITH closed AS (UPDATE ktic_attempts SET ended=$2, ended_at=clock_timestamp()"
                       " WHERE station=$1 AND ended IS NULL AND outcome NOT IN ('claimed','written')"
                       " RETURNING record_key, outcome)"
                       " UPDATE ktic_records r SET state=c.outcome, station=NULL, device=NULL,"
                       " ended_at=clock_timestamp() FROM closed c WHERE r.key=c.record_key RETURNING r.key",
                       {station, now}));
  if (!decided.ok()) return "cannot release: " + c.message();
  // closed counts the record rows that were updated, one per attempt that was closed.
  closed = decided.rows();
  const struct {
    const char *from, *to, *note;
    long long *count;
  } steps[] = {
      {"written", "issued", "released by an operator: finished before its station stopped", &issued},
      {"claimed", "doubt", "released by an operator: in flight when its station stopped; look at the card in its reader",
       &doubt},
  };
  // Written attempts become issued and claimed ones doubt. Each count is the number of attempts
  // that changed.
  for (const auto &s : steps) {
    Result r(c.run("UPDATE ktic_attempts SET outcome=$3, ended=$4, ended_at=clock_timestamp(), note=$5"
                 " WHERE station=$1 AND outcome=$2 AND ended IS NULL RETURNING record_key",
                 {station, s.from, s.to, now, s.note}));
    if (!r.ok()) return "cannot release: " + c.message();
    *s.count = r.rows();
    // Only records still marked claimed by this station are changed, and only those whose attempt
    // was ended by this step at this timestamp.
    Result rec(c.run("UPDATE ktic_records SET state=$2, station=NULL, device=NULL, ended_at=clock_timestamp()"
                   " WHERE station=$1 AND state='claimed'"
                   " AND key IN (SELECT record_key FROM ktic_attempts WHERE station=$1 AND outcome=$2 AND ended=$3)",
                   {station, s.to, now}));
    if (!rec.ok()) return "cannot release: " + c.message();
  }
  // Nothing changes unless this commit succeeds; an early return leaves the transaction
  // uncommitted.
  if (Result done(c.run("COMMIT")); !done.ok()) return "cannot release: " + c.message();
  return "";
}

}  // namespace ktic::issuing
