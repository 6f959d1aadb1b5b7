// ktic db init|import|status DATABASE: the database several issuing
// stations share. init makes the schema (or brings it up to this ktic's
// version), import puts a checked record file in as the batch to issue,
// status shows the batch's progress per station and reader. DATABASE is a
// libpq connection string or URI (postgresql://...), or "" for libpq's
// environment alone (PGHOST, PGUSER, PGPASSWORD, ~/.pgpass), which fills in
// whatever the string leaves out. Whatever the database refuses exits 6.
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "issuing/journal_pg.h"
#include "issuing/records.h"
#include "tools/ktic/commands.h"
#include "tools/ktic/output.h"
#include "tools/ktic/record_input.h"
#include "tools/ktic/stop_on_signal.h"

namespace ktic::tool {

namespace {

constexpr long long kWatchMs = 2000;

// The words come as typed (own_words): an empty one is a connection string.
long long db_init(RunContext &c, const std::vector<std::string> &w) {
  if (w.size() != 1) return c.usage_error = "usage: ktic db init DATABASE", 0;
  int before = 0;
  if (std::string why = issuing::migrate_pg_schema(w[0], before); !why.empty()) return c.db_error = why, 0;
  const int now = issuing::pg_schema_version();
  if (c.json)
    json_emit("{\"command\":\"db init\",\"result\":0,\"schema_before\":" + std::to_string(before) +
              ",\"schema\":" + std::to_string(now) + "}");
  else if (before == now) std::printf("the database has ktic schema version %d already\n", now);
  else if (before == 0) std::printf("made the ktic schema, version %d\n", now);
  else std::printf("brought the ktic schema from version %d to %d\n", before, now);
  c.exit_status = exit_status::kOk;
  return 0;
}

long long db_import(RunContext &c, const std::vector<std::string> &w) {
  const char *usage =
      "usage: ktic db import DATABASE FILE [--key COLUMN] [--table TABLE] [--template TEMPLATE [--serial-start N]]";
  std::string db, file, key, table, template_path;
  bool have_db = false;
  long long serial_start = 1;
  for (size_t i = 0; i < w.size(); ++i) {
    const bool valued = i + 1 < w.size();
    if (w[i] == "--key" && valued) key = w[++i];
    else if (w[i] == "--table" && valued) table = w[++i];
    else if (w[i] == "--template" && valued) template_path = w[++i];
    else if (w[i] == "--serial-start" && valued) {
      if (!calls::parse_number(w[++i], 0, kSerialStartMax, serial_start))
        return c.usage_error = "--serial-start takes a number from 0 to " + std::to_string(kSerialStartMax), 0;
    } else if (!have_db) db = w[i], have_db = true;
    else if (file.empty()) file = w[i];
    else return c.usage_error = usage, 0;
  }
  if (file.empty()) return c.usage_error = usage, 0;
  // With the template the stations will issue from, a record that would
  // stop them is found now, before it goes in.
  issuing::Template t;
  if (!template_path.empty() && !load_issue_template(c, template_path, t)) return 0;
  std::optional<issuing::RecordChecker> check;
  if (!template_path.empty()) check.emplace(t);
  // The records go to the database as they are read (COPY), each checked
  // first; a problem anywhere in the file, as one the database has, leaves
  // the database as it was. The file's problems are told before the
  // database's.
  issuing::PgImport in;
  bool begun = false, fits = true;
  std::string refused;  // why the database will not take the batch
  std::vector<issuing::Problem> misfits;
  size_t key_column = 0, count = 0;
  issuing::RecordSink sink;
  sink.header = [&](const std::vector<std::string> &columns, size_t key_at) {
    key_column = key_at;
    in.set_columns(columns);
    if (check) fits = check->columns(columns, misfits);
  };
  sink.take = [&](size_t line, std::vector<std::string> &values) {
    ++count;
    const auto value = [&values](size_t column) { return std::optional<std::string_view>(values[column]); };
    if (check && fits && !check->record(line, values[key_column], value, misfits)) return;
    if (!refused.empty() || !misfits.empty()) return;
    if (!begun) {
      begun = true;
      if (refused = in.begin(db); !refused.empty()) return;
    }
    refused = in.add(values[key_column], values);
  };
  std::string sha256;
  if (!read_record_file(c, file, table, key, sink, sha256, "imported")) return 0;
  if (check && fits && count > 0) check->serials(serial_start + static_cast<long long>(count) - 1, misfits);
  if (!misfits.empty()) return told_fit(c, misfits, false, file, "imported", ""), 0;
  if (refused.empty() && !begun) refused = in.begin(db);
  if (refused.empty()) refused = in.finish(sha256);
  if (!refused.empty()) return c.db_error = refused, 0;
  if (c.json)
    json_emit("{\"command\":\"db import\",\"result\":0,\"records\":" + std::to_string(count) +
              ",\"file\":" + json_string(file) + "}");
  else
    std::printf("imported %zu records from %s\n", count, printable(file).c_str());
  c.exit_status = exit_status::kOk;
  return 0;
}

// The counts of each state as JSON members: ,"issued":3,"failed":0,...
std::string json_counts(const std::map<issuing::RecordState, long long> &m) {
  std::string s;
  for (issuing::RecordState st : issuing::kRecordStates) {
    const auto it = m.find(st);
    s += ",\"" + std::string(issuing::state_name(st)) + "\":" + std::to_string(it == m.end() ? 0 : it->second);
  }
  return s;
}

// Prints the batch's progress once (json: as one JSON object); "" or why
// not. done says whether nothing is pending or in flight any more (what is
// in doubt waits for a person, not for the stations).
std::string print_progress(const std::string &db, bool &done, bool json) {
  std::vector<issuing::PgProgress> rows;
  if (std::string why = issuing::pg_progress(db, rows); !why.empty()) return why;
  // One line per station and reader; the pending records last.
  std::map<issuing::RecordState, long long> total;
  std::map<std::pair<std::string, std::string>, std::map<issuing::RecordState, long long>> per_reader;
  for (const issuing::PgProgress &p : rows) {
    total[p.state] += p.records;
    if (!p.station.empty()) per_reader[{p.station, p.device}][p.state] += p.records;
  }
  auto counts = [](const std::map<issuing::RecordState, long long> &m) {
    std::string s;
    for (issuing::RecordState st : issuing::kRecordStates) {
      const auto it = m.find(st);
      if (it == m.end() || (!it->second && st != issuing::RecordState::kIssued)) continue;
      s += std::string(s.empty() ? "" : ", ") + std::to_string(it->second) + " " + issuing::state_words(st);
    }
    return s.empty() ? std::string("nothing yet") : s;
  };
  long long records = 0;
  for (const auto &[st, n] : total) records += n;
  done = total[issuing::RecordState::kPending] == 0 && total[issuing::RecordState::kInFlight] == 0;
  if (json) {
    std::string readers;
    for (const auto &[who, m] : per_reader)
      readers += std::string(readers.empty() ? "" : ",") + "{\"station\":" + json_string(who.first) +
                 ",\"reader\":" + json_string(who.second) + json_counts(m) + "}";
    json_emit("{\"command\":\"db status\",\"result\":0,\"records\":" + std::to_string(records) + json_counts(total) +
              ",\"done\":" + (done ? "true" : "false") + ",\"readers\":[" + readers + "]}");
    return "";
  }
  std::printf("%lld records: %s\n", records, counts(total).c_str());
  for (const auto &[who, m] : per_reader)
    std::printf("  %s %s: %s\n", printable(who.first).c_str(), printable(who.second).c_str(), counts(m).c_str());
  std::fflush(stdout);
  return "";
}

long long db_status(RunContext &c, const std::vector<std::string> &w) {
  if (w.size() == 1) return db_progress(c, w[0], false);
  if (w.size() == 2 && w[1] == "--watch") return db_progress(c, w[0], true);
  return c.usage_error = "usage: ktic db status DATABASE [--watch]", 0;
}

}  // namespace

long long db_progress(RunContext &c, const std::string &db, bool watch) {
  if (watch && c.json) return c.usage_error = "--watch shows the progress to people: with --json, ask without it", 0;
  calls::IssueStop stop;
  StopOnSignal on_signal(stop);
  for (bool first = true;; first = false) {
    if (!first) std::printf("\n");
    bool done = false;
    if (std::string why = print_progress(db, done, c.json); !why.empty()) return c.db_error = why, 0;
    // Watching ends at Ctrl-C, or when nothing is left to issue or in flight.
    if (!watch || done || stop.wait_for(std::chrono::milliseconds(kWatchMs))) break;
  }
  c.exit_status = exit_status::kOk;
  return 0;
}

std::vector<Command> db_commands() {
  return {
      {"db init", "", "$1", 1, 1, "db init DATABASE", false, false, db_init,
       "makes the schema of a database several issuing stations share, or brings it up to this ktic's version "
       "(DATABASE: a connection string as libpq takes it, a postgresql:// URI, key=value words, or \"\" for "
       "libpq's PG* variables)",
       nullptr, true},
      {"db import", "", "$1 $2 $3 $4 $5 $6 $7 $8 $9 $10", 2, 10,
       "db import DATABASE FILE [--key COLUMN] [--table TABLE] [--template TEMPLATE [--serial-start N]]", false,
       false, db_import,
       "checks a record file (CSV, or a table of an SQLite database), against the template when given, and "
       "imports it as the batch", nullptr, true},
      {"db status", "", "$1 $2", 1, 2, "db status DATABASE [--watch]", false, false, db_status,
       "a shared batch's progress: its records by state, per station and reader; --watch shows it again every "
       "2 s until the batch is done or Ctrl-C", nullptr, true},
  };
}

}  // namespace ktic::tool
