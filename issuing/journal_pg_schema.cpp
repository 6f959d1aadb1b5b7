/*
 * Reads which schema version a database carries (0 when there is no ktic_schema table, -1 with a
 * reason when it cannot be read) and compares it with the newest entry in kPgMigrations.
 * connect_current opens a connection and refuses any database that is not at exactly that version.
 * migrate_pg_schema brings a database up to date: every step runs in one transaction under a
 * transaction-level advisory lock.
 */
#include "issuing/journal_pg.h"
#include "issuing/migrations/pg_migrations.h"
#include "issuing/pg_connection.h"

namespace ktic::issuing {

namespace pg {

int schema_version(Connection &c, std::string &why) {
  Result has(c.run("SELECT to_regclass('ktic_schema') IS NOT NULL"));
  if (!has.ok()) return why = one_line(PQresultErrorMessage(has.get())), -1;
  if (has.text(0, 0) != "t") return 0;
  Result v(c.run("SELECT max(version) FROM ktic_schema"));
  if (!v.ok()) return why = one_line(PQresultErrorMessage(v.get())), -1;
  return v.null(0, 0) ? 0 : int(v.integer(0, 0));
}

// The last entry of kPgMigrations is taken as the newest.
int latest_version() { return kPgMigrations[std::size(kPgMigrations) - 1].version; }

std::string version_problem(int version) {
  if (version == 0) return "the database has no ktic schema (make it with: ktic db init)";
  // Any other version is reported as a problem, whether it is older or newer.
  if (version == latest_version()) return "";
  return "the database has ktic schema version " + std::to_string(version) + ", this ktic uses version " +
         std::to_string(latest_version()) +
         (version < latest_version() ? " (bring it up with: ktic db init)" : " (a newer ktic made it)");
}

std::string connect_current(Connection &c, const std::string &conninfo) {
  if (std::string why = c.open(conninfo); !why.empty()) return why;
  std::string why;
  const int version = schema_version(c, why);
  if (version < 0) return "cannot read the database's schema version: " + why;
  return version_problem(version);
}

}  // namespace pg

using pg::Connection;
using pg::latest_version;
using pg::Result;

int pg_schema_version() { return latest_version(); }

std::string migrate_pg_schema(const std::string &conninfo, int &version) {
  Connection c;
  if (std::string why = c.open(conninfo); !why.empty()) return why;
  // Stations that start together migrate one at a time.
  Result b(c.exec("BEGIN; SELECT pg_advisory_xact_lock(7022370206)"));
  if (!b.ok()) return "cannot change the database's schema: " + c.message();
  std::string why;
  version = pg::schema_version(c, why);
  if (version < 0) return "cannot read the database's schema version: " + why;
  if (version > latest_version())
    return "the database has ktic schema version " + std::to_string(version) + ", newer than this ktic's " +
           std::to_string(latest_version());
  // A database with no table gets one inside the same transaction, so a failure later on leaves no
  // empty schema table behind.
  if (version == 0) {
    Result t(c.run("CREATE TABLE ktic_schema(version integer PRIMARY KEY, applied timestamptz NOT NULL)"));
    if (!t.ok()) return "cannot make the schema: " + c.message();
  }
  // Migrations at or below the current version are skipped. Each applied one is recorded right
  // after its SQL, and because everything commits together, a failure leaves the database at its
  // old version.
  for (const PgMigration &m : kPgMigrations) {
    if (m.version <= version) continue;
    Result r(c.exec(m.sql));
    if (!r.ok()) return "cannot apply schema version " + std::to_string(m.version) + ": " + c.message();
    Result v(c.run("INSERT INTO ktic_schema VALUES($1, now())", {std::to_string(m.version)}));
    if (!v.ok()) return "cannot apply schema version " + std::to_string(m.version) + ": " + c.message();
  }
  Result done(c.run("COMMIT"));
  if (!done.ok()) return "cannot change the database's schema: " + c.message();
  return "";
}

}  // namespace ktic::issuing
