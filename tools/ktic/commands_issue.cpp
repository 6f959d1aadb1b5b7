// The tool's card-issuing commands: an issue file (call text) replayed on the
// card in the slot, once or on card after card with ejection and counting,
// on one reader or on several opened at once.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "calls/calls.h"
#include "calls/issue_loop.h"
#include "calls/replay.h"
#include "ktic.h"
#include "tools/ktic/commands.h"
#include "tools/ktic/input_file.h"
#include "tools/ktic/open_reader.h"
#include "tools/ktic/output.h"
#include "tools/ktic/stop_on_signal.h"

namespace ktic::tool {

namespace {

// The exit status of a failed replay: a file problem, else the library's.
int failure_status(long long code) {
  return code == calls::kReplayFileError ? exit_status::kFile : exit_code(code);
}

// Says which statement failed and why; card is the card's number (0 for a
// single replay), who the reader's name when several issue at once.
void report_failure(RunContext &c, const calls::ReplayResult &r, long long card, const std::string &who = "") {
  // The reason may quote the file: its control bytes are escaped.
  const std::string why = !r.why.empty() ? printable(r.why) : failure_text(r.code);
  const std::string which = who + (card ? "card " + std::to_string(card) + ", " : "");
  std::fprintf(stderr, "ktic: %sstatement %zu: %s (%lld)\n", which.c_str(), r.index, why.c_str(), r.code);
  if (const std::string next = next_step(r.code); r.code != calls::kReplayFileError && !next.empty())
    std::fprintf(stderr, "ktic: next: %s\n", next.c_str());
  if (c.json)
    json_emit("{\"command\":" + json_string(c.label) + ",\"result\":" + std::to_string(r.code) +
              (who.empty() ? "" : ",\"reader\":" + json_string(who.substr(0, who.size() - 2))) +
              (card ? ",\"card\":" + std::to_string(card) : "") + ",\"statement\":" + std::to_string(r.index) +
              ",\"error\":" + json_string(why) + "}");
  c.exit_status = failure_status(r.code);
}

bool replay_once(RunContext &c, const std::string &path) {
  calls::FileRules files;
  files.any_path = c.any_path;
  const calls::ReplayResult r = calls::replay_file(c.dev, path, calls::read_file, files);
  if (r.code == 0) return true;
  report_failure(c, r, 0);
  return false;
}

// A call-text file must be a regular file: a device or a FIFO would be read
// as an empty file, or for ever.
bool usable_file(RunContext &c, const std::string &path) {
  c.file_error = regular_file_problem(path);
  return c.file_error.empty();
}

long long replay_run(RunContext &c, const std::vector<std::string> &words) {
  if (!usable_file(c, words.at(0))) return 0;
  if (!replay_once(c, words.at(0))) return 0;
  if (c.json) json_emit("{\"command\":" + json_string(c.label) + ",\"result\":0}");
  else std::printf("ok\n");
  return 0;
}

// The loop's events as the tool's progress: prompts on standard error,
// each issued card on standard output.
// With several readers each line starts with the reader's name (who).
class Progress : public calls::IssueEvents {
 public:
  Progress(const RunContext &c, std::string who = "") : c_(c), who_(std::move(who)) {}
  void insert_card() override { std::fprintf(stderr, "%sinsert a card\n", who_.c_str()); }
  void change_card() override { std::fprintf(stderr, "%schange the card\n", who_.c_str()); }
  void issued(long long n) override {
    if (c_.json) {
      const std::string reader = who_.empty() ? "" : ",\"reader\":" + json_string(who_.substr(0, who_.size() - 2));
      json_emit("{\"command\":" + json_string(c_.label) + ",\"result\":0" + reader + ",\"issued\":" + std::to_string(n) +
                "}");
    } else {
      std::printf("%sissued %lld\n", who_.c_str(), n);
    }
    std::fflush(stdout);
  }

 private:
  const RunContext &c_;
  std::string who_;
};


// The issue command's words: FILE [CARDS] [WAIT_SECONDS], with its flags
// wherever they stand.
struct IssueWords {
  std::string file;
  long long cards = 1, wait_s = 60;
  bool feeder = false;
  long long settle_ms = -1;  // -1: the loop's own
};

// Reads the words into w: "" or the usage error.
std::string read_issue_words(std::vector<std::string> words, IssueWords &w) {
  // The words not typed come laid out as empty ones at the end.
  while (!words.empty() && words.back().empty()) words.pop_back();
  std::vector<std::string> plain;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    if (word == "--feeder") {
      w.feeder = true;
    } else if (word == "--settle") {
      if (i + 1 >= words.size() || !calls::parse_number(words[++i], 0, 10000, w.settle_ms))
        return "--settle takes a number from 0 to 10000";
    } else if (word.size() > 1 && word[0] == '-' && word[1] == '-') {
      return "issue has no option " + word;
    } else {
      plain.push_back(word);
    }
  }
  if (plain.empty() || plain.size() > 3 || (plain.size() > 1 && !calls::parse_number(plain[1], 1, 1000000, w.cards)) ||
      (plain.size() > 2 && !calls::parse_number(plain[2], 1, 86400, w.wait_s)))
    return "usage: ktic issue FILE [CARDS] [WAIT_SECONDS] [--feeder] [--settle MS]";
  w.file = plain[0];
  return "";
}

// The words are refused before the reader is opened.
std::string issue_check(const std::vector<std::string> &words) {
  for (const std::string &word : words)
    if (word == "--records") return issue_records_check(words);
  IssueWords w;
  return read_issue_words(words, w);
}

long long issue_run(RunContext &c, const std::vector<std::string> &given) {
  for (const std::string &word : given)
    if (word == "--records") return issue_records_run(c, given);
  IssueWords w;
  c.usage_error = read_issue_words(given, w);
  if (!c.usage_error.empty()) return 0;
  const long long cards = w.cards, wait_s = w.wait_s;
  if (!usable_file(c, w.file)) return 0;
  calls::IssueSettings settings;
  settings.cards = cards;
  settings.card_wait = std::chrono::seconds(wait_s);
  settings.files.any_path = c.any_path;
  settings.feeder = w.feeder;
  if (w.settle_ms >= 0) settings.settle_for(std::chrono::milliseconds(w.settle_ms));
  // A mistake in the file is told now, not once a card is in and settled.
  if (const calls::ReplayResult checked = calls::check_file(w.file, calls::read_file, settings.files);
      checked.code != 0) {
    report_failure(c, checked, 0);
    return 0;
  }
  // One station per reader: several issue at once, each on its own thread
  // and handle, with its own counter; Ctrl-C stops them all.
  struct Station {
    std::string who;  // "" for a single reader, else "DEVICE: "
    int dev = -1;
    long long counter = 1;
    calls::IssueOutcome outcome{};
    int open_code = 0;  // the library's code when the reader did not open
  };
  std::vector<Station> stations;
  if (c.readers.empty()) stations.push_back({"", c.dev});
  for (const ReaderChoice &r : c.readers) stations.push_back({(r.device.empty() ? r.config : r.device) + ": "});
  calls::IssueStop stop;
  {
    StopOnSignal on_signal(stop);
    auto run = [&](Station &s) {
      Progress progress(c, s.who);
      s.outcome = calls::issue_cards(s.dev, w.file, s.counter, stop, progress, settings);
    };
    if (c.readers.empty()) {
      run(stations[0]);
    } else {
      // Each reader starts issuing as soon as it is open; one that does not
      // answer is told at once while the others go on.
      open_readers(c.readers, [&](size_t i, const OpenResult &opened) {
        Station &s = stations[i];
        if (opened.dev < 0) {
          s.open_code = opened.dev;
          std::fprintf(stderr, "ktic: %s%s\n", s.who.c_str(), printable(opened.why).c_str());
          if (!opened.next.empty()) std::fprintf(stderr, "ktic: %snext: %s\n", s.who.c_str(), opened.next.c_str());
          if (c.json)
            json_emit("{\"command\":" + json_string(c.label) + ",\"reader\":" +
                      json_string(s.who.substr(0, s.who.size() - 2)) + ",\"call\":\"ic_init\",\"result\":" +
                      std::to_string(opened.dev) + ",\"error\":" + json_string(opened.why) + "}");
          std::fflush(stdout);
          return;
        }
        s.dev = opened.dev;
        run(s);
        ic_exit(s.dev);
      });
    }
  }
  // Each reader's end in the order given; the exit status is the first
  // reader's that did not finish its cards (or did not open).
  long long code = 0, issued = 0;
  int status = -1;
  size_t unopened = 0;
  for (const Station &s : stations) {
    const calls::IssueOutcome &o = s.outcome;
    int st = exit_status::kOk;
    if (s.open_code < 0) {
      ++unopened;
      st = exit_code(s.open_code, "ic_init");
      if (status < 0) status = st;
      continue;
    }
    issued += o.issued;
    switch (o.end) {
      case calls::IssueEnd::kStopped:
        std::fprintf(stderr, "ktic: %sstopped; %lld issued\n", s.who.c_str(), o.issued);
        st = exit_status::kInterrupted;
        break;
      case calls::IssueEnd::kFailed:
        report_failure(c, o.failure, s.counter, s.who);
        st = c.exit_status;
        break;
      case calls::IssueEnd::kNoCard:
        std::fprintf(stderr, "ktic: %sno new card within %lld s; %lld issued\n", s.who.c_str(), wait_s, o.issued);
        st = exit_status::kNoCard;
        break;
      case calls::IssueEnd::kStatusFailed:
      case calls::IssueEnd::kEjectFailed:
        if (stations.size() > 1)
          std::fprintf(stderr, "ktic: %s%s (%lld)\n", s.who.c_str(), failure_text(o.code).c_str(), o.code);
        st = exit_code(o.code);
        if (code == 0) code = o.code;
        break;
      default:
        break;
    }
    if (status < 0 && st != exit_status::kOk) status = st;
  }
  if (stations.size() > 1) {
    const std::string not_open = unopened ? "; " + std::to_string(unopened) + " did not open" : "";
    const size_t opened = stations.size() - unopened;
    std::fprintf(stderr, "ktic: %lld issued on %zu reader%s%s\n", issued, opened, opened == 1 ? "" : "s",
                 not_open.c_str());
  }
  if (stations.size() == 1 && code != 0) {
    // One reader: its library code goes the usual way (with the next step).
    return code;
  }
  c.exit_status = status < 0 ? exit_status::kOk : status;
  return 0;
}

}  // namespace

std::vector<Command> issue_commands() {
  std::vector<Command> rows = {
      {"replay", "", "$1", 1, 1, "replay FILE", false, true, replay_run,
       "run a call-text file once on the card in the slot"},
      {"issue", "",
       "$1 $2 $3 $4 $5 $6 $7 $8 $9 $10 $11 $12 $13 $14 $15 $16 $17 $18 $19 $20 $21 $22 $23 $24", 1, 24,
       "issue FILE [CARDS] [WAIT_SECONDS] [--feeder] [--settle MS] | issue TEMPLATE --records FILE|DATABASE [--station NAME] "
       "[--spool FILE] [--db-wait S] [--db-timeout S] [--journal J] [--verify] "
       "[--skip-bad] [--reissue-spoiled] [--feeder] [--serial-start N] [--key COLUMN] [--table TABLE] [--wait S] "
       "[--settle MS] [--keys FILE]",
       false, true, issue_run,
       "run the file on CARDS cards in turn, ejecting each; waits WAIT_SECONDS (60) for the next; --feeder: "
       "a card in the slot right after an eject is the next one (an issuing machine's feeder); --settle MS: the wait between a card's coming and its first statement (default 500 ms). With --records: one "
       "card per record of FILE (CSV, or an SQLite database: its only table, or --table TABLE), each exactly once, every attempt kept in "
       "the journal (default: FILE's name ending .journal); a run after a stop goes on where it was. With a "
       "shared database (DATABASE: a connection string as libpq takes it, a postgresql:// URI or key=value words, "
       "or \"\" for libpq's PG* variables): this station (--station, default the host name) claims records beside the others; a lost "
       "connection finishes the cards in hand, keeps their outcomes in --spool (default ktic-STATION.spool in "
       "$XDG_STATE_HOME, else ~/.local/state) and waits --db-wait seconds (60) for the database; a round trip "
       "that takes longer than --db-timeout seconds (30) counts as a lost connection. --keys FILE: "
       "the key file of the template's cryptograms",
       issue_check, true},
  };
  for (const Command &j : journal_commands()) rows.push_back(j);
  for (const Command &d : db_commands()) rows.push_back(d);
  return rows;
}

}  // namespace ktic::tool
