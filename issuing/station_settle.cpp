// A reader's settling, before its first card, of the attempts a stopped run
// left in flight on it: from how far each got and what the card in the slot
// holds (the cases are listed in station.h).
#include <algorithm>

#include "issuing/journal_plan.h"
#include "issuing/station_parts.h"
#include "ktic.h"

namespace ktic::issuing {

bool Station::settle_left_over(std::string &why) {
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
      if (!run_.journal_.release(a.id, e)) return trouble(e, why);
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

bool Station::trouble(const JournalError &e, std::string &why) {
  run_.journal_trouble(e.why);
  why = e.why;
  return false;
}

bool Station::card_in_slot(bool &in, std::string &why) {
  kt_int state = 0;
  if (const int rc = get_status(dev_, &state); rc != 0) {
    why = "the status of " + device_ + " cannot be read (" + std::to_string(rc) + ")";
    return false;
  }
  in = state & 1;
  return true;
}

bool Station::eject(std::string &why) {
  const int rc = auto_pull(dev_);
  if (rc != 0) why = "the card in the slot of " + device_ + " cannot be ejected (" + std::to_string(rc) + ")";
  return rc == 0;
}

// Ends an attempt left in flight; tells who shows the run.
bool Station::end(const Attempt &a, Outcome o, const std::string &how, std::string &why) {
  JournalError e;
  if (!run_.journal_.settle(a.id, o, -1, 0, how, e)) return trouble(e, why);
  events_.resolved_attempt(a, o, how);
  return true;
}

// Moves an attempt on without telling anyone (a step before its end).
bool Station::mark(const Attempt &a, Outcome o, std::string &why) {
  JournalError e;
  if (run_.journal_.settle(a.id, o, -1, 0, "", e)) return true;
  return trouble(e, why);
}

// Gives a claimed attempt its outcome, sets its card aside, then ends it.
bool Station::set_aside(const Attempt &a, Outcome o, const std::string &how, std::string &why) {
  JournalError e;
  if (!run_.journal_.decide(a.id, o, how, e)) return trouble(e, why);
  if (!eject(why)) return false;
  if (!run_.journal_.close(a.id, e)) return trouble(e, why);
  events_.resolved_attempt(a, o, how);
  return true;
}

// An attempt decided before a stop, its card perhaps still in the slot:
// a card that holds any of it goes out, then the attempt ends.
bool Station::finish_setting_aside(const Attempt &a, std::string &why) {
  bool in = false;
  if (!card_in_slot(in, why)) return false;
  if (in) {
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
  if (!run_.journal_.close(a.id, e)) return trouble(e, why);
  return true;
}

bool Station::settle_one(const Attempt &a, std::string &why) {
  if (!in_flight(a.outcome)) return finish_setting_aside(a, why);
  bool in = false;
  if (!card_in_slot(in, why)) return false;
  if (in) return settle_from_card(a, why);
  return a.outcome == Outcome::kWritten
             ? end(a, Outcome::kIssued, "finished before the stop; its card had left the slot", why)
             : end(a, Outcome::kDoubt, "in flight at a stop; its card had left the slot", why);
}

// An attempt claimed or written before a stop, a card in the slot: what
// the card holds of its planned writes says what becomes of both.
bool Station::settle_from_card(const Attempt &a, std::string &why) {
  const bool written = a.outcome == Outcome::kWritten;
  std::vector<calls::WrittenArea> plan;
  if (!plan_from_blob(a.plan, plan)) {
    // Nothing to compare the card with: it is set aside, not written over.
    slot_settled_ = true;
    return set_aside(a, Outcome::kDoubt, "its planned writes cannot be read; the card in the slot was set aside", why);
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

}  // namespace ktic::issuing
