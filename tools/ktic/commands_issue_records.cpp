// ktic issue TEMPLATE --records FILE: one card per record, each exactly
// once, on one reader or several at once. The template and every record are
// checked before the first card; the journal (an SQLite file beside the
// records unless named) keeps every attempt, so a run after a crash, a kill
// or a power loss goes on where the last one stopped.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "calls/calls.h"
#include "calls/replay.h"
#include "issuing/journal.h"
#include "issuing/keys.h"
#include "issuing/journal_sqlite.h"
#ifdef KTIC_HAVE_PG
#include "issuing/journal_pg.h"
#include "issuing/outcome_spool.h"
#endif
#include "issuing/records.h"
#include "issuing/station.h"
#include "issuing/template.h"
#include "ktic.h"
#include "tools/ktic/commands.h"
#include "tools/ktic/open_reader.h"
#include "tools/ktic/output.h"
#include "tools/ktic/record_input.h"
#include "tools/ktic/shared_database.h"
#include "tools/ktic/stop_on_signal.h"

namespace ktic::tool {

const char *const kIssueRecordsUsage =
    "usage: ktic issue TEMPLATE --records FILE|DATABASE [--station NAME] [--spool FILE] [--db-wait SECONDS] "
    "[--journal J] [--verify] [--skip-bad] [--reissue-spoiled] [--feeder] "
    "[--serial-start N] [--key COLUMN] [--table TABLE] [--wait SECONDS] [--settle MS] [--db-timeout SECONDS] "
    "[--keys FILE]\n"
    "  --keys FILE: the key file of the template's cryptograms (NAME HEX a line, readable by you alone)\n"
    "  on a shared database, a station whose connection is lost finishes the cards in hand, keeps their outcomes\n"
    "  in --spool FILE (default ktic-STATION.spool in $XDG_STATE_HOME, else in ~/.local/state), waits up to\n"
    "  --db-wait seconds (default 60) for the database, writes them and goes on; when the wait runs out it stops,\n"
    "  and its next run (same --station and --spool) writes them first";

namespace {

struct RecordOptions {
  std::string template_path, records, journal, key, table, station, spool, keys;
  bool verify = false, skip_bad = false, reissue_spoiled = false, feeder = false;
  long long serial_start = 1, wait_s = 60, db_wait_s = 60, db_timeout_s = 30;
  bool db_wait_given = false, db_timeout_given = false, records_given = false;
  long long settle_ms = -1;  // -1: the loop's own
};

// This machine's name: a station's name unless one is given.
std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "station";
  return name;
}

bool parse(RunContext &c, const std::vector<std::string> &w, RecordOptions &o) {
  for (size_t i = 0; i < w.size(); ++i) {
    const std::string &a = w[i];
    auto value = [&](std::string &dst) {
      if (i + 1 >= w.size()) return c.usage_error = a + " needs a value", false;
      dst = w[++i];
      return true;
    };
    auto number = [&](long long lo, long long hi, long long &dst) {
      std::string v;
      if (!value(v)) return false;
      if (!calls::parse_number(v, lo, hi, dst))
        return c.usage_error = a + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi), false;
      return true;
    };
    bool ok = true;
    if (a == "--records") ok = value(o.records), o.records_given = true;
    else if (a == "--journal") ok = value(o.journal);
    else if (a == "--station") ok = value(o.station);
    else if (a == "--spool") ok = value(o.spool);
    else if (a == "--db-wait") ok = number(0, 86400, o.db_wait_s), o.db_wait_given = true;
    else if (a == "--db-timeout") ok = number(2, 600, o.db_timeout_s), o.db_timeout_given = true;
    else if (a == "--key") ok = value(o.key);
    else if (a == "--keys") ok = value(o.keys);
    else if (a == "--table") ok = value(o.table);
    else if (a == "--serial-start") ok = number(0, kSerialStartMax, o.serial_start);
    else if (a == "--wait") ok = number(1, 86400, o.wait_s);
    else if (a == "--settle") ok = number(0, 10000, o.settle_ms);
    else if (a == "--verify") o.verify = true;
    else if (a == "--skip-bad") o.skip_bad = true;
    else if (a == "--reissue-spoiled") o.reissue_spoiled = true;
    else if (a == "--feeder") o.feeder = true;
    else if (a.size() > 1 && a[0] == '-') ok = (c.usage_error = "issue has no option " + a).empty();
    else if (o.template_path.empty()) o.template_path = a;
    else ok = (c.usage_error = kIssueRecordsUsage).empty();
    if (!ok) return false;
  }
  if (o.template_path.empty() || !o.records_given) return c.usage_error = kIssueRecordsUsage, false;
  if (names_shared_database(o.records)) {
    // The batch and its journal are the database's; records skipped here
    // would be handed out to other stations.
    if (!o.journal.empty() || !o.table.empty() || !o.key.empty())
      return c.usage_error = "--journal, --table and --key are for record files, not a shared database", false;
    if (o.skip_bad) return c.usage_error = "--skip-bad is for record files: mend the batch before importing it", false;
  } else if (!o.station.empty() || !o.spool.empty() || o.db_wait_given || o.db_timeout_given) {
    return c.usage_error = "--station, --spool, --db-wait and --db-timeout are for a shared database (--records with "
                           "a connection string)",
           false;
  }
  return true;
}

// records.csv -> records.journal, beside it.
std::string journal_beside(const std::string &records) {
  const size_t slash = records.rfind('/');
  const size_t dot = records.rfind('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has_ext ? records.substr(0, dot) : records) + ".journal";
}

// One reader's progress: a line per card on standard output (the record,
// the count and the rate), prompts and trouble on standard error.
class RecordProgress : public issuing::StationEvents {
 public:
  RecordProgress(const RunContext &c, std::string who) : c_(c), who_(std::move(who)) {}
  void insert_card() override { std::fprintf(stderr, "%sinsert a card\n", who_.c_str()); }
  void change_card() override { std::fprintf(stderr, "%schange the card\n", who_.c_str()); }
  void issued(const std::string &key, long long serial, long long count, double per_minute) override {
    if (c_.json) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.1f", per_minute);
      json_emit("{\"command\":" + json_string(c_.label) + ",\"result\":0" + reader_json() + ",\"record\":" +
                json_string(key) + ",\"serial\":" + std::to_string(serial) + ",\"count\":" + std::to_string(count) +
                ",\"per_minute\":" + rate + "}");
    } else {
      std::printf("%sissued %s (card %lld): %lld issued, %.1f a minute\n", who_.c_str(), printable(key).c_str(),
                  serial, count, per_minute);
    }
    std::fflush(stdout);
  }
  void failed(const std::string &key, long long serial, issuing::Outcome o, const calls::ReplayResult &r) override {
    const std::string why = !r.why.empty() ? printable(r.why) : failure_text(r.code);
    const char *what = o == issuing::Outcome::kDoubt ? "in doubt" : o == issuing::Outcome::kSpoiled ? "spoiled" : "failed";
    std::fprintf(stderr, "ktic: %s%s (card %lld) %s at statement %zu: %s (%lld)\n", who_.c_str(),
                 printable(key).c_str(), serial, what, r.index, why.c_str(), r.code);
    if (c_.json)
      json_emit("{\"command\":" + json_string(c_.label) + ",\"result\":" + std::to_string(r.code) + reader_json() +
                ",\"record\":" + json_string(key) + ",\"serial\":" + std::to_string(serial) +
                ",\"statement\":" + std::to_string(r.index) + ",\"error\":" + json_string(why) + "}");
    std::fflush(stdout);
  }
  void resolved_attempt(const issuing::Attempt &a, issuing::Outcome now, const std::string &how) override {
    std::fprintf(stderr, "ktic: %s%s (card %lld) from the stopped run: %s; %s\n", who_.c_str(),
                 printable(a.key).c_str(), a.serial, issuing::state_words(issuing::state_of(now)), how.c_str());
  }
  void left_alone(const issuing::Attempt &a, const std::string &why) override {
    std::fprintf(stderr, "ktic: %s%s (card %lld) in flight from a stopped run on %s: %s\n", who_.c_str(),
                 printable(a.key).c_str(), a.serial, printable(a.device).c_str(), printable(why).c_str());
  }
  void stopped(const std::string &why) override {
    std::fprintf(stderr, "ktic: %sstopped: %s\n", who_.c_str(), printable(why).c_str());
  }

 private:
  std::string reader_json() const {
    return who_.empty() ? "" : ",\"reader\":" + json_string(who_.substr(0, who_.size() - 2));
  }
  const RunContext &c_;
  std::string who_;
};

// The exit status of a reader's end, or kOk.
int reader_status(RunContext &c, const std::string &who, const issuing::ReaderOutcome &r) {
  if (!r.why.empty()) {
    std::fprintf(stderr, "ktic: %s%s\n", who.c_str(), printable(r.why).c_str());
    return exit_status::kRefused;
  }
  const calls::IssueOutcome &o = r.loop;
  switch (o.end) {
    case calls::IssueEnd::kStopped:
      return exit_status::kInterrupted;
    case calls::IssueEnd::kNoCard:
      std::fprintf(stderr, "ktic: %sno card came in time\n", who.c_str());
      return exit_status::kNoCard;
    case calls::IssueEnd::kFailed:
      return o.failure.code == calls::kReplayFileError ? exit_status::kFile : exit_code(o.failure.code);
    case calls::IssueEnd::kStatusFailed:
    case calls::IssueEnd::kEjectFailed:
      std::fprintf(stderr, "ktic: %s%s (%lld)\n", who.c_str(), failure_text(o.code).c_str(), o.code);
      return exit_code(o.code);
    default:
      (void)c;
      return exit_status::kOk;
  }
}

// The largest running number this run may hand out: for a journal there is
// already, its next number plus the records it has still to issue; for a
// new one, the first number plus the records.
long long last_serial_needed(const RecordOptions &o, bool shared, const std::string &journal_path,
                             const issuing::JournalIdentity &id) {
  const long long fresh = o.serial_start + static_cast<long long>(id.size()) - 1;
  std::string why;
  std::unique_ptr<issuing::Journal> j;
  if (shared) {
#ifdef KTIC_HAVE_PG
    j = issuing::open_pg_journal_to_read(o.records, why);
#endif
  } else if (struct stat st; ::lstat(journal_path.c_str(), &st) == 0) {
    j = issuing::open_journal_to_read(journal_path, why);
  }
  // Another record set: the open that follows says what is wrong.
  if (!j || j->identity().records_sha256 != id.records_sha256 || j->identity().size() != id.size()) return fresh;
  long long next = 0;
  issuing::JournalCounts n;
  issuing::JournalError e;
  if (!j->next_serial(next, e) || !j->counts(n, {}, e)) return fresh;
  return next + static_cast<long long>(n.records - n.counts[issuing::RecordState::kIssued]) - 1;
}

std::string count_json(const std::map<issuing::RecordState, size_t> &n) {
  std::string s;
  for (issuing::RecordState st : issuing::kRecordStates) {
    const auto it = n.find(st);
    s += ",\"" + std::string(issuing::state_name(st)) + "\":" + std::to_string(it == n.end() ? 0 : it->second);
  }
  return s;
}

// The last line of a run that stopped before its records ran out.
void say_how_to_go_on(size_t left) {
  std::fprintf(stderr, "ktic: stopped%s: the same command goes on where this run stopped\n",
               left ? (" with " + std::to_string(left) + " record(s) still to issue").c_str() : "");
}

// The run's closing account. A station on a shared batch counts its own
// cards (the records whose last attempt is its own) apart from the batch.
void print_summary(const RunContext &c, const issuing::JournalCounts &sum,
                   const std::map<issuing::RecordState, size_t> &mine, size_t mine_total,
                   const std::string &journal_path, const std::string &station) {
  if (c.json) {
    std::string own;
    if (!station.empty())
      own = ",\"station\":{\"name\":" + json_string(station) + ",\"records\":" + std::to_string(mine_total) +
            count_json(mine) + "}";
    json_emit("{\"command\":" + json_string(c.label) + ",\"result\":0,\"records\":" + std::to_string(sum.records) +
              count_json(sum.counts) + ",\"journal\":" + json_string(journal_path) + own + "}");
  }
  if (!station.empty())
    std::fprintf(stderr, "ktic: station %s: %s (%zu records); the batch: %s (%zu records)\n",
                 printable(station).c_str(), issuing::counts_in_words(mine, false).c_str(), mine_total,
                 issuing::counts_in_words(sum.counts, true).c_str(), sum.records);
  else
    std::fprintf(stderr, "ktic: %s (%zu records)\n", issuing::counts_in_words(sum.counts, true).c_str(), sum.records);
}

// A line of the run's own on standard error.
void say(const std::string &m) { std::fprintf(stderr, "ktic: %s\n", printable(m).c_str()); }

// Where a journal's error goes: a shared database's is the database's.
std::string &journal_error(RunContext &c, bool shared) { return shared ? c.db_error : c.file_error; }

// What the run reads before its first card: the template, and the records,
// every one checked against it. Filled in place: the identity reads the
// keys from the records held here.
struct Batch {
  issuing::Template t;
  bool shared = false;         // the records are a shared database's batch
  issuing::RecordStore store;  // the records, in the compact store
  size_t count = 0;
  issuing::JournalIdentity id;
  std::vector<bool> bad;  // records left out, by position
};

// The journal of the run, as it is named to the user.
struct RunJournal {
  std::unique_ptr<issuing::Journal> journal;
  std::string path;
  std::string station;  // on a shared database: this station's name
};

struct Reader {
  std::string device, who;
  issuing::ReaderOutcome outcome{};
  int open_code = 0;
};

// The template and the keys of its cryptograms, checked with every
// cryptogram before the records are; their bytes are never shown, not even
// in a trace.
bool load_template(RunContext &c, const RecordOptions &o, issuing::Template &t) {
  if (!load_issue_template(c, o.template_path, t)) return false;
  std::string why;
  std::shared_ptr<const issuing::KeyFile> keys;
  if (!o.keys.empty() && !(keys = issuing::KeyFile::load(o.keys, why))) return c.file_error = why, false;
  if (!issuing::use_keys(t, keys, why)) return c.file_error = why, false;
  if (keys)
    set_trace_mask([keys](const uint8_t *b, size_t n, std::vector<bool> &masked) { keys->mask(b, n, masked); });
  return true;
}

// The records, every one checked against the template before any card,
// from a record file or a shared batch, in the compact store (a batch of a
// million records in little memory).
bool read_batch(RunContext &c, const RecordOptions &o, const std::string &journal_path, Batch &b) {
  b.shared = names_shared_database(o.records);
  // A connection string may hold a password: never said back.
  const std::string source = b.shared ? "the database" : o.records;
  if (b.shared) {
#ifdef KTIC_HAVE_PG
    if (const std::string why = issuing::read_pg_records(o.records, b.store); !why.empty()) return c.db_error = why, false;
#else
    return c.db_error = "this ktic was built without libpq: it cannot use a shared database", false;
#endif
  } else if (!read_record_file(c, o.records, o.table, o.key, b.store, "issued")) {
    return false;
  }
  b.count = b.store.size();
  // The running numbers go on from the journal's next one (when there is a
  // journal already) for the records still to issue: the largest of them
  // must fit the template, or the run would stop in the middle.
  b.id = issuing::JournalIdentity{b.t.sha256, b.store.sha256, {}};
  b.id.key_count = b.count;
  b.id.key_at = [&b](size_t i) { return b.store.key(i); };
  const long long last_serial = last_serial_needed(o, b.shared, journal_path, b.id);
  const char *const others = o.skip_bad ? "" : " (--skip-bad issues the others)";
  issuing::StoreCheck check;
  if (!records_fit(c, b.t, b.store, o.skip_bad, o.serial_start, source, "issued", others, check, last_serial))
    return false;
  b.bad = std::move(check.bad);
  return true;
}

// The journal: made for this template and record set, or theirs already.
bool open_run_journal(RunContext &c, const RecordOptions &o, const Batch &b, RunJournal &j) {
  std::string why;
  bool spool_failed = false;  // a shared journal refused for its local file, not the database
  if (b.shared) {
#ifdef KTIC_HAVE_PG
    issuing::PgJournalOptions jo;
    j.station = jo.station = o.station.empty() ? host_name() : o.station;
    jo.serial_start = o.serial_start;
    jo.reissue_spoiled = o.reissue_spoiled;
    jo.db_timeout_s = int(o.db_timeout_s);
    jo.spool = o.spool.empty() ? issuing::default_spool_path(jo.station) : o.spool;
    size_t kept_written = 0;
    jo.kept_written = &kept_written;
    jo.spool_failed = &spool_failed;
    j.journal = issuing::open_pg_journal(o.records, b.id, jo, why);
    j.path = "the database, station " + jo.station;
    if (j.journal && kept_written > 0)
      std::fprintf(stderr, "ktic: %zu outcome(s) kept by the last run of station %s written to the database\n",
                   kept_written, printable(jo.station).c_str());
#endif
  } else {
    issuing::SqliteJournalOptions jo;
    jo.serial_start = o.serial_start;
    jo.tell = say;
    j.journal = issuing::open_journal_for_issue(j.path, b.id, jo, why);
  }
  if (!j.journal) return journal_error(c, b.shared && !spool_failed) = why, false;
  return true;
}

// The card of each record: the template's writes with the record's values
// and the card's running number.
issuing::CardMaker card_maker(const Batch &b) {
  return [&b](size_t record, long long serial, issuing::RecordCard &card, std::string &err) {
    const issuing::Record r = b.store.record(record);
    const issuing::RecordPlan plan = issuing::plan_record(b.t, r, serial);
    if (plan.result.code != 0) return err = plan.result.why, false;
    card.plan = plan.writes;
    card.plan_sha256 = plan.sha256;
    card.field = issuing::card_hook(b.t, r, serial);
    return true;
  };
}

// The readers of the run: the one opened for the command, or every one
// named, each opened by the run.
std::vector<Reader> readers_of(const RunContext &c) {
  std::vector<Reader> readers;
  if (c.readers.empty()) readers.push_back({c.device.empty() ? "reader" : c.device, ""});
  for (const ReaderChoice &r : c.readers) {
    const std::string name = r.device.empty() ? r.config : r.device;
    readers.push_back({name, name + ": "});
  }
  return readers;
}

issuing::RunSettings run_settings(const RunContext &c, const RecordOptions &o, Batch &b,
                                  const std::vector<Reader> &readers) {
  issuing::RunSettings s;
  s.template_path = o.template_path;
  s.files.any_path = c.any_path;
  s.verify = o.verify;
  s.reissue_spoiled = o.reissue_spoiled;
  s.db_wait = std::chrono::seconds(o.db_wait_s);
  s.tell = say;
  s.loop.card_wait = std::chrono::seconds(o.wait_s);
  s.loop.feeder = o.feeder;
  if (o.settle_ms >= 0) s.loop.settle_for(std::chrono::milliseconds(o.settle_ms));
  s.skip = std::move(b.bad);
  for (const Reader &r : readers) s.devices.insert(r.device);
  return s;
}

// Every reader's run, at once, until each ends or a signal stops them.
void run_readers(RunContext &c, const issuing::Template &t, issuing::IssueRun &run, std::vector<Reader> &readers) {
  calls::IssueStop stop;
  StopOnSignal on_signal(stop);
  auto work = [&](Reader &r, int dev) {
    RecordProgress progress(c, r.who);
    // A template that needs the SAM finds out before the first card.
    if (const calls::ReplayResult sam = calls::check_sam(dev, t.text); sam.code != 0) {
      r.outcome.why = sam.why + " (" + std::to_string(sam.code) + ")";
      return;
    }
    r.outcome = run.run_reader(r.device, dev, stop, progress);
  };
  if (c.readers.empty()) {
    work(readers[0], c.dev);
    return;
  }
  open_readers(c.readers, [&](size_t i, const OpenResult &opened) {
    Reader &r = readers[i];
    if (opened.dev < 0) {
      r.open_code = opened.dev;
      std::fprintf(stderr, "ktic: %s%s\n", r.who.c_str(), printable(opened.why).c_str());
      return;
    }
    work(r, opened.dev);
    ic_exit(opened.dev);
  });
}

// How the run ended, before the journal's account: the first reader that
// did not end well, then the journal's trouble (said); -1 when all is well.
int run_status(RunContext &c, const std::vector<Reader> &readers, issuing::Journal &journal,
               const issuing::IssueRun &run, bool shared) {
  int status = -1;
  for (const Reader &r : readers) {
    const int st = r.open_code < 0 ? exit_code(r.open_code, "ic_init") : reader_status(c, r.who, r.outcome);
    if (status < 0 && st != exit_status::kOk) status = st;
  }
  // The journal is looked at once more: a removal after the last card is
  // put right before the run ends.
  const std::string moved = journal.displaced();
  if (!moved.empty()) {
    std::fprintf(stderr,
                 "ktic: %s; stopped after the cards in hand: nothing is issued twice if the next run has that journal\n",
                 printable(moved).c_str());
    status = exit_status::kFile;
  } else if (run.journal_failed()) {
    std::fprintf(stderr, "ktic: %s; stopped after the cards in hand, nothing is lost: run again when it can be written\n",
                 printable(run.journal_why()).c_str());
    status = shared ? exit_status::kDatabase : exit_status::kFile;
  }
  if (const auto *sj = dynamic_cast<const issuing::SharedJournal *>(&journal); sj && sj->kept() > 0) {
    // Outcomes the database did not take: said, with where they wait.
    std::fprintf(stderr,
                 "ktic: %zu outcome(s) kept in %s: the next run of this station (same --station and --spool) "
                 "writes them to the database first\n",
                 sj->kept(), printable(sj->kept_where()).c_str());
    status = exit_status::kDatabase;
  }
  return status;
}

// Outcomes are kept locally and the database is away: nothing more can be
// read from it.
bool database_away(const issuing::Journal &journal) {
  const auto *sj = dynamic_cast<const issuing::SharedJournal *>(&journal);
  return sj && sj->kept() > 0 && sj->offline();
}

// The journal's account of every record (and of this station's own), what
// stopped a reader, and how to go on; the run's exit status, or the
// journal's error when it cannot be read.
void close_run(RunContext &c, const RunJournal &j, const std::vector<Reader> &readers, int status, bool shared) {
  issuing::JournalError e;
  issuing::Liveness live;
  issuing::JournalCounts sum;
  std::map<issuing::RecordState, size_t> mine;
  size_t mine_total = 0;
  const auto own = [&](size_t, const std::string &, const issuing::Attempt *last, size_t) {
    if (last && last->station == j.station) ++mine[issuing::state_of(last, live)], ++mine_total;
  };
  if (!j.journal->liveness(live, e) || !j.journal->counts(sum, live, e) ||
      (!j.station.empty() && !j.journal->each_record(own, e))) {
    journal_error(c, shared) = e.why;
    return;
  }
  print_summary(c, sum, mine, mine_total, j.path, j.station);
  for (const Reader &r : readers)
    if (!r.outcome.stopped.empty())
      std::fprintf(stderr, "ktic: %sstopped: %s\n", r.who.c_str(), printable(r.outcome.stopped).c_str());
  const size_t left = sum.count(issuing::RecordState::kPending) + sum.count(issuing::RecordState::kFailed);
  if (status > 0 && left > 0) say_how_to_go_on(left);
  c.exit_status = status < 0 ? exit_status::kOk : status;
}

}  // namespace

std::string issue_records_check(const std::vector<std::string> &words) {
  RunContext c;
  RecordOptions o;
  parse(c, words, o);
  return c.usage_error;
}

long long issue_records_run(RunContext &c, const std::vector<std::string> &words) {
  RecordOptions o;
  if (!parse(c, words, o)) return 0;
  Batch b;
  RunJournal j;
  j.path = o.journal.empty() ? journal_beside(o.records) : o.journal;
  if (!load_template(c, o, b.t) || !read_batch(c, o, j.path, b) || !open_run_journal(c, o, b, j)) return 0;

  std::vector<Reader> readers = readers_of(c);
  issuing::IssueRun run(*j.journal, card_maker(b), run_settings(c, o, b, readers));
  if (std::string why; !run.prepare(why)) return journal_error(c, b.shared) = why, 0;
  std::fprintf(stderr, "ktic: %zu records, %zu to issue; journal %s\n", b.count, run.queued(),
               printable(j.path).c_str());
  // With --json an object a card, printed as it comes: a million cards'
  // objects are not held to the end.
  if (c.json) json_stream();
  run_readers(c, b.t, run, readers);

  // How each reader ended, then the journal's account of every record.
  const int status = run_status(c, readers, *j.journal, run, b.shared);
  if (database_away(*j.journal)) {
    say_how_to_go_on(0);
    c.exit_status = status;
    return 0;
  }
  close_run(c, j, readers, status, b.shared);
  return 0;
}

}  // namespace ktic::tool
