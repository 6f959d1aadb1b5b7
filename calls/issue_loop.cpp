#include "calls/issue_loop.h"

#include "ktic.h"

namespace ktic::calls {

void IssueStop::request() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
}

void IssueStop::reset() {
  std::lock_guard<std::mutex> l(mu_);
  stop_ = false;
}

bool IssueStop::requested() const {
  std::lock_guard<std::mutex> l(mu_);
  return stop_;
}

bool IssueStop::wait_for(std::chrono::milliseconds d) const {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, d, [this] { return stop_; });
}

namespace {

using Clock = std::chrono::steady_clock;

enum class Wait { kDone, kStopped, kTimedOut, kFailed };

class Loop {
 public:
  Loop(int icdev, const IssueStop &stop, const IssueSettings &s) : dev_(icdev), stop_(stop), s_(s) {}

  // Whether a card is in the slot; false and code_ set when the status
  // cannot be read.
  bool present(bool &card) {
    kt_int state = 0;
    code_ = get_status(dev_, &state);
    card = (state & 1) != 0;
    return code_ == 0;
  }

  // Polls until the slot holds a card (want) or is empty. A card must still
  // be there after the confirmation time, so that one being pushed in is
  // not taken half inserted; with no confirmation time (a machine that
  // seats its cards itself) one look is all it takes. seen: the slot's
  // state as just read, taken for the first look.
  Wait slot(bool want, const bool *seen = nullptr) {
    const bool limited = s_.card_wait.count() >= 0;
    const auto end = Clock::now() + s_.card_wait;
    for (;;) {
      if (stop_.requested()) return Wait::kStopped;
      bool card = false;
      if (seen) card = *seen, seen = nullptr;
      else if (!present(card)) return Wait::kFailed;
      if (card && want && s_.confirm.count() > 0) {
        if (stop_.wait_for(s_.confirm)) return Wait::kStopped;
        if (!present(card)) return Wait::kFailed;
      }
      if (card == want) return Wait::kDone;
      if (limited && Clock::now() >= end) return Wait::kTimedOut;
      if (stop_.wait_for(s_.poll)) return Wait::kStopped;
    }
  }

  long long code() const { return code_; }

 private:
  int dev_;
  const IssueStop &stop_;
  const IssueSettings &s_;
  long long code_ = 0;
};

IssueOutcome end_with(IssueEvents &events, IssueOutcome o, IssueEnd end, long long code = 0) {
  o.end = end;
  o.code = code;
  events.finished(end);
  return o;
}

}  // namespace

CardJob replay_job(const std::string &path, const FileRules &files) {
  return [path, files](int icdev, long long) {
    CardJobResult r;
    r.failure = replay_file(icdev, path, read_file, files);
    if (r.failure.code != 0) r.verdict = CardVerdict::kFailed;
    return r;
  };
}

IssueOutcome issue_cards(int icdev, const std::string &path, long long &counter, const IssueStop &stop,
                         IssueEvents &events, const IssueSettings &settings) {
  // A file that needs the SAM finds out before the first card whether the
  // socket holds one.
  std::vector<uint8_t> text;
  if (read_file(path, text)) {
    IssueOutcome o;
    o.failure = check_sam(icdev, std::string_view(reinterpret_cast<const char *>(text.data()), text.size()));
    if (o.failure.code != 0) {
      events.failed(o.failure);
      return end_with(events, o, IssueEnd::kFailed, o.failure.code);
    }
  }
  return issue_cards(icdev, replay_job(path, settings.files), counter, stop, events, settings);
}

IssueOutcome issue_cards(int icdev, const CardJob &job, long long &counter, const IssueStop &stop,
                         IssueEvents &events, const IssueSettings &settings) {
  IssueOutcome o;
  std::unique_lock<std::timed_mutex> lock;
  if (settings.card_lock) {
    lock = std::unique_lock<std::timed_mutex>(*settings.card_lock, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(1))) return end_with(events, o, IssueEnd::kBusy);
  }
  Loop loop(icdev, stop, settings);
  const auto ended = [&](Wait w) {
    switch (w) {
      case Wait::kStopped: return end_with(events, o, IssueEnd::kStopped);
      case Wait::kTimedOut: return end_with(events, o, IssueEnd::kNoCard);
      default: return end_with(events, o, IssueEnd::kStatusFailed, loop.code());
    }
  };
  // Whether a card of this run has been through the slot. A run ends at the
  // first eject that fails, so such a card has been ejected, confirmed.
  bool after_eject = false;
  for (;;) {
    if (settings.cards > 0 && o.issued >= settings.cards) return end_with(events, o, IssueEnd::kDone);
    if (stop.requested()) return end_with(events, o, IssueEnd::kStopped);
    if (settings.has_work && !settings.has_work()) return end_with(events, o, IssueEnd::kDone);
    bool card = false;
    if (!loop.present(card)) return end_with(events, o, IssueEnd::kStatusFailed, loop.code());
    // The card just done must go before the next one can come; a card
    // already in the slot at the start is the first to issue. A feeder has
    // put the next card in by the time the slot is looked at: the card
    // there after the loop's own confirmed eject is that one.
    // The look above is the first of the wait for a card: with a feeder
    // and no settle pause, one status request a card is all the loop asks
    // (the eject's own answer says the last card went).
    if (card && after_eject && !settings.feeder) {
      events.change_card();
      if (const Wait w = loop.slot(false, &card); w != Wait::kDone) return ended(w);
      card = false;
    }
    if (!card) events.insert_card();
    if (const Wait w = loop.slot(true, &card); w != Wait::kDone) return ended(w);
    // Let the contacts settle before the first operation.
    if (stop.wait_for(settings.settle)) return end_with(events, o, IssueEnd::kStopped);
    const long long number = counter;
    const CardJobResult done = job(icdev, number);
    switch (done.verdict) {
      case CardVerdict::kFailed:
        o.failure = done.failure;
        // A job that failed without a code still ends the run as failed.
        if (o.failure.code == 0) o.failure.code = kReplayFileError;
        events.failed(o.failure);
        return end_with(events, o, IssueEnd::kFailed, o.failure.code);
      case CardVerdict::kNoMore:
        return end_with(events, o, IssueEnd::kDone);
      case CardVerdict::kLeft:
        // Taken out in the middle: the slot is empty, and the next card is
        // waited for as at the start (a feeder fills the slot only after
        // an eject).
        ++o.left;
        after_eject = false;
        continue;
      case CardVerdict::kIssued:
      case CardVerdict::kSpoiled:
        break;
    }
    const bool issued = done.verdict == CardVerdict::kIssued;
    // An issued card counts whether or not it leaves the slot; a failed
    // ejection ends the run for the issuer to see to, so that the card is
    // never taken again for the next one.
    const int ejected = auto_pull(icdev);
    if (issued) {
      events.issued(number);
      ++counter;
      ++o.issued;
    }
    if (ejected != 0) return end_with(events, o, IssueEnd::kEjectFailed, ejected);
    if (!issued) ++o.spoiled;
    events.ejected(number, issued);
    after_eject = true;
  }
}

}  // namespace ktic::calls
