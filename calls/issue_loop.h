// Issuing cards: a job run on card after card. The loop waits for a card,
// lets its contacts settle, runs the job on it (by default an issue file
// replayed), ejects the card and counts it; then waits for the card to be
// changed, or with an automatic feeder takes the card it finds in the slot.
// The tool's `issue` command and the demo's issue page both run it and differ
// only in how they show its events.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "calls/replay.h"

namespace ktic::calls {

// A stop request that another thread makes: it wakes every wait of the
// loop at once, not at its next poll.
class IssueStop {
 public:
  void request();
  // Clears a request, for the next run.
  void reset();
  bool requested() const;
  // Waits for d, or less when a stop is requested; true when it was.
  bool wait_for(std::chrono::milliseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stop_ = false;
};

// How a run ended.
enum class IssueEnd {
  kDone,          // the cards asked for were issued
  kStopped,       // a stop was requested
  kNoCard,        // no card came (or went) within the wait limit
  kStatusFailed,  // the reader's status could not be read (code)
  kFailed,        // a statement (the card's job) failed (failure); the card stays in the slot
  kEjectFailed,   // the card, issued or spoiled, could not be ejected (code)
  kBusy,          // another card operation holds the lock: nothing was started
};

// What the job made of the card in the slot.
enum class CardVerdict {
  kIssued,   // finished: ejected and counted
  kFailed,   // the run ends as kFailed with the job's failure; the card stays in the slot
  kSpoiled,  // not usable: ejected, not counted, and the loop goes on with the next card
  kNoMore,   // the job has nothing left to do: the card was not touched, stays, and the run ends as kDone
  kLeft,     // the card left the slot during the job: not counted, nothing to eject; the loop waits for the next
};

struct CardJobResult {
  CardVerdict verdict = CardVerdict::kIssued;
  // For kFailed: which step failed, with its code (a code of 0 is taken as
  // kReplayFileError: a failure never reads as success).
  ReplayResult failure;
};

// The work done on one card: icdev is the reader's handle, number the
// number the card gets if it is issued (the caller's counter).
using CardJob = std::function<CardJobResult(int icdev, long long number)>;

// What the loop tells whoever shows it. Each is called on the loop's
// thread; "insert" and "change" once per wait.
class IssueEvents {
 public:
  virtual ~IssueEvents() = default;
  virtual void insert_card() {}
  virtual void change_card() {}
  // The card's replay (its job) failed at statement r.index with r.code.
  virtual void failed(const ReplayResult &r) { (void)r; }
  // A card was issued; number is the caller's counter. Told whether or not
  // the eject worked: an issued card counts even when it cannot leave the slot.
  virtual void issued(long long number) { (void)number; }
  // The reader confirmed that the card left the slot: one issued as number
  // (issued) or one the job spoiled (not issued; number was not used up).
  virtual void ejected(long long number, bool issued) {
    (void)number;
    (void)issued;
  }
  virtual void finished(IssueEnd end) { (void)end; }
};

struct IssueSettings {
  std::chrono::milliseconds poll{100};     // slot polls while waiting
  std::chrono::milliseconds confirm{200};  // a card must still be there after this
  std::chrono::milliseconds settle{500};   // before the first statement
  // The longest wait for a card to come or go; negative: no limit.
  std::chrono::milliseconds card_wait{-1};
  long long cards = 0;  // cards to issue; 0: until stopped
  FileRules files;
  // The card-operation lock, held for the whole run; taken within 1 ms or
  // the run ends as kBusy. Null: none.
  std::timed_mutex *card_lock = nullptr;
  // An automatic feeder puts the next card in within milliseconds of an
  // eject, so the slot is never seen empty: after the loop's own confirmed
  // eject, a card in the slot is the next card. Off: the card in the slot
  // after an eject must be taken out and a new one put in.
  bool feeder = false;
  // Asked before each wait for a card (the first one too): false ends the
  // run as kDone at once, so that a job whose work ran out does not keep an
  // issuer waiting for a card it would not use. Empty: there is always work.
  std::function<bool()> has_work;

  // A machine that seats its cards itself needs less time before the first
  // write (--settle), and no second look at a card it has just fed.
  void settle_for(std::chrono::milliseconds ms) {
    settle = ms;
    confirm = std::min(confirm, settle);
    poll = std::min(poll, std::max(settle, std::chrono::milliseconds(5)));
  }
};

struct IssueOutcome {
  IssueEnd end = IssueEnd::kDone;
  long long code = 0;     // the library's code for kStatusFailed and kEjectFailed
  ReplayResult failure;   // for kFailed
  long long issued = 0;   // cards issued in this run
  long long spoiled = 0;  // cards the job spoiled and the loop ejected
  long long left = 0;     // cards that left the slot during their job
};

// Issues cards from the issue file at path on the open reader icdev until
// settings.cards are done, a stop is requested, no card comes within the
// wait limit, or anything fails. counter is the number the next issued card
// gets: the caller owns it, so that it goes on across runs.
IssueOutcome issue_cards(int icdev, const std::string &path, long long &counter, const IssueStop &stop,
                         IssueEvents &events, const IssueSettings &settings = {});

// The same loop with the caller's job on each card instead of the file
// replay (settings.files is not used).
IssueOutcome issue_cards(int icdev, const CardJob &job, long long &counter, const IssueStop &stop,
                         IssueEvents &events, const IssueSettings &settings = {});

// The job that replays the issue file at path with the file rules given.
CardJob replay_job(const std::string &path, const FileRules &files);

}  // namespace ktic::calls
