// ktic db init|import|status DATABASE: the database several issuing
// stations share. init makes the schema (or brings it up to this ktic's
// version), import puts a checked record file in as the batch to issue,
// status shows the batch's progress per station and reader. DATABASE is a
// libpq connection string or URI (postgresql://...); libpq's environment
// (PGHOST, PGUSER, PGPASSWORD, ~/.pgpass) fills in what it leaves out.
#include <chrono>
#include <cstdio>
#include <map>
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

std::vector<std::string> given_words(const std::vector<std::string> &given) {
  std::vector<std::string> w;
  for (const std::string &s : given)
    if (!s.empty()) w.push_back(s);
  return w;
}

long long db_init(RunContext &c, const std::vector<std::string> &given) {
  const auto w = given_words(given);
  if (w.size() != 1) return c.usage_error = "usage: ktic db init DATABASE", 0;
  int before = 0;
  if (std::string why = issuing::migrate_pg_schema(w[0], before); !why.empty()) return c.file_error = why, 0;
  const int now = issuing::pg_schema_version();
  if (before == now) std::printf("the database has ktic schema version %d already\n", now);
  else if (before == 0) std::printf("made the ktic schema, version %d\n", now);
  else std::printf("brought the ktic schema from version %d to %d\n", before, now);
  c.exit_status = exit_status::kOk;
  return 0;
}

long long db_import(RunContext &c, const std::vector<std::string> &given) {
  const char *usage =
      "usage: ktic db import DATABASE FILE [--key COLUMN] [--table TABLE] [--template TEMPLATE [--serial-start N]]";
  const auto w = given_words(given);
  std::string db, file, key, table, template_path;
  long long serial_start = 1;
  for (size_t i = 0; i < w.size(); ++i) {
    const bool valued = i + 1 < w.size();
    if (w[i] == "--key" && valued) key = w[++i];
    else if (w[i] == "--table" && valued) table = w[++i];
    else if (w[i] == "--template" && valued) template_path = w[++i];
    else if (w[i] == "--serial-start" && valued) {
      if (!calls::parse_number(w[++i], 0, kSerialStartMax, serial_start))
        return c.usage_error = "--serial-start takes a number from 0 to " + std::to_string(kSerialStartMax), 0;
    } else if (db.empty()) db = w[i];
    else if (file.empty()) file = w[i];
    else return c.usage_error = usage, 0;
  }
  if (file.empty()) return c.usage_error = usage, 0;
  issuing::RecordSet set;
  if (!read_record_file(c, file, table, key, set, "imported")) return 0;
  // With the template the stations will issue from, a record that would
  // stop them is found now, before it goes in.
  if (!template_path.empty()) {
    issuing::Template t;
    issuing::RecordCheck check;
    if (!load_issue_template(c, template_path, t) ||
        !records_fit(c, t, set, false, serial_start, file, "imported", "", check))
      return 0;
  }
  if (std::string why = issuing::import_pg_records(db, set); !why.empty()) return c.file_error = why, 0;
  std::printf("imported %zu records from %s\n", set.records.size(), file.c_str());
  c.exit_status = exit_status::kOk;
  return 0;
}

// Prints the batch's progress once; "" or why not. done says whether
// nothing is pending or in flight any more (what is in doubt waits for a
// person, not for the stations).
std::string print_progress(const std::string &db, bool &done) {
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
  std::printf("%lld records: %s\n", records, counts(total).c_str());
  for (const auto &[who, m] : per_reader)
    std::printf("  %s %s: %s\n", printable(who.first).c_str(), printable(who.second).c_str(), counts(m).c_str());
  std::fflush(stdout);
  done = total[issuing::RecordState::kPending] == 0 && total[issuing::RecordState::kInFlight] == 0;
  return "";
}

long long db_status(RunContext &c, const std::vector<std::string> &given) {
  const auto w = given_words(given);
  if (w.size() == 1) return db_progress(c, w[0], false);
  if (w.size() == 2 && w[1] == "--watch") return db_progress(c, w[0], true);
  return c.usage_error = "usage: ktic db status DATABASE [--watch]", 0;
}

}  // namespace

long long db_progress(RunContext &c, const std::string &db, bool watch) {
  calls::IssueStop stop;
  StopOnSignal on_signal(stop);
  for (bool first = true;; first = false) {
    if (!first) std::printf("\n");
    bool done = false;
    if (std::string why = print_progress(db, done); !why.empty()) return c.file_error = why, 0;
    // Watching ends at Ctrl-C, or when nothing is left to issue or in flight.
    if (!watch || done || stop.wait_for(std::chrono::milliseconds(kWatchMs))) break;
  }
  c.exit_status = exit_status::kOk;
  return 0;
}

std::vector<Command> db_commands() {
  return {
      {"db init", "", "$1", 1, 1, "db init DATABASE", false, false, db_init,
       "makes the schema of a database several issuing stations share, or brings it up to this ktic's version"},
      {"db import", "", "$1 $2 $3 $4 $5 $6 $7 $8 $9 $10", 2, 10,
       "db import DATABASE FILE [--key COLUMN] [--table TABLE] [--template TEMPLATE [--serial-start N]]", false,
       false, db_import,
       "checks a record file (CSV, or a table of an SQLite database), against the template when given, and "
       "imports it as the batch"},
      {"db status", "", "$1 $2", 1, 2, "db status DATABASE [--watch]", false, false, db_status,
       "a shared batch's progress: its records by state, per station and reader; --watch shows it again every "
       "2 s until the batch is done or Ctrl-C"},
  };
}

}  // namespace ktic::tool
