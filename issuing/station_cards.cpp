// A reader's card loop: per card, a record claimed in the journal, written,
// checked when asked, marked written (with the claim of the record for the
// next card), and marked issued once the loop has seen the card leave.
#include "issuing/journal_plan.h"
#include "issuing/station_parts.h"
#include "ktic.h"

namespace ktic::issuing {

namespace {

// Codes that mean the reader's answer never came or came broken: the card's
// state is unknown, not failed.
bool reader_lost(long long code) {
  for (long long c : {KT_ERR_LEAD, KT_ERR_SEND, KT_ERR_SHORT, KT_ERR_TIMEOUT, KT_ERR_BCC, KT_ERR_PORT})
    if (code == c) return true;
  return false;
}

std::string left_note(size_t index) {
  return index == 0 ? "left the slot before its first statement was done"
                    : "left the slot after statement " + std::to_string(index - 1);
}

// No record for a next card (or the journal cannot hand one out).
calls::CardJobResult no_more() {
  calls::CardJobResult out;
  out.verdict = calls::CardVerdict::kNoMore;
  return out;
}

}  // namespace

calls::CardJobResult Station::card(int icdev) {
  calls::CardJobResult out;
  if (run_.journal_failed()) return no_more();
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
      return no_more();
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
    return no_more();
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
    return no_more();
  }
  return write(icdev, card, a);
}

void Station::release_ahead() {
  if (!ahead_) return;
  JournalError e;
  if (!run_.journal_.release(ahead_->attempt.id, e)) run_.journal_trouble(e.why);
  else run_.give_back(ahead_->record, ahead_->attempt.serial);
  ahead_.reset();
}

// On a shared journal: claims a record this run set aside to issue
// again, else the next one the store hands out.
bool Station::claim_shared(Attempt &a, RecordCard &card, size_t *record, bool &unmade, JournalError &e) {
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
calls::CardJobResult Station::write(int icdev, const RecordCard &card, Attempt &a) {
  calls::CardJobResult out;
  std::vector<calls::WrittenArea> written;
  calls::ReplayHooks hooks;
  hooks.field = card.field;
  hooks.written = &written;
  calls::ReplayResult r = calls::replay_file(icdev, run_.s_.template_path, calls::read_file, run_.s_.files, hooks);
  bool mismatch = false;  // what the card holds differs from what was written
  if (r.code == 0 && run_.s_.verify) r = verify(written, mismatch);
  if (r.code != 0) return failed_write(icdev, a, r, mismatch);
  JournalError e;
  if (!mark_written(a.id, e)) {
    // The card keeps its record in the slot; the next run reads it back.
    run_.journal_trouble(e.why);
    return stop_with(out, e.why);
  }
  ejecting_ = a;
  return out;  // issued: the loop ejects it
}

// The card of attempt a was not written whole (r says why): its outcome in
// the journal, and what the loop does next.
calls::CardJobResult Station::failed_write(int icdev, const Attempt &a, const calls::ReplayResult &r,
                                           bool mismatch) {
  calls::CardJobResult out;
  // A card taken out in the middle may hold part of its record: it is
  // spoiled, like a card a stop left half written, not failed.
  kt_int state = 0;
  const bool left = !mismatch && get_status(icdev, &state) == 0 && !(state & 1);
  const bool lost = !left && !mismatch && reader_lost(r.code);
  const Outcome o = left ? Outcome::kSpoiled : lost ? Outcome::kDoubt : Outcome::kFailed;
  const std::string note = left   ? left_note(r.index)
                           : lost ? "the reader stopped answering: what the card holds is unknown"
                                  : r.why;
  JournalError e;
  if (!run_.journal_.settle(a.id, o, long(r.index), r.code, note, e)) run_.journal_trouble(e.why);
  calls::ReplayResult told = r;
  if (left) told.why = note;
  events_.failed(a.key, a.serial, o, told);
  if (left) {
    if (run_.s_.reissue_spoiled) run_.again(a.key);
    out.verdict = calls::CardVerdict::kLeft;
    return out;
  }
  out.verdict = calls::CardVerdict::kFailed;
  out.failure = r;
  return out;
}

bool Station::settle_written(long long id, JournalError &e) {
  return run_.journal_.settle(id, Outcome::kWritten, -1, 0, "", e);
}

// Marks the card written, and claims the next record for the next card
// in the same step when there is one and no stop is asked.
bool Station::mark_written(long long id, JournalError &e) {
  if (run_.shared_) return mark_written_shared(id, e);
  size_t next = 0;
  long long serial = 0;
  if (stop_.requested() || run_.journal_failed() || !run_.take(next, serial)) return settle_written(id, e);
  Ahead ahead{next, {}, {}};
  std::string why;
  if (!run_.make_(next, serial, ahead.card, why)) {
    run_.give_back(next, serial);
    return settle_written(id, e);
  }
  ahead.attempt = attempt_for(std::string(run_.journal_.identity().key(next)), serial, ahead.card);
  if (!run_.journal_.settle_and_claim(id, Outcome::kWritten, ahead.attempt, e)) {
    run_.give_back(next, serial);
    return false;
  }
  ahead_ = std::move(ahead);
  return true;
}

// The same on a shared journal, whose store hands out the next record.
bool Station::mark_written_shared(long long id, JournalError &e) {
  // A record set aside to issue again is claimed by name with the next card.
  if (stop_.requested() || !run_.more() || run_.again_waiting()) return settle_written(id, e);
  Ahead ahead{0, {}, {}};
  ahead.attempt = attempt_for("", -1, ahead.card);
  bool unmade = false;
  if (!run_.shared_->settle_and_claim_next(id, Outcome::kWritten, ahead.attempt,
                                           filler(ahead.card, &ahead.record, unmade), e))
    return unmade && settle_written(id, e);
  if (ahead.attempt.key.empty()) run_.exhausted();
  else ahead_ = std::move(ahead);
  return true;
}

// Makes the card for the record a shared store hands out, once its key
// and running number are known; unmade says the card could not be made
// (rather than the store failing).
SharedJournal::Filler Station::filler(RecordCard &card, size_t *record, bool &unmade) {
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

Attempt Station::attempt_for(const std::string &key, long long serial, const RecordCard &card) const {
  Attempt a;
  a.key = key;
  a.device = device_;
  a.reader_snr = snr_;
  a.serial = serial;
  a.written_sha256 = card.plan_sha256;
  a.plan = plan_to_blob(card.plan);
  return a;
}

void Station::ejected(long long, bool issued) {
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

// The reader stops before its records run out, saying why.
calls::CardJobResult Station::stop_with(calls::CardJobResult &out, const std::string &why) {
  events_.stopped(why);
  out.verdict = calls::CardVerdict::kFailed;
  out.failure.code = calls::kReplayFileError;
  out.failure.why = why;
  return out;
}

// Reads back what the card was written; a card that does not hold it
// fails with the library's code for a write that reads back otherwise.
calls::ReplayResult Station::verify(const std::vector<calls::WrittenArea> &written, bool &mismatch) {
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

}  // namespace ktic::issuing
