// The run that the readers of one run share: the records still to issue,
// the running numbers, the attempts a stopped run left in flight, and the
// wait for a shared database that was lost. Each reader's own work is a
// Station (station_parts.h).
#include "issuing/station.h"

#include <algorithm>

#include "base/hex.h"
#include "issuing/station_parts.h"
#include "ktic.h"

namespace ktic::issuing {

namespace {

using Clock = std::chrono::steady_clock;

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
