// The journal and its records in a PostgreSQL database, shared by several
// issuing stations: each station claims the next pending record in a short
// transaction that skips the rows another station holds, so no record goes
// to two cards however many stations run. The rows are the same as in the
// SQLite journal, with the station that made each attempt; a record in
// flight names its station and reader.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "issuing/journal.h"
#include "issuing/records.h"

namespace ktic::issuing {

// How long one round trip to the database may take before the connection
// counts as lost (the server's statement time-out is shorter).
constexpr int kDefaultDbTimeoutS = 30;

struct PgJournalOptions {
  std::string station;  // this station's name, kept with each of its attempts
  long long serial_start = 1;
  int db_timeout_s = kDefaultDbTimeoutS;
  // Records whose card was spoiled are claimed again (as failed ones are),
  // once their attempt ended before this station's run started.
  bool reissue_spoiled = false;
  // Where this station keeps the outcomes the database cannot take while
  // the connection is lost (see outcome_spool.h); none kept when empty: a
  // lost connection then stops the station as any journal failure does.
  // Outcomes a stopped run kept there are written before anything else.
  std::string spool;
  size_t *kept_written = nullptr;  // set to how many of those were written
  bool *spool_failed = nullptr;    // set when the journal cannot be had for the spool file, not the database
};


// Connects to the database named by conninfo (a libpq connection string or
// URI; libpq's environment fills in the rest), which must hold the schema
// this program knows (see migrate_pg_schema), and makes or checks the
// batch's identity as the SQLite journal does. Null and why when it cannot
// be used: the connection refused, the credentials refused, another schema
// version, another template or record set. The run starts here, on the
// database's clock: a failed record is claimed again only when its attempt
// ended before that, so no station tries a record twice in one run.
std::unique_ptr<SharedJournal> open_pg_journal(const std::string &conninfo, const JournalIdentity &id,
                                               const PgJournalOptions &options, std::string &why);

// For reading only (the journal command, tests): the identity is the
// database's own batch.
std::unique_ptr<SharedJournal> open_pg_journal_to_read(const std::string &conninfo, std::string &why);

// What an operator does for a station that will not come back (a station
// that does come back later finds its attempts already ended: the outcomes
// it kept locally are written only to attempts still in flight, so they
// never overwrite what release decided; release is not for a station that
// is only waiting for the database): its cards
// finished before it stopped (written) count issued; those it had only
// claimed are in doubt, each naming its reader, for a person to look at;
// nothing goes to another card by itself; attempts decided before the stop
// (failed, spoiled) whose cards were still to be set aside end as decided.
// A station that is running (its lease held) is refused. "" or why not;
// the counts of each in issued, doubt and closed.
std::string release_pg_station(const std::string &conninfo, const std::string &station, long long &issued,
                               long long &doubt, long long &closed);

// Brings the database's schema up to this program's version, applying the
// migrations it lacks in one transaction; refuses a database of a later
// version. "" or why not. version gets the version found before.
std::string migrate_pg_schema(const std::string &conninfo, int &version);

// Puts a checked record set into the database as the batch to issue: its
// records with their fields, in order. Refused once the database holds a
// batch (one database, one batch). "" or why not.
std::string import_pg_records(const std::string &conninfo, const RecordSet &records);

// The same a record at a time, as a record file is read: the records are
// copied in (COPY, as the server's own bulk load) while they come, and
// nothing is committed unless finish() is reached; abort() (or going away
// without finish()) leaves the database as it was.
class PgImport {
 public:
  PgImport();
  ~PgImport();
  PgImport(const PgImport &) = delete;
  PgImport &operator=(const PgImport &) = delete;
  // Connects and starts the batch: refused when the database holds one
  // already. "" or why not.
  std::string begin(const std::string &conninfo);
  // The records' columns, before the first record.
  void set_columns(const std::vector<std::string> &columns);
  // The next record: its key and its values in column order. "" or why
  // the database will not take it.
  std::string add(std::string_view key, const std::vector<std::string> &values);
  // The records' SHA-256, then the commit. "" or why not.
  std::string finish(const std::string &records_sha256);
  void abort();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Reads the batch's records back into the compact store, each record's key
// kept apart from its values, for the template's checks before the first
// claim; a piece at a time from one snapshot, so that a batch of a million
// records takes little more memory than its values. "" or why not.
std::string read_pg_records(const std::string &conninfo, RecordStore &out);

// A batch's progress: its records by state, per station and reader (the
// last attempt's; pending records have neither).
struct PgProgress {
  std::string station, device;
  RecordState state = RecordState::kPending;
  long long records = 0;
};
std::string pg_progress(const std::string &conninfo, std::vector<PgProgress> &out);

// The schema version this program reads and writes.
int pg_schema_version();

}  // namespace ktic::issuing
