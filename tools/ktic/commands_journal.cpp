// ktic journal FILE: what an issuing journal holds. The summary counts the
// records by state (they add up to the record set); --state lists the
// records in one state with their last attempt; --csv and --json export
// every attempt (or, with --state, the listed records) as CSV or JSON lines.
// With the tool's --json, each of these is one JSON value.
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "issuing/journal.h"
#include "issuing/journal_sqlite.h"
#ifdef KTIC_HAVE_PG
#include "issuing/journal_pg.h"
#endif
#include "tools/ktic/commands.h"
#include "tools/ktic/output.h"
#include "tools/ktic/stop_on_signal.h"
#include "tools/ktic/shared_database.h"

namespace ktic::tool {

namespace {

using issuing::Attempt;
using issuing::RecordState;

// One CSV field, quoted when it must be (RFC 4180).
std::string csv_field(const std::string &s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string o = "\"";
  for (char c : s) {
    if (c == '"') o += '"';
    o += c;
  }
  return o + "\"";
}

// The columns of an export, in order; a pending record has its key and
// state only.
const char *const kColumns[] = {"key",     "state",   "attempt",   "serial",    "device", "reader_snr",
                                "started", "ended",   "outcome",   "statement", "code",   "note",
                                "written_sha256"};

std::vector<std::string> export_values(const std::string &key, RecordState state, const Attempt *a) {
  std::vector<std::string> v{key, issuing::state_name(state)};
  if (!a) {
    v.resize(std::size(kColumns));
    return v;
  }
  v.insert(v.end(), {std::to_string(a->id), std::to_string(a->serial), a->device, a->reader_snr, a->started, a->ended,
                     issuing::outcome_name(a->outcome), a->statement >= 0 ? std::to_string(a->statement) : "",
                     a->statement >= 0 ? std::to_string(a->code) : "", a->note, a->written_sha256});
  return v;
}

// The tool's one JSON value, printed a piece at a time: the head, then
// each row as it is read, then the end (a million rows are not held).
struct JsonList {
  size_t rows = 0;
  void head(const std::string &h) {
    const std::string s = "{\"command\":\"journal\",\"result\":0," + h + "[";
    std::fwrite(s.data(), 1, s.size(), stdout);
  }
  void row(const std::string &object) {
    if (rows++) std::fputc(',', stdout);
    std::fwrite(object.data(), 1, object.size(), stdout);
  }
  void end() { std::fputs("]}\n", stdout); }
};

// One exported row: a CSV line, or a JSON object (a line of its own, or
// a row of the tool's one JSON value).
void print_export(const std::vector<std::string> &v, bool csv, JsonList *gather = nullptr) {
  std::string line;
  for (size_t i = 0; i < v.size(); ++i) {
    if (csv) {
      line += (i ? "," : "") + csv_field(v[i]);
    } else {
      // Numbers stay numbers; an absent one is null.
      const bool number = i == 2 || i == 3 || i == 9 || i == 10;
      const std::string value = number ? (v[i].empty() ? "null" : v[i]) : json_string(v[i]);
      line += std::string(i ? "," : "{") + "\"" + kColumns[i] + "\":" + value;
    }
  }
  if (gather) return gather->row(line + "}");
  // Written by its length: a byte of a value never ends the line early.
  line += csv ? "\r\n" : "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// One line for a record in a listing: its last attempt, naming the card.
std::string listing_line(const std::string &key, const Attempt *last, size_t attempts) {
  if (!last) return printable(key);
  const Attempt &a = *last;
  std::string s = printable(key) + "  card " + std::to_string(a.serial) + " on " + printable(a.device) +
                  " (reader " + a.reader_snr + ")  " + a.started + (a.ended.empty() ? "" : " - " + a.ended) + "  " +
                  issuing::outcome_name(a.outcome);
  if (a.statement >= 0) s += " at statement " + std::to_string(a.statement) + " (" + std::to_string(a.code) + ")";
  if (!a.note.empty()) s += ": " + printable(a.note);
  if (attempts > 1) s += "  [" + std::to_string(attempts) + " attempts]";
  return s;
}

const char *const kJournalUsage =
    "usage: ktic journal FILE|DATABASE [--state STATE] [--csv | --json] | journal DATABASE --release STATION | "
    "journal FILE|DATABASE --watch";

// An operator's release of a station that will not come back.
long long release_station(RunContext &c, const std::string &db, const std::string &station) {
#ifdef KTIC_HAVE_PG
  long long issued = 0, doubt = 0, closed = 0;
  if (std::string why = issuing::release_pg_station(db, station, issued, doubt, closed); !why.empty())
    return c.db_error = why, 0;
  if (c.json)
    json_emit("{\"command\":\"journal\",\"result\":0,\"released\":" + json_string(station) +
              ",\"issued\":" + std::to_string(issued) + ",\"doubt\":" + std::to_string(doubt) +
              ",\"closed\":" + std::to_string(closed) + "}");
  else
    std::printf("station %s released: %lld finished card(s) counted issued, %lld card(s) in flight now in doubt, "
                "%lld card(s) decided before the stop closed\n",
                printable(station).c_str(), issued, doubt, closed);
  c.exit_status = exit_status::kOk;
  return 0;
#else
  (void)db, (void)station;
  return c.db_error = "this ktic was built without libpq: it cannot use a shared database", 0;
#endif
}

// A journal file's progress, again every 2 s, until nothing is pending or
// in flight any more, or Ctrl-C (as db status --watch does for a batch).
long long watch_journal_file(RunContext &c, const std::string &path) {
  calls::IssueStop stop;
  StopOnSignal on_signal(stop);
  for (bool first = true;; first = false) {
    std::string why;
    auto journal = issuing::open_journal_to_read(path, why);
    if (!journal) return c.file_error = why, 0;
    std::vector<Attempt> rows;
    issuing::JournalError e;
    issuing::Liveness live;
    if (!journal->attempts(rows, e) || !journal->liveness(live, e)) return c.file_error = e.why, 0;
    const issuing::Summary s = issuing::summarise(journal->identity(), rows, live);
    std::printf("%s%zu records: %s\n", first ? "" : "\n", s.records.size(), issuing::counts_in_words(s.counts).c_str());
    std::fflush(stdout);
    const bool done = s.count(RecordState::kPending) == 0 && s.count(RecordState::kInFlight) == 0;
    if (done || stop.wait_for(std::chrono::milliseconds(2000))) break;
  }
  c.exit_status = exit_status::kOk;
  return 0;
}

long long journal_run(RunContext &c, const std::vector<std::string> &given) {
  // The words as typed: an empty one is a connection string (libpq's PG*
  // variables name the database).
  std::string path, state_word, release;
  bool csv = false, json = false, watch = false, have_path = false;
  for (size_t i = 0; i < given.size(); ++i) {
    const std::string &w = given[i];
    if (w == "--csv") csv = true;
    else if (w == "--json") json = true;
    else if (w == "--state" && i + 1 < given.size() && !given[i + 1].empty()) state_word = given[++i];
    else if (w == "--release" && i + 1 < given.size() && !given[i + 1].empty()) release = given[++i];
    else if (w == "--watch") watch = true;
    else if (!have_path && (w.empty() || w[0] != '-')) path = w, have_path = true;
    else return c.usage_error = kJournalUsage, 0;
  }
  if (!have_path) return c.usage_error = kJournalUsage, 0;
  const bool shared = names_shared_database(path);
  if (!release.empty()) {
    if (!shared || csv || json || !state_word.empty()) return c.usage_error = kJournalUsage, 0;
    return release_station(c, path, release);
  }
  if (watch) {
    if (csv || json || c.json || !state_word.empty()) return c.usage_error = kJournalUsage, 0;
#ifdef KTIC_HAVE_PG
    if (shared) return db_progress(c, path, true);
#endif
    if (!shared) return watch_journal_file(c, path);
  }
  if (csv && (json || c.json)) return c.usage_error = "--csv or --json, not both", 0;
  RecordState only = RecordState::kPending;
  if (!state_word.empty() && !issuing::state_from_name(state_word, only))
    return c.usage_error = "no state " + state_word + ": issued, failed, spoiled, doubt, in_flight or pending", 0;

  std::string why;
  std::unique_ptr<issuing::Journal> journal;
#ifdef KTIC_HAVE_PG
  if (shared) journal = issuing::open_pg_journal_to_read(path, why);
#else
  if (shared) why = "this ktic was built without libpq: it cannot use a shared database";
#endif
  if (!shared) journal = issuing::open_journal_to_read(path, why);
  std::string &error = shared ? c.db_error : c.file_error;
  if (!journal) return error = why, 0;
  issuing::JournalError e;
  issuing::Liveness live;
  if (!journal->liveness(live, e)) return error = e.why, 0;
  // A card a running issue holds is in flight; in doubt only when none
  // does. Everything is read from the journal a row at a time.
  c.exit_status = exit_status::kOk;
  const auto failed = [&] {
    c.exit_status = -1;
    error = e.why;
    return 0;
  };

  // The tool's --json: one value, the export's rows or the listing in an
  // array, the summary as an object.
  JsonList list;
  JsonList *gather = c.json ? &list : nullptr;
  if (csv || json || (c.json && !state_word.empty())) {
    if (csv) {
      std::vector<std::string> head(std::begin(kColumns), std::end(kColumns));
      print_export(head, true);
    }
    if (!state_word.empty()) {
      if (gather) list.head("\"state\":" + json_string(issuing::state_name(only)) + ",\"records\":");
      const auto each = [&](size_t, const std::string &key, const Attempt *last, size_t) {
        const RecordState st = issuing::state_of(last, live);
        if (st == only) print_export(export_values(key, st, last), csv, gather);
      };
      if (!journal->each_record(each, e)) return failed();
      if (gather) list.end();
      return 0;
    }
    // Every attempt, with the state its record is in now; then the records
    // never tried.
    if (gather) list.head("\"attempts\":");
    const auto attempt = [&](const Attempt &a, const Attempt &last, bool stray) {
      const RecordState st = stray ? RecordState::kPending : issuing::state_of(&last, live);
      print_export(export_values(a.key, st, &a), csv, gather);
    };
    const auto pending = [&](size_t, const std::string &key) {
      print_export(export_values(key, RecordState::kPending, nullptr), csv, gather);
    };
    if (!journal->each_attempt(attempt, e) || !journal->each_untried(pending, e)) return failed();
    if (gather) list.end();
    return 0;
  }
  issuing::JournalCounts s;
  if (!journal->counts(s, live, e)) return failed();
  if (c.json) {
    // A connection string may hold a password: never said back.
    std::string o = "{\"command\":\"journal\",\"result\":0,\"journal\":" + (shared ? "null" : json_string(path)) +
                    ",\"template_sha256\":" + json_string(journal->identity().template_sha256) +
                    ",\"records_sha256\":" + json_string(journal->identity().records_sha256) +
                    ",\"records\":" + std::to_string(s.records) + ",\"attempts\":" + std::to_string(s.attempts);
    for (RecordState st : issuing::kRecordStates)
      o += ",\"" + std::string(issuing::state_name(st)) + "\":" + std::to_string(s.counts[st]);
    json_emit(o + ",\"stray_attempts\":" + std::to_string(s.stray) + "}");
    return 0;
  }
  if (!state_word.empty()) {
    const auto each = [&](size_t, const std::string &key, const Attempt *last, size_t attempts) {
      if (issuing::state_of(last, live) == only) std::printf("%s\n", listing_line(key, last, attempts).c_str());
    };
    if (!journal->each_record(each, e)) return failed();
    return 0;
  }
  // A connection string may hold a password: never said back.
  std::printf("journal %s\n", shared ? "in the shared database" : printable(path).c_str());
  std::printf("template SHA-256 %s\n", journal->identity().template_sha256.c_str());
  std::printf("records  SHA-256 %s, %zu records\n", journal->identity().records_sha256.c_str(), s.records);
  std::printf("%s (%zu attempts)\n", issuing::counts_in_words(s.counts).c_str(), s.attempts);
  if (s.stray) std::printf("%zu attempts for keys the record set lacks\n", s.stray);
  return 0;
}

}  // namespace

std::vector<Command> journal_commands() {
  return {
      {"journal", "", "$1 $2 $3 $4", 1, 4, "journal FILE|DATABASE [--state STATE] [--csv | --json] [--release STATION] [--watch]",
       false, false, journal_run,
       "an issuing journal (a file, or a database stations share): its summary, the records in one STATE (issued, "
       "failed, spoiled, doubt, in_flight, pending), or every attempt as CSV or JSON lines; --release settles the cards a "
       "station that will not come back left in flight (not one waiting for the database: the outcomes it kept "
       "would then find their cards already settled); --watch follows the progress of a journal or a shared batch. DATABASE: a "
       "connection string as libpq takes it (a postgresql:// URI, key=value words, or \"\" for libpq's PG* variables)",
       nullptr, true},
  };
}

}  // namespace ktic::tool
