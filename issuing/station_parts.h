// What the station's pieces share: one reader's work in a run (the loop's
// job and the loop's events). Its settling of the attempts a stopped run
// left in flight is in station_settle.cpp, its card loop in
// station_cards.cpp; the run that the readers share is in station.cpp.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calls/issue_loop.h"
#include "calls/replay.h"
#include "issuing/journal.h"
#include "issuing/station.h"

namespace ktic::issuing {

class Station : public calls::IssueEvents {
 public:
  using Clock = std::chrono::steady_clock;

  Station(IssueRun &run, const std::string &device, int icdev, const calls::IssueStop &stop, StationEvents &events)
      : run_(run), device_(device), dev_(icdev), stop_(stop), events_(events), started_(Clock::now()) {}

  // Settles what a stopped run left in flight on this reader; false and
  // why when the reader cannot go on (a card it must eject stays).
  bool settle_left_over(std::string &why);

  // The loop's job: the next record on the card in the slot.
  calls::CardJobResult card(int icdev);
  // Takes back the claim made for a next card that did not come.
  void release_ahead();

  // The loop's events.
  void insert_card() override { events_.insert_card(); }
  void change_card() override { events_.change_card(); }
  void ejected(long long, bool issued) override;

  long long issued() const { return issued_; }
  // Goes on from an earlier round of the same reader in this run (after
  // the database came back): its count and its rate's start.
  void carry_on(long long issued, Clock::time_point started) {
    issued_ = issued;
    started_ = started;
  }
  // Whether a next card would get a record.
  bool has_work() const { return !run_.journal_failed() && (ahead_ || again_ || run_.more()); }
  void set_snr(std::string snr) { snr_ = std::move(snr); }

 private:
  // Settling what a stopped run left in flight (station_settle.cpp).
  bool settle_one(const Attempt &a, std::string &why);
  bool settle_from_card(const Attempt &a, std::string &why);
  bool finish_setting_aside(const Attempt &a, std::string &why);
  bool card_in_slot(bool &in, std::string &why);
  bool eject(std::string &why);
  bool end(const Attempt &a, Outcome o, const std::string &how, std::string &why);
  bool mark(const Attempt &a, Outcome o, std::string &why);
  bool set_aside(const Attempt &a, Outcome o, const std::string &how, std::string &why);
  // The journal failed with e: the run stops after the cards in hand; false.
  bool trouble(const JournalError &e, std::string &why);

  // The card loop (station_cards.cpp).
  bool claim_shared(Attempt &a, RecordCard &card, size_t *record, bool &unmade, JournalError &e);
  calls::CardJobResult write(int icdev, const RecordCard &card, Attempt &a);
  calls::CardJobResult failed_write(int icdev, const Attempt &a, const calls::ReplayResult &r, bool mismatch);
  bool mark_written(long long id, JournalError &e);
  bool mark_written_shared(long long id, JournalError &e);
  bool settle_written(long long id, JournalError &e);
  SharedJournal::Filler filler(RecordCard &card, size_t *record, bool &unmade);
  Attempt attempt_for(const std::string &key, long long serial, const RecordCard &card) const;
  calls::CardJobResult stop_with(calls::CardJobResult &out, const std::string &why);
  calls::ReplayResult verify(const std::vector<calls::WrittenArea> &written, bool &mismatch);

  IssueRun &run_;
  std::string device_;
  int dev_;
  const calls::IssueStop &stop_;
  StationEvents &events_;
  std::string snr_;
  Clock::time_point started_;
  long long issued_ = 0;
  std::optional<std::pair<size_t, long long>> again_;  // record and serial to write again on the card in the slot
  std::optional<Attempt> ejecting_;                     // the card the loop is ejecting
  struct Ahead {
    size_t record;
    RecordCard card;
    Attempt attempt;
  };
  std::optional<Ahead> ahead_;  // claimed for the next card
  bool slot_settled_ = false;   // the card in the slot was settled for a stopped run's attempt
};

}  // namespace ktic::issuing
