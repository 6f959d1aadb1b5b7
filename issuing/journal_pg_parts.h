// What the PostgreSQL journal's pieces share: how a station's lease shows
// in the server's locks.
#pragma once

#include <set>
#include <string>

#include "issuing/pg_connection.h"

namespace ktic::issuing::pg {

// A station's lease is a session advisory lock of this class ("ktic"),
// keyed by the station's row.
constexpr const char *kLeaseClass = "1802791267";

// The condition on pg_locks (as l) for the lease of the station whose id is
// the SQL expression id.
std::string lease_lock_match(const std::string &id);

// The stations whose lease a live session holds; "" or why not.
std::string live_stations(Connection &c, std::set<std::string> &out);

// This machine's name, for a station's lease.
std::string host_name();

}  // namespace ktic::issuing::pg
