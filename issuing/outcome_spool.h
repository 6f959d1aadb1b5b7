// The outcomes a station keeps on its own disk while the shared database
// cannot be reached: each step a reader takes on an attempt (finished,
// issued, failed, set aside, taken back), in order, durable before the
// reader goes on. They are written to the database once it is back, and
// only to attempts still in flight on this station there, so that writing
// them twice, or after an operator released the station, changes nothing.
//
// The file is made only when the first outcome must be kept (owner-only,
// put in place whole), is taken only as a regular file, and names the
// station it belongs to. A file that cannot be read is refused with why,
// never taken for an empty one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "issuing/journal.h"

struct sqlite3;

namespace ktic::issuing {

struct KeptOutcome {
  // What the station did: settle (o, statement, code, note), decide
  // (o, note; the attempt stays open), close (ends a decided attempt),
  // release (takes back a claim that never reached a card).
  enum class Step { kSettle, kDecide, kClose, kRelease };
  Step step = Step::kSettle;
  long long attempt = 0;
  Outcome outcome = Outcome::kClaimed;
  long long statement = -1, code = 0;
  std::string note;
  std::string at;  // when it happened (UTC, as the journal writes times)
};
// The stored names: "settle", "decide", "close", "release".
const char *step_name(KeptOutcome::Step s);

class OutcomeSpool {
 public:
  // batch names the database's batch the attempts belong to: outcomes
  // kept for another batch are refused, never written to this one.
  OutcomeSpool(std::string path, std::string station, std::string batch);
  ~OutcomeSpool();
  OutcomeSpool(const OutcomeSpool &) = delete;
  OutcomeSpool &operator=(const OutcomeSpool &) = delete;

  // Reads the file when there is one; "" or why it cannot be used (not a
  // regular file, another station's or batch's, unreadable).
  std::string load();
  // Keeps one more outcome, making the file first when there is none;
  // durable when this returns "".
  std::string keep(const KeptOutcome &k);
  // The outcomes kept, oldest first.
  const std::vector<KeptOutcome> &kept() const { return kept_; }
  // Empties the store once its outcomes are in the database; "" or why.
  std::string clear();
  const std::string &path() const { return path_; }
  // How many outcomes the file at path keeps (0 when there is no such file
  // or it cannot be read), without taking it.
  static size_t count_at(const std::string &path);

 private:
  std::string read_file();
  std::string open_file();
  std::string create_file();

  std::string path_, station_, batch_;
  std::string refused_;  // why the file cannot be used, once load() found it
  sqlite3 *db_ = nullptr;
  std::vector<KeptOutcome> kept_;
};

// The default place of a station's kept outcomes: ktic-STATION.spool in
// $XDG_STATE_HOME when that is set, else in ~/.local/state (made when
// missing), else (no home) in the current folder (characters of the name
// other than letters, digits, '.', '-' and '_' become '_').
std::string default_spool_path(const std::string &station);

}  // namespace ktic::issuing
