#include "issuing/journal_pg.h"
#include "issuing/journal_pg_parts.h"

namespace ktic::issuing {

using pg::Connection;
using pg::connect_current;
using pg::Result;

std::string pg_progress(const std::string &conninfo, std::vector<PgProgress> &out) {
  Connection c;
  if (std::string why = connect_current(c, conninfo); !why.empty()) return why;
  out.clear();
  // Each record by its last attempt, counted per station and reader.
  Result r(c.run("SELECT coalesce(a.station,''), coalesce(a.device,''), a.outcome, count(*)"
                        " FROM ktic_records r LEFT JOIN LATERAL (SELECT station, device, outcome FROM ktic_attempts"
                        " WHERE record_key=r.key ORDER BY id DESC LIMIT 1) a ON true"
                        " GROUP BY 1, 2, 3 ORDER BY 1, 2, 3"));
  if (!r.ok()) return "cannot read the batch's progress: " + c.message();
  // A card in flight on a station that is running is in flight; on one that
  // is not, in doubt.
  std::set<std::string> live;
  if (std::string why = pg::live_stations(c, live); !why.empty()) return why;
  for (int i = 0; i < r.rows(); ++i) {
    PgProgress p;
    p.station = r.text(i, 0);
    p.device = r.text(i, 1);
    Outcome o = Outcome::kDoubt;
    p.state = r.null(i, 2) ? RecordState::kPending : (outcome_from_name(r.text(i, 2), o), state_of(o));
    if (!r.null(i, 2) && in_flight(o) && live.count(p.station)) p.state = RecordState::kInFlight;
    p.records = r.integer(i, 3);
    out.push_back(p);
  }
  return "";
}

}  // namespace ktic::issuing
