#include "issuing/station.h"

#include <algorithm>
#include <cstdio>

#include "base/hex.h"
#include "issuing/journal_plan.h"
#include "ktic.h"

namespace ktic::issuing {

namespace {

using Clock = std::chrono::steady_clock;

// Codes that mean the reader's answer never came or came broken: the card's
// state is unknown, not failed.
bool reader_lost(long long code) {
  for (long long c : {KT_ERR_LEAD, KT_ERR_SEND, KT_ERR_SHORT, KT_ERR_TIMEOUT, KT_ERR_BCC, KT_ERR_PORT})
    if (code == c) return true;
  return false;
}

std::string reader_serial(int icdev) {
  unsigned char snr[16] = {};
  if (srd_snr(icdev, 16, snr) != 0) return "";
  return base::to_hex(snr, sizeof snr);
}

}  // namespace

IssueRun::IssueRun(Journal &journal, CardMaker make, RunSettings settings)
    : journal_(journal), shared_(dynamic_cast<SharedJournal *>(&journal)), make_(std::move(make)),
      s_(std::move(settings)) {}

bool IssueRun::prepare(std::string &why) {
  JournalError e;
  long long next = 0;
  if (!journal_.next_serial(next, e)) return why = e.why, false;
  // A shared store hands out its running numbers itself.
  std::set<long long> free;
  if (!shared_ && !journal_.unused_serials(next, free, e)) return why = e.why, false;
  // The records a row at a time from the journal: those to issue, and the
  // attempts a stopped run left open. Kept in the records' order (the
  // queue is taken from its back, so it is turned round at the end).
  std::vector<size_t> queue;
  std::vector<Attempt> left;
  const bool reissue = s_.reissue_spoiled;
  const std::vector<bool> &skip = s_.skip;
  SharedJournal *const shared = shared_;
  const bool read = journal_.each_record(
      [&](size_t i, const std::string &, const Attempt *last, size_t) {
        const RecordState state = state_of(last, Liveness());
        const bool wanted = state == RecordState::kPending || state == RecordState::kFailed ||
                            (state == RecordState::kSpoiled && reissue);
        const bool open = last && last->ended.empty();
        if (shared) {
          // The store hands out the records (a failed or spoiled one only
          // once its attempt has ended); this run settles only what this
          // station left in flight.
          if (wanted && !open) queue.push_back(i);
          if (open && last->station == shared->station()) left.push_back(*last);
          return;
        }
        const bool skipped = i < skip.size() && skip[i];
        if (!skipped && wanted) queue.push_back(i);
        if (open) left.push_back(*last);
      },
      e);
  if (!read) return why = e.why, false;
  std::reverse(queue.begin(), queue.end());
  std::lock_guard<std::mutex> l(mu_);
  next_serial_ = next;
  if (!shared_) free_serials_ = std::move(free);
  queue_ = std::move(queue);
  left_ = std::move(left);
  again_keys_.clear();
  return true;
}

size_t IssueRun::queued() const {
  std::lock_guard<std::mutex> l(mu_);
  return queue_.size();
}

bool IssueRun::more() const {
  if (journal_failed_) return false;
  return shared_ ? !exhausted_ : queued() > 0;
}

bool IssueRun::take(size_t &record, long long &serial) {
  std::lock_guard<std::mutex> l(mu_);
  if (shared_ || queue_.empty() || journal_failed_) return false;
  record = queue_.back();
  queue_.pop_back();
  if (free_serials_.empty()) {
    serial = next_serial_++;
  } else {
    serial = *free_serials_.begin();
    free_serials_.erase(free_serials_.begin());
  }
  return true;
}

void IssueRun::give_back(size_t record, long long serial) {
  std::lock_guard<std::mutex> l(mu_);
  if (shared_) return;  // a shared store has it pending again once released, and its number free
  queue_.push_back(record);
  if (serial >= 0) free_serials_.insert(serial);
}

void IssueRun::free_serial(long long serial) {
  std::lock_guard<std::mutex> l(mu_);
  if (!shared_ && serial >= 0) free_serials_.insert(serial);
}

void IssueRun::again(const std::string &key) {
  if (shared_) {
    std::lock_guard<std::mutex> l(mu_);
    again_keys_.push_back(key);
    return;
  }
  size_t pos = 0;
  JournalError e;
  if (!journal_.position_of(key, pos, e)) return;
  std::lock_guard<std::mutex> l(mu_);
  queue_.push_back(pos);
}

bool IssueRun::take_again(std::string &key) {
  std::lock_guard<std::mutex> l(mu_);
  if (again_keys_.empty()) return false;
  key = again_keys_.front();
  again_keys_.erase(again_keys_.begin());
  return true;
}

bool IssueRun::again_waiting() const {
  std::lock_guard<std::mutex> l(mu_);
  return !again_keys_.empty();
}

void IssueRun::journal_trouble(const std::string &why) {
  std::lock_guard<std::mutex> l(mu_);
  if (!journal_failed_) journal_why_ = why;
  journal_failed_ = true;
}

bool IssueRun::journal_failed() const {
  if (!journal_failed_) {
    // A journal moved away and put back: the run goes no further than the
    // cards in hand, so that people see to it before the next.
    const std::string moved = journal_.displaced();
    if (!moved.empty()) {
      std::lock_guard<std::mutex> l(mu_);
      displaced_ = moved;
      if (!journal_failed_) journal_why_ = moved;
      journal_failed_ = true;
    }
  }
  return journal_failed_;
}

std::string IssueRun::journal_why() const {
  std::lock_guard<std::mutex> l(mu_);
  return journal_why_;
}

std::string IssueRun::displaced() const {
  std::lock_guard<std::mutex> l(mu_);
  return displaced_;
}

std::vector<Attempt> IssueRun::in_flight_on(const std::string &device, const std::string &snr,
                                            std::vector<Attempt> &left_alone) {
  std::lock_guard<std::mutex> l(mu_);
  reader_snr_[device] = snr;
  std::vector<Attempt> mine, rest;
  for (Attempt &a : left_) {
    bool take = false;
    if (a.reader_snr.empty() || snr.empty()) {
      // Made or settled on a reader whose serial number could not be read:
      // its path is all there is to go by.
      take = a.device == device;
    } else if (a.reader_snr == snr) {
      // This reader's attempt, wherever it was: under another path, unless
      // the reader there now is this one's twin by serial number, or is
      // among this run's readers and not yet known.
      if (a.device == device) {
        take = true;
      } else if (const auto there = reader_snr_.find(a.device); there != reader_snr_.end()) {
        take = there->second != snr;
      } else {
        take = !s_.devices.empty() && !s_.devices.count(a.device);
      }
    } else if (a.device == device) {
      left_alone.push_back(a);
    }
    (take ? mine : rest).push_back(std::move(a));
  }
  left_.swap(rest);
  return mine;
}

// One reader's work in a run: the loop's job and the loop's events.
class Station : public calls::IssueEvents {
 public:
  Station(IssueRun &run, const std::string &device, int icdev, const calls::IssueStop &stop, StationEvents &events)
      : run_(run), device_(device), dev_(icdev), stop_(stop), events_(events), started_(Clock::now()) {}

  // Settles what a stopped run left in flight on this reader; false and
  // why when the reader cannot go on (a card it must eject stays).
  bool settle_left_over(std::string &why) {
    std::vector<Attempt> others;
    std::vector<Attempt> left = run_.in_flight_on(device_, snr_, others);
    for (const Attempt &a : others)
      events_.left_alone(a, "made on reader " + a.reader_snr + ", not this one (" + snr_ + "): left for that reader");
    std::sort(left.begin(), left.end(), [](const Attempt &x, const Attempt &y) { return x.id < y.id; });
    for (const Attempt &a : left) {
      // A reader claims the record for its next card as it finishes one:
      // once the card in the slot has been settled for an older attempt,
      // a newer one never reached a card, and its record is still to issue.
      if (slot_settled_) {
        JournalError e;
        if (!run_.journal_.release(a.id, e)) return run_.journal_trouble(e.why), why = e.why, false;
        // A shared store has the record pending again, and its number free.
        if (!run_.shared_) {
          run_.again(a.key);
          run_.free_serial(a.serial);
        }
        continue;
      }
      if (!settle_one(a, why)) return false;
    }
    return true;
  }

  // Takes back the claim made for a next card that did not come.
  void release_ahead() {
    if (!ahead_) return;
    JournalError e;
    if (!run_.journal_.release(ahead_->attempt.id, e)) run_.journal_trouble(e.why);
    else run_.give_back(ahead_->record, ahead_->attempt.serial);
    ahead_.reset();
  }

  calls::CardJobResult card(int icdev) {
    calls::CardJobResult out;
    if (run_.journal_failed()) return out.verdict = calls::CardVerdict::kNoMore, out;
    if (ahead_) {
      // Claimed with the last card's written mark.
      Ahead next = std::move(*ahead_);
      ahead_.reset();
      return write(icdev, next.card, next.attempt);
    }
    if (!again_ && run_.shared_) {
      RecordCard card;
      Attempt a = attempt_for("", -1, card);
      bool unmade = false;
      JournalError e;
      if (!claim_shared(a, card, nullptr, unmade, e)) {
        if (unmade) return stop_with(out, e.why);
        if (e.why.empty()) run_.exhausted();
        else run_.journal_trouble(e.why);
        return out.verdict = calls::CardVerdict::kNoMore, out;
      }
      return write(icdev, card, a);
    }
    size_t record = 0;
    long long serial = 0;
    if (again_) {
      record = again_->first;
      serial = again_->second;
      again_.reset();
    } else if (!run_.take(record, serial)) {
      return out.verdict = calls::CardVerdict::kNoMore, out;
    }
    const std::string key(run_.journal_.identity().key(record));
    RecordCard card;
    std::string why;
    if (!run_.make_(record, serial, card, why)) {
      run_.give_back(record, serial);
      return stop_with(out, why);
    }
    Attempt a = attempt_for(key, serial, card);
    JournalError e;
    if (!run_.journal_.claim(a, e)) {
      // Nothing was written: the record is still to issue.
      run_.give_back(record, serial);
      run_.journal_trouble(e.why);
      return out.verdict = calls::CardVerdict::kNoMore, out;
    }
    return write(icdev, card, a);
  }

  // On a shared journal: claims a record this run set aside to issue
  // again, else the next one the store hands out.
  bool claim_shared(Attempt &a, RecordCard &card, size_t *record, bool &unmade, JournalError &e) {
    std::string key;
    while (run_.take_again(key)) {
      a.key = key;
      if (run_.shared_->claim_key(a, filler(card, record, unmade), e)) return true;
      if (unmade || e.lost || e.full) return false;
      e = JournalError{};  // another station took it meanwhile: the next
    }
    a.key.clear();
    return run_.shared_->claim_next(a, filler(card, record, unmade), e);
  }

  // Writes the claimed record a on the card in the slot.
  calls::CardJobResult write(int icdev, const RecordCard &card, Attempt &a) {
    calls::CardJobResult out;
    JournalError e;
    const std::string key = a.key;
    const long long serial = a.serial;
    std::vector<calls::WrittenArea> written;
    calls::ReplayHooks hooks;
    hooks.field = card.field;
    hooks.written = &written;
    calls::ReplayResult r =
        calls::replay_file(icdev, run_.s_.template_path, calls::read_file, run_.s_.files, hooks);
    bool mismatch = false;  // what the card holds differs from what was written
    if (r.code == 0 && run_.s_.verify) r = verify(written, mismatch);
    if (r.code != 0) {
      // A card taken out in the middle may hold part of its record: it is
      // spoiled, like a card a stop left half written, not failed.
      kt_int state = 0;
      const bool left = !mismatch && get_status(icdev, &state) == 0 && !(state & 1);
      const bool lost = !left && !mismatch && reader_lost(r.code);
      const Outcome o = left ? Outcome::kSpoiled : lost ? Outcome::kDoubt : Outcome::kFailed;
      const std::string note = left ? left_note(r.index)
                               : lost ? "the reader stopped answering: what the card holds is unknown"
                                      : r.why;
      if (!run_.journal_.settle(a.id, o, long(r.index), r.code, note, e)) run_.journal_trouble(e.why);
      calls::ReplayResult told = r;
      if (left) told.why = note;
      events_.failed(key, serial, o, told);
      if (left) {
        if (run_.s_.reissue_spoiled) run_.again(key);
        out.verdict = calls::CardVerdict::kLeft;
        return out;
      }
      out.verdict = calls::CardVerdict::kFailed;
      out.failure = r;
      return out;
    }
    if (!mark_written(a.id, e)) {
      // The card keeps its record in the slot; the next run reads it back.
      run_.journal_trouble(e.why);
      return stop_with(out, e.why);
    }
    ejecting_ = a;
    return out;  // issued: the loop ejects it
  }

  // Marks the card written, and claims the next record for the next card
  // in the same step when there is one and no stop is asked.
  bool mark_written(long long id, JournalError &e) {
    if (run_.shared_) {
      // A record set aside to issue again is claimed by name with the next card.
      if (stop_.requested() || !run_.more() || run_.again_waiting())
        return run_.journal_.settle(id, Outcome::kWritten, -1, 0, "", e);
      Ahead ahead{0, {}, {}};
      ahead.attempt = attempt_for("", -1, ahead.card);
      bool unmade = false;
      if (!run_.shared_->settle_and_claim_next(id, Outcome::kWritten, ahead.attempt,
                                               filler(ahead.card, &ahead.record, unmade), e))
        return unmade && run_.journal_.settle(id, Outcome::kWritten, -1, 0, "", e);
      if (ahead.attempt.key.empty()) run_.exhausted();
      else ahead_ = std::move(ahead);
      return true;
    }
    size_t next = 0;
    long long serial = 0;
    if (stop_.requested() || run_.journal_failed() || !run_.take(next, serial))
      return run_.journal_.settle(id, Outcome::kWritten, -1, 0, "", e);
    Ahead ahead{next, {}, {}};
    std::string why;
    if (!run_.make_(next, serial, ahead.card, why)) {
      run_.give_back(next, serial);
      return run_.journal_.settle(id, Outcome::kWritten, -1, 0, "", e);
    }
    ahead.attempt = attempt_for(std::string(run_.journal_.identity().key(next)), serial, ahead.card);
    if (!run_.journal_.settle_and_claim(id, Outcome::kWritten, ahead.attempt, e)) {
      run_.give_back(next, serial);
      return false;
    }
    ahead_ = std::move(ahead);
    return true;
  }

  // Makes the card for the record a shared store hands out, once its key
  // and running number are known; unmade says the card could not be made
  // (rather than the store failing).
  SharedJournal::Filler filler(RecordCard &card, size_t *record, bool &unmade) {
    return [this, &card, record, &unmade](Attempt &a, std::string &why) {
      // The store says where the record is; the run's record set must
      // have it there.
      const JournalIdentity &id = run_.journal_.identity();
      if (a.pos < 0 || size_t(a.pos) >= id.size() || id.key(size_t(a.pos)) != a.key)
        return unmade = true, why = "the database handed out record " + a.key + ", which this run's record set lacks",
               false;
      const size_t pos = size_t(a.pos);
      if (!run_.make_(pos, a.serial, card, why)) return unmade = true, false;
      if (record) *record = pos;
      a.written_sha256 = card.plan_sha256;
      a.plan = plan_to_blob(card.plan);
      return true;
    };
  }

  Attempt attempt_for(const std::string &key, long long serial, const RecordCard &card) const {
    Attempt a;
    a.key = key;
    a.device = device_;
    a.reader_snr = snr_;
    a.serial = serial;
    a.written_sha256 = card.plan_sha256;
    a.plan = plan_to_blob(card.plan);
    return a;
  }

  // The loop's events.
  void insert_card() override { events_.insert_card(); }
  void change_card() override { events_.change_card(); }
  void ejected(long long, bool issued) override {
    if (!issued || !ejecting_) return;
    JournalError e;
    // A mark that cannot be written leaves the card written in the journal:
    // the next run counts it issued, as it has left the slot.
    if (!run_.journal_.settle(ejecting_->id, Outcome::kIssued, -1, 0, "", e)) run_.journal_trouble(e.why);
    ++issued_;
    const double minutes = std::chrono::duration<double>(Clock::now() - started_).count() / 60.0;
    events_.issued(ejecting_->key, ejecting_->serial, issued_, minutes > 0 ? double(issued_) / minutes : 0.0);
    ejecting_.reset();
  }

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
  // The reader stops before its records run out, saying why.
  calls::CardJobResult stop_with(calls::CardJobResult &out, const std::string &why) {
    events_.stopped(why);
    out.verdict = calls::CardVerdict::kFailed;
    out.failure.code = calls::kReplayFileError;
    out.failure.why = why;
    return out;
  }

  static std::string left_note(size_t index) {
    return index == 0 ? "left the slot before its first statement was done"
                      : "left the slot after statement " + std::to_string(index - 1);
  }

  // Reads back what the card was written; a card that does not hold it
  // fails with the library's code for a write that reads back otherwise.
  calls::ReplayResult verify(const std::vector<calls::WrittenArea> &written, bool &mismatch) {
    calls::ReplayResult r;
    long long code = 0;
    std::string why;
    switch (calls::read_back(dev_, written, code, why)) {
      case calls::ReadBack::kAll:
      case calls::ReadBack::kNothingReadable:
        return r;
      case calls::ReadBack::kFailed:
        r.code = code;
        r.why = "verify: " + why;
        return r;
      default:
        mismatch = true;
        r.code = KT_ERR_SEND;
        r.why = "verify: the card does not hold what was written" + (why.empty() ? "" : " (" + why + ")");
        return r;
    }
  }

  bool eject(std::string &why) {
    const int rc = auto_pull(dev_);
    if (rc != 0) why = "the card in the slot of " + device_ + " cannot be ejected (" + std::to_string(rc) + ")";
    return rc == 0;
  }

  // Ends an attempt left in flight; tells who shows the run.
  bool end(const Attempt &a, Outcome o, const std::string &how, std::string &why) {
    JournalError e;
    if (!run_.journal_.settle(a.id, o, -1, 0, how, e)) {
      run_.journal_trouble(e.why);
      return why = e.why, false;
    }
    events_.resolved_attempt(a, o, how);
    return true;
  }

  // Moves an attempt on without telling anyone (a step before its end).
  bool mark(const Attempt &a, Outcome o, std::string &why) {
    JournalError e;
    if (run_.journal_.settle(a.id, o, -1, 0, "", e)) return true;
    run_.journal_trouble(e.why);
    return why = e.why, false;
  }

  // Gives a claimed attempt its outcome, sets its card aside, then ends it.
  bool set_aside(const Attempt &a, Outcome o, const std::string &how, std::string &why) {
    JournalError e;
    if (!run_.journal_.decide(a.id, o, how, e)) return run_.journal_trouble(e.why), why = e.why, false;
    if (!eject(why)) return false;
    if (!run_.journal_.close(a.id, e)) return run_.journal_trouble(e.why), why = e.why, false;
    events_.resolved_attempt(a, o, how);
    return true;
  }

  // An attempt decided before a stop, its card perhaps still in the slot:
  // a card that holds any of it goes out, then the attempt ends.
  bool finish_setting_aside(const Attempt &a, std::string &why) {
    kt_int state = 0;
    if (const int rc = get_status(dev_, &state); rc != 0) {
      why = "the status of " + device_ + " cannot be read (" + std::to_string(rc) + ")";
      return false;
    }
    if (state & 1) {
      std::vector<calls::WrittenArea> plan;
      long long code = 0;
      std::string read_why;
      const bool other = plan_from_blob(a.plan, plan) && calls::read_back(dev_, plan, code, read_why) == calls::ReadBack::kNone;
      if (!other) {
        slot_settled_ = true;
        if (!eject(why)) return false;
      }
    }
    JournalError e;
    if (!run_.journal_.close(a.id, e)) return run_.journal_trouble(e.why), why = e.why, false;
    return true;
  }

  bool settle_one(const Attempt &a, std::string &why) {
    if (!in_flight(a.outcome)) return finish_setting_aside(a, why);
    const bool written = a.outcome == Outcome::kWritten;
    kt_int state = 0;
    if (const int rc = get_status(dev_, &state); rc != 0) {
      why = "the status of " + device_ + " cannot be read (" + std::to_string(rc) + ")";
      return false;
    }
    if (!(state & 1)) {
      return written ? end(a, Outcome::kIssued, "finished before the stop; its card had left the slot", why)
                     : end(a, Outcome::kDoubt, "in flight at a stop; its card had left the slot", why);
    }
    std::vector<calls::WrittenArea> plan;
    if (!plan_from_blob(a.plan, plan)) {
      // Nothing to compare the card with: it is set aside, not written over.
      slot_settled_ = true;
      return set_aside(a, Outcome::kDoubt, "its planned writes cannot be read; the card in the slot was set aside",
                       why);
    }
    long long code = 0;
    std::string read_why;
    const calls::ReadBack rb = calls::read_back(dev_, plan, code, read_why);
    if (rb == calls::ReadBack::kFailed) {
      // The reader cannot read its card: the attempt stays in flight for a
      // later run, and this reader does not go on.
      why = "the card in the slot of " + device_ + " cannot be read back: " + read_why;
      return false;
    }
    if (rb == calls::ReadBack::kAll) {
      // Its card is still here, whole: marked written before it goes out
      // (a stop in between finds it written and gone), then issued.
      slot_settled_ = true;
      if (!written && !mark(a, Outcome::kWritten, why)) return false;
      return eject(why) && end(a, Outcome::kIssued, "found whole in the slot after a stop; ejected", why);
    }
    if (rb == calls::ReadBack::kNone && written) {
      // The finished card has left; the card in the slot is another, blank.
      return end(a, Outcome::kIssued, "finished before the stop; its card had left the slot", why);
    }
    if (rb == calls::ReadBack::kNone) {
      // Nothing of it reached the card: it is written again on that card,
      // under the same running number.
      if (!end(a, Outcome::kFailed, "nothing of it reached the card; written again on the same card", why))
        return false;
      JournalError e;
      if (size_t pos = 0; run_.journal_.position_of(a.key, pos, e)) again_ = std::make_pair(pos, a.serial);
      slot_settled_ = true;
      return true;
    }
    slot_settled_ = true;
    // The journal says what becomes of the card before it goes out, and
    // ends the attempt once it is out: a stop in between finds the card to
    // set aside still open.
    if (rb == calls::ReadBack::kPart && !written) {
      if (!set_aside(a, Outcome::kSpoiled, "part of it reached the card: spoiled and ejected", why)) return false;
      if (run_.s_.reissue_spoiled) run_.again(a.key);
      return true;
    }
    // The card cannot tell (nothing of the plan can be read back, or a
    // finished record only in part): it may hold the record, so it is set
    // aside rather than written with the next one.
    // A finished card counts issued whatever happens to the one in the
    // slot: out first, then the mark (a stop in between finds it written
    // and the slot changed, which counts it issued too).
    if (written)
      return eject(why) && end(a, Outcome::kIssued, "finished before the stop; the card in the slot was set aside", why);
    return set_aside(a, Outcome::kDoubt, "in flight at a stop; the card in the slot cannot show it and was set aside",
                     why);
  }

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

ReaderOutcome IssueRun::run_reader(const std::string &device, int icdev, const calls::IssueStop &stop,
                                   StationEvents &events) {
  ReaderOutcome o;
  {
    std::lock_guard<std::mutex> l(rec_mu_);
    ++active_;
  }
  long long counter = 1;
  const std::string snr = reader_serial(icdev);
  const Clock::time_point started = Clock::now();
  for (;;) {
    Station station(*this, device, icdev, stop, events);
    station.set_snr(snr);
    station.carry_on(o.issued, started);
    if (!station.settle_left_over(o.why)) {
      o.loop.end = calls::IssueEnd::kFailed;
      break;
    }
    calls::IssueSettings loop = s_.loop;
    loop.cards = 0;  // the records decide
    // No wait for a card that no record is left for.
    loop.has_work = [&station] { return station.has_work(); };
    o.loop = calls::issue_cards(
        icdev, [&station](int dev, long long) { return station.card(dev); }, counter, stop, station, loop);
    station.release_ahead();
    o.issued = station.issued();
    if (o.loop.end == calls::IssueEnd::kFailed && o.loop.failure.code == calls::kReplayFileError)
      o.stopped = o.loop.failure.why;
    const bool lost = shared_ && shared_->offline() && o.loop.end == calls::IssueEnd::kDone;
    if (!lost || stop.requested() || !wait_for_database(stop)) break;
  }
  {
    std::lock_guard<std::mutex> l(rec_mu_);
    --active_;
  }
  rec_cv_.notify_all();
  return o;
}

bool IssueRun::wait_for_database(const calls::IssueStop &stop) {
  std::unique_lock<std::mutex> l(rec_mu_);
  const long long round = recoveries_;
  ++waiting_;
  rec_cv_.notify_all();
  // The last reader to finish its card in hand waits for the database;
  // the others wait for it.
  rec_cv_.wait(l, [&] { return recoveries_ != round || (!leading_ && waiting_ >= active_); });
  if (recoveries_ == round) {
    leading_ = true;
    l.unlock();
    const bool back = recover(stop);
    l.lock();
    leading_ = false;
    gave_up_ = !back;
    waiting_ = 0;
    ++recoveries_;
    rec_cv_.notify_all();
  }
  return !gave_up_;
}

bool IssueRun::recover(const calls::IssueStop &stop) {
  const auto tell = [this](const std::string &m) {
    if (s_.tell) s_.tell(m);
  };
  const size_t kept = shared_->kept();
  const std::string lost = journal_why(), why_lost = shared_->lost_why();
  tell((lost.empty() ? "the connection to the database is lost" + (why_lost.empty() ? "" : " (" + why_lost + ")")
                     : lost) +
       "; " +
       (kept ? std::to_string(kept) + " outcome(s) kept in " + shared_->kept_where() : "no outcome to keep") +
       "; waiting up to " + std::to_string(s_.db_wait.count()) + " s for the database");
  const auto deadline = Clock::now() + s_.db_wait;
  for (;;) {
    size_t written = 0;
    std::string why;
    if (shared_->reconnect(written, why)) {
      tell("the database is back: " + std::to_string(written) + " kept outcome(s) written; going on");
      break;
    }
    // Each try is bounded by the connection's own time-out.
    if (Clock::now() >= deadline) {
      tell("the database did not come back within " + std::to_string(s_.db_wait.count()) + " s (" + why + ")");
      return false;
    }
    if (stop.wait_for(std::chrono::seconds(1))) return false;
  }
  // As at the start of a run: this station's attempts in flight, each
  // settled by its reader from the card in its slot.
  {
    std::lock_guard<std::mutex> l(mu_);
    journal_failed_ = false;
    journal_why_.clear();
    exhausted_ = false;
  }
  std::string why;
  if (!prepare(why)) {
    journal_trouble(why);
    return false;
  }
  return true;
}

}  // namespace ktic::issuing
