// Issuing records, each on exactly one card, on one reader or several at
// once. An IssueRun is shared by the readers of one run: it holds the
// journal, hands out the records still to issue and the running numbers,
// and stops every reader after its card in hand when the journal cannot be
// written. Each reader runs the issue loop with a job that, per card,
// claims a record in the journal, writes it, checks it when asked, marks
// it written, and marks it issued once the loop has seen the card leave.
// The written mark carries the claim of the record for the reader's next
// card (one sync to the disk per card instead of two); a claim whose card
// never comes is taken back.
//
// Before its first card a reader settles the attempts a stopped run left in
// flight on it (made on a reader of its serial number, whatever path the
// reader has now; an attempt under its path made on a reader of another
// serial number is left alone for that reader), from how far they got and
// what the card in its slot holds:
//   written (finished before the stop): issued; a card still holding all of
//     it is ejected first;
//   claimed, card holds all of it: ejected and issued;
//   claimed, card holds none of it: written again on that card;
//   claimed, card holds part of it: spoiled (ejected, said); the record goes
//     to another card only when spoiled records are to be issued again;
//   claimed, slot empty or the card cannot tell: in doubt, left to people;
//   claimed after the card in the slot was settled for an older attempt:
//     it never reached a card; taken back, its record still to issue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calls/issue_loop.h"
#include "calls/replay.h"
#include "issuing/journal.h"

namespace ktic::issuing {

// A card for one record: the hook that fills the template's fields with the
// record's values and the card's running number, and the writes the
// template makes with them (kept in the journal, read back after a stop).
struct RecordCard {
  calls::FieldHook field;
  std::vector<calls::WrittenArea> plan;
  std::string plan_sha256;
};
// Makes the card for the record at position record of the record set with
// running number serial; false and why.
using CardMaker = std::function<bool(size_t record, long long serial, RecordCard &card, std::string &why)>;

struct RunSettings {
  std::string template_path;
  calls::FileRules files;
  calls::IssueSettings loop;  // waits and the feeder; its card count is not used
  bool verify = false;           // read back every readable area before a card counts
  bool reissue_spoiled = false;  // records whose card was spoiled go on another card
  std::vector<bool> skip;        // records left out (bad ones), by position; may be shorter
  // The devices of every reader of this run: an attempt made on a reader
  // whose path is not among them is settled by the reader of its serial
  // number wherever it is now.
  std::set<std::string> devices;
  // On a shared journal that keeps outcomes while its database is away:
  // how long the run waits for the database to come back before it stops,
  // and where it says that it waits (the run's own lines, not a reader's).
  std::chrono::seconds db_wait{60};
  std::function<void(const std::string &)> tell;
};

// What one reader's work looks like to whoever shows it; called on that
// reader's thread.
class StationEvents {
 public:
  virtual ~StationEvents() = default;
  virtual void insert_card() {}
  virtual void change_card() {}
  // An attempt left in flight by a stopped run was settled as now; how says
  // what was found.
  virtual void resolved_attempt(const Attempt &a, Outcome now, const std::string &how) {
    (void)a, (void)now, (void)how;
  }
  // A card was issued and has left the slot; count is this reader's count
  // in this run, per_minute its rate.
  virtual void issued(const std::string &key, long long serial, long long count, double per_minute) {
    (void)key, (void)serial, (void)count, (void)per_minute;
  }
  // A card failed (outcome kFailed), its state became unknown (kDoubt), or
  // it left the slot in the middle (kSpoiled).
  virtual void failed(const std::string &key, long long serial, Outcome outcome, const calls::ReplayResult &r) {
    (void)key, (void)serial, (void)outcome, (void)r;
  }
  // An attempt left in flight under this reader's path was made on another
  // reader (why says which): it is left for that one.
  virtual void left_alone(const Attempt &a, const std::string &why) { (void)a, (void)why; }
  // The reader stops before its records run out, for why.
  virtual void stopped(const std::string &why) { (void)why; }
};

struct ReaderOutcome {
  calls::IssueOutcome loop;  // how the loop ended
  long long issued = 0;
  std::string why;      // a reader that could not start: why
  std::string stopped;  // a reader that stopped before its records ran out (not asked to): why
};

class IssueRun {
 public:
  IssueRun(Journal &journal, CardMaker make, RunSettings settings);

  // Reads the journal: the records still to issue and the attempts in
  // flight. False and why when it cannot be read.
  bool prepare(std::string &why);
  // Records the run will try (pending, failed, and spoiled when asked; on a
  // shared journal other stations take them too), and
  // the records in flight on readers of this run (on a shared journal:
  // those of this station only; another station settles its own).
  size_t queued() const;

  // Issues on the open reader icdev (named device) until the records run
  // out, a stop is asked, the journal fails, or the card or reader fails.
  ReaderOutcome run_reader(const std::string &device, int icdev, const calls::IssueStop &stop, StationEvents &events);

  // When the shared database is lost, every reader stops after its card
  // in hand (the outcomes kept locally); the last one to stop waits for
  // the database (settings.db_wait), writes what was kept, reads this
  // station's attempts in flight again, and every reader goes on as at the
  // start of a run. A wait that runs out ends the run with the outcomes kept.
  //
  // Set when the journal could not be written, or was moved away and put
  // back: every reader stops after its card in hand.
  bool journal_failed() const;
  std::string journal_why() const;
  // Where the journal was put back after it was removed or replaced during
  // the run ("" when it was not).
  std::string displaced() const;

 private:
  friend class Station;
  // The next record to issue and its running number; false when none is left.
  bool take(size_t &record, long long &serial);
  // Whether a next card would get a record (as far as this run knows).
  bool more() const;
  // On a shared journal: the store has no record left to hand out.
  void exhausted() { exhausted_ = true; }
  // A record taken but not claimed (or its claim taken back) goes back to
  // the front, and its running number is the next one handed out.
  void give_back(size_t record, long long serial);
  // A record whose card this run set aside, to issue again.
  void again(const std::string &key);
  // On a shared journal: the next record this run set aside to issue again.
  bool take_again(std::string &key);
  bool again_waiting() const;
  void free_serial(long long serial);
  void journal_trouble(const std::string &why);
  // The attempts left in flight that the reader at device with serial
  // number snr settles; those under its path that belong to another
  // reader go to left_alone.
  std::vector<Attempt> in_flight_on(const std::string &device, const std::string &snr,
                                    std::vector<Attempt> &left_alone);
  // A reader whose loop ended with the database lost: true when the run
  // goes on (the database is back), false when it ends.
  bool wait_for_database(const calls::IssueStop &stop);
  bool recover(const calls::IssueStop &stop);

  Journal &journal_;
  SharedJournal *shared_;  // the journal when stations share it: the store hands out the records
  CardMaker make_;
  RunSettings s_;
  mutable std::mutex mu_;
  std::vector<size_t> queue_;  // records to issue, front first (reversed: next at the back)
  std::vector<Attempt> left_;  // attempts a stopped run left in flight, not yet taken by a reader
  std::map<std::string, std::string> reader_snr_;  // device -> serial number, of this run's readers
  std::vector<std::string> again_keys_;            // on a shared journal: set aside, to issue again
  long long next_serial_ = 1;
  std::set<long long> free_serials_;  // below next_serial_, handed out first
  mutable std::atomic<bool> journal_failed_{false};
  std::atomic<bool> exhausted_{false};
  mutable std::string journal_why_, displaced_;
  // The readers in run_reader, those of them waiting for the database, and
  // the count of recoveries (a new one lets the waiting readers go on).
  std::mutex rec_mu_;
  std::condition_variable rec_cv_;
  size_t active_ = 0, waiting_ = 0;
  long long recoveries_ = 0;
  bool leading_ = false;  // a reader is waiting for the database for all
  bool gave_up_ = false;
};

}  // namespace ktic::issuing
