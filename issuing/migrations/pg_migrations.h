// The PostgreSQL schema of the shared journal, as the migrations that build
// it: each takes the database from the version before it to its own. A
// released migration is never edited; a change to the schema is a new one
// at the end.
#pragma once

namespace ktic::issuing {

struct PgMigration {
  int version;
  const char *sql;
};

inline constexpr PgMigration kPgMigrations[] = {
    {1, R"(
CREATE TABLE ktic_meta(name text PRIMARY KEY, value text NOT NULL);
CREATE TABLE ktic_counter(next_serial bigint NOT NULL);
CREATE TABLE ktic_records(
  pos bigint PRIMARY KEY,
  key text NOT NULL UNIQUE,
  fields jsonb NOT NULL DEFAULT '{}',
  state text NOT NULL DEFAULT 'pending',
  station text,
  device text);
CREATE INDEX ktic_records_pending ON ktic_records(pos) WHERE state = 'pending';
CREATE TABLE ktic_attempts(
  id bigserial PRIMARY KEY,
  record_key text NOT NULL REFERENCES ktic_records(key),
  station text NOT NULL,
  device text NOT NULL,
  reader_snr text NOT NULL,
  serial bigint NOT NULL,
  started text NOT NULL,
  ended text,
  outcome text NOT NULL,
  statement bigint,
  code bigint,
  note text NOT NULL DEFAULT '',
  written_sha256 text NOT NULL,
  plan bytea NOT NULL);
CREATE INDEX ktic_attempts_by_key ON ktic_attempts(record_key);
CREATE INDEX ktic_attempts_by_station ON ktic_attempts(station);
)"},
    // A failed (or spoiled) record is tried again by a run that started
    // after its attempt ended: the end on the database's own clock, kept
    // with the attempt and with the record, and an index of the records to
    // try again beside the pending ones'.
    {2, R"(
ALTER TABLE ktic_attempts ADD COLUMN ended_at timestamptz;
UPDATE ktic_attempts SET ended_at = ended::timestamptz WHERE ended IS NOT NULL;
ALTER TABLE ktic_records ADD COLUMN ended_at timestamptz;
UPDATE ktic_records r SET ended_at = (SELECT a.ended_at FROM ktic_attempts a WHERE a.record_key = r.key
                                      ORDER BY a.id DESC LIMIT 1);
CREATE INDEX ktic_records_to_retry ON ktic_records(pos) WHERE state IN ('failed', 'spoiled');
)"},
    // One live process per station: a station's session holds an advisory
    // lock keyed by its row here for its life; the row says which host and
    // process took it last, since when, and where it keeps its outcomes. Running numbers taken back
    // with their claims are handed out again first (those a stopped run
    // left unused before this version among them).
    {3, R"(
CREATE TABLE ktic_stations(
  id serial PRIMARY KEY,
  name text NOT NULL UNIQUE,
  host text NOT NULL DEFAULT '',
  pid integer,
  since timestamptz,
  spool text);
CREATE TABLE ktic_free_serials(serial bigint PRIMARY KEY);
CREATE INDEX ktic_attempts_by_serial ON ktic_attempts(serial);
INSERT INTO ktic_free_serials
  SELECT g FROM ktic_counter c, generate_series((SELECT min(serial) FROM ktic_attempts), c.next_serial - 1) g
  WHERE NOT EXISTS (SELECT 1 FROM ktic_attempts a WHERE a.serial = g);
)"},
};

}  // namespace ktic::issuing
