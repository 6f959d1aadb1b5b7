// The tool's card-issuing commands: an issue file (call text) replayed on the
// card in the slot, once or on card after card with ejection and counting.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "calls/calls.h"
#include "calls/replay.h"
#include "ktic.h"
#include "tools/ktic/commands.h"
#include "tools/ktic/input_file.h"
#include "tools/ktic/output.h"

namespace ktic::tool {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The exit status of a failed replay: a file problem, else the library's.
int failure_status(long long code) {
  return code == calls::kReplayFileError ? exit_status::kFile : exit_code(code);
}

bool replay_once(RunContext &c, const std::string &path, long long card) {
  calls::FileRules files;
  files.any_path = c.any_path;
  const calls::ReplayResult r = calls::replay_file(c.dev, path, calls::read_file, files);
  if (r.code == 0) return true;
  // The reason may quote the file: its control bytes are escaped.
  const std::string why = !r.why.empty() ? printable(r.why) : failure_text(r.code);
  const std::string which = card ? "card " + std::to_string(card) + ", " : "";
  std::fprintf(stderr, "ktic: %sstatement %zu: %s (%lld)\n", which.c_str(), r.index, why.c_str(), r.code);
  if (const std::string next = next_step(r.code); r.code != calls::kReplayFileError && !next.empty())
    std::fprintf(stderr, "ktic: next: %s\n", next.c_str());
  if (c.json)
    std::printf("{\"command\":%s,\"result\":%lld,\"statement\":%zu,\"error\":%s}\n", json_string(c.label).c_str(), r.code,
                r.index, json_string(why).c_str());
  c.exit_status = failure_status(r.code);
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
  if (!replay_once(c, words.at(0), 0)) return 0;
  if (c.json) std::printf("{\"command\":%s,\"result\":0}\n", json_string(c.label).c_str());
  else std::printf("ok\n");
  return 0;
}

// Polls the slot every 100 ms until it holds a card (want true) or is empty,
// for at most limit. A card must still be there 200 ms after it is first
// seen, so that one being pushed in is not taken half inserted.
int wait_slot(int dev, bool want, Clock::duration limit, bool &timed_out) {
  const auto end = Clock::now() + limit;
  timed_out = false;
  for (;;) {
    kt_int state = 0;
    const int rc = get_status(dev, &state);
    if (rc != 0) return rc;
    bool present = (state & 1) != 0;
    if (present && want) {
      std::this_thread::sleep_for(200ms);
      if (const int rc2 = get_status(dev, &state)) return rc2;
      present = (state & 1) != 0;
    }
    if (present == want) return 0;
    if (Clock::now() >= end) {
      timed_out = true;
      return 0;
    }
    std::this_thread::sleep_for(100ms);
  }
}

long long issue_run(RunContext &c, const std::vector<std::string> &words) {
  long long cards = 1, wait_s = 60;
  if ((words.size() > 1 && !calls::parse_number(words[1], 1, 1000000, cards)) ||
      (words.size() > 2 && !calls::parse_number(words[2], 1, 86400, wait_s))) {
    c.usage_error = "usage: ktic issue FILE [CARDS] [WAIT_SECONDS]";
    return 0;
  }
  if (!usable_file(c, words.at(0))) return 0;
  const auto limit = std::chrono::seconds(wait_s);
  for (long long n = 1; n <= cards; ++n) {
    bool timed_out = false;
    kt_int state = 0;
    if (const int rc = get_status(c.dev, &state)) return rc;
    bool present = (state & 1) != 0;
    // The card just issued must go before the next one can come.
    if (n > 1 && present) {
      std::fprintf(stderr, "change the card\n");
      if (const int rc = wait_slot(c.dev, false, limit, timed_out)) return rc;
      present = false;
    }
    if (!timed_out) {
      if (!present) std::fprintf(stderr, "insert a card\n");
      if (const int rc = wait_slot(c.dev, true, limit, timed_out)) return rc;
    }
    if (timed_out) {
      std::fprintf(stderr, "ktic: no new card within %lld s; %lld issued\n", wait_s, n - 1);
      c.exit_status = exit_status::kNoCard;
      return 0;
    }
    // Let the contacts settle before the first operation.
    std::this_thread::sleep_for(500ms);
    if (!replay_once(c, words.at(0), n)) return 0;
    if (const int rc = auto_pull(c.dev)) return rc;
    if (c.json) std::printf("{\"command\":%s,\"result\":0,\"issued\":%lld}\n", json_string(c.label).c_str(), n);
    else std::printf("issued %lld\n", n);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

std::vector<Command> issue_commands() {
  return {
      {"replay", "", "$1", 1, 1, "replay FILE", false, true, replay_run,
       "run a call-text file once on the card in the slot"},
      {"issue", "", "$1 $2?1 $3?60", 1, 3, "issue FILE [CARDS] [WAIT_SECONDS]", false, true, issue_run,
       "run the file on CARDS cards in turn, ejecting each; waits WAIT_SECONDS (60) for the next"},
  };
}

}  // namespace ktic::tool
