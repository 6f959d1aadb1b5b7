// The issuing journal: every card attempt, kept so that each record goes on
// exactly one card whatever stops the run. A record is claimed (durably)
// before the first byte goes to its card, marked written once the card is
// finished and checked, and issued once the card has left the slot. A run
// that finds an attempt still in flight knows where its card went from how
// far it got.
//
// Journal is the store's contract; SqliteJournal (journal_sqlite.h) is the
// embedded store. What is worked out from the rows (the state of each record,
// the summary) lives here, once, for every store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ktic::issuing {

// Where an attempt is. Claimed and written are in flight: the run that made
// them has not ended them yet (or never will, when it was killed). An
// attempt is open until it has an end time: in flight, or decided with its
// card still to be set aside.
enum class Outcome { kClaimed, kWritten, kIssued, kFailed, kSpoiled, kDoubt };
// The stored name: "claimed", "written", "issued", "failed", "spoiled", "doubt".
const char *outcome_name(Outcome o);
bool outcome_from_name(std::string_view name, Outcome &o);
bool in_flight(Outcome o);

// The state of a record: its last attempt's outcome, pending without one. A
// record whose attempt is still open (claimed or written) is in flight while
// a live run holds it, and in doubt when none does: in doubt is the list of
// cards that need a person (or the next run on their reader).
enum class RecordState { kIssued, kFailed, kSpoiled, kDoubt, kInFlight, kPending };

struct Attempt {
  long long id = 0;
  std::string key;         // the record's key
  std::string device;      // the reader's device, as named to the tool
  std::string reader_snr;  // the reader's serial number (srd_snr), hex
  long long serial = 0;    // the running number the card got
  std::string started, ended;  // UTC, e.g. 2026-12-13T15:04:05.123Z; ended "" while open
  Outcome outcome = Outcome::kClaimed;
  long long statement = -1;  // a failed card: the statement (from 0) and its code
  long long code = 0;
  std::string note;            // what happened, for people
  std::string written_sha256;  // of the bytes the template writes to this card (hex)
  std::vector<uint8_t> plan;   // the planned writes, to read back after a stop
  std::string station;         // the issuing station that made it ("" on a journal of one machine)
  long long pos = -1;          // the record's position in the record set, where the store handed it out
};

// Whether a live run holds an open attempt (it is then in flight).
using Liveness = std::function<bool(const Attempt &)>;

// What a journal belongs to: one template and one record set, by their
// SHA-256, and the record set's keys in their order: listed in keys, or
// for a batch held elsewhere (a million records) given by position by
// key_at, key_count of them (keys then stays empty).
struct JournalIdentity {
  std::string template_sha256, records_sha256;
  std::vector<std::string> keys;
  size_t key_count = 0;
  std::function<std::string_view(size_t)> key_at = nullptr;
  size_t size() const { return key_at ? key_count : keys.size(); }
  std::string_view key(size_t i) const { return key_at ? key_at(i) : std::string_view(keys.at(i)); }
};

// A record and where it stands: its position in the record set, its key,
// its last attempt (null when it has none) and how many it has.
using RecordVisitor = std::function<void(size_t pos, const std::string &key, const Attempt *last, size_t attempts)>;
// An attempt, with the last attempt of its record (of which only the
// outcome, the end, the station and the key are filled in); stray says the
// record set lacks its key.
using AttemptVisitor = std::function<void(const Attempt &a, const Attempt &last, bool stray)>;

// The records by state, as a summary counts them.
struct JournalCounts {
  std::map<RecordState, size_t> counts;
  size_t records = 0, attempts = 0, stray = 0;
  size_t count(RecordState s) const {
    const auto it = counts.find(s);
    return it == counts.end() ? 0 : it->second;
  }
};

// A store that cannot take a row says why; full (no space on the disk, or the
// journal's size limit) is told apart: the run then stops after the cards in
// hand, which the journal has already claimed.
struct JournalError {
  bool full = false;
  bool lost = false;  // a shared store's connection is lost (not refused: the database may come back)
  std::string why;
};

class Journal {
 public:
  virtual ~Journal() = default;
  virtual const JournalIdentity &identity() const = 0;
  // Claims a record for a card: a new attempt in flight, durable when this
  // returns true. a.id, a.started and (when a.serial < 0) a.serial are
  // filled in; the serial is the next running number.
  virtual bool claim(Attempt &a, JournalError &e) = 0;
  // Moves an attempt on: kWritten (the card is finished and about to be
  // ejected) leaves it in flight; any other outcome ends it with statement,
  // code and note. Issued need not be on the disk when this returns (it
  // follows written, which is): a lost issued mark is found again from the
  // written one.
  virtual bool settle(long long id, Outcome o, long long statement, long long code, const std::string &note,
                      JournalError &e) = 0;
  // Gives an attempt its outcome before its card is set aside (ejected):
  // it stays open (no end time) until close(), so that a stop in between
  // leaves the card in the slot to be looked at again rather than taken
  // for a blank one.
  virtual bool decide(long long id, Outcome o, const std::string &note, JournalError &e) = 0;
  virtual bool close(long long id, JournalError &e) = 0;
  // settle(id, o) and claim(next) in one durable step: a reader marks its
  // card written and claims the record for its next card at once, which
  // saves a sync per card. next is filled in as by claim.
  virtual bool settle_and_claim(long long id, Outcome o, Attempt &next, JournalError &e) = 0;
  // Takes back a claim that never reached a card (still claimed): the
  // record is as if it had never been claimed.
  virtual bool release(long long id, JournalError &e) = 0;
  // Every attempt, oldest first.
  virtual bool attempts(std::vector<Attempt> &out, JournalError &e) = 0;
  // The same, read by queries one at a time rather than all held (a store
  // of a million records overrides these; the ones here read attempts()).
  // Every record in the record set's order; the plans of attempts that
  // have ended are not read.
  virtual bool each_record(const RecordVisitor &f, JournalError &e);
  // Every attempt, oldest first, with its record's last one.
  virtual bool each_attempt(const AttemptVisitor &f, JournalError &e);
  // The records never tried, in the record set's order.
  virtual bool each_untried(const std::function<void(size_t pos, const std::string &key)> &f, JournalError &e);
  // The records by state (live: which open attempts a live run holds).
  virtual bool counts(JournalCounts &out, const Liveness &live, JournalError &e);
  // The running numbers below next that no attempt has: those of claims
  // taken back by a run that stopped before it could hand them out again.
  virtual bool unused_serials(long long next, std::set<long long> &out, JournalError &e);
  // The position of the record with key in the record set; false with
  // e.why empty when it has none.
  virtual bool position_of(const std::string &key, size_t &pos, JournalError &e);
  // The running number the next card would get.
  virtual bool next_serial(long long &serial, JournalError &e) = 0;
  // Which open attempts a live run holds, as the store knows it now. A
  // run's own store counts the run itself out: what it leaves open when it
  // ends is in doubt.
  virtual bool liveness(Liveness &live, JournalError &e) = 0;
  // A store whose file was removed or replaced during the run puts itself
  // back from what it holds open and says so here (where it now is); the
  // run then stops after the cards in hand. "" while all is well. Looked
  // at after every durable step, and again when asked.
  virtual std::string displaced() { return ""; }
};

// A journal several stations share: the store itself hands out the next
// record, so that no two stations take the same one.
class SharedJournal : public Journal {
 public:
  // Fills in what the attempt writes (plan, written_sha256) once its
  // record (a.key) and running number (a.serial) are known; false and why.
  using Filler = std::function<bool(Attempt &a, std::string &why)>;
  // This station's name, kept with each of its attempts.
  virtual const std::string &station() const = 0;
  // Claims the first record this run may take, skipping those other
  // stations hold locked: a pending one, or when none is left a failed one
  // (a spoiled one too when the run reissues them) whose last attempt ended
  // before this run started, so that a record that fails every time is
  // tried once per run. a.key is filled in along with what claim() fills, then fill (when
  // given) fills the rest, all in one step. False with e.why empty when no
  // record is left to take; a fill that fails takes nothing and says why.
  virtual bool claim_next(Attempt &a, const Filler &fill, JournalError &e) = 0;
  bool claim_next(Attempt &a, JournalError &e) { return claim_next(a, nullptr, e); }
  // Claims the record a.key for this run's next card (one whose card this
  // run set aside, to be issued again), filled in as claim_next does; false
  // and why when another station holds it or it is gone.
  virtual bool claim_key(Attempt &a, const Filler &fill, JournalError &e) = 0;
  // settle(id, o) and claim_next(next) in one step; next.key stays empty
  // when no record is left to take (the settle is made all the same), or
  // when the database was lost and the settle kept locally (e.lost says so).
  virtual bool settle_and_claim_next(long long id, Outcome o, Attempt &next, const Filler &fill,
                                     JournalError &e) = 0;

  // A store that keeps outcomes locally while its database cannot be
  // reached: settle, decide, close and release then succeed once the step
  // is kept on the local disk, and every claim and read fails with e.lost,
  // until reconnect() has written what was kept.
  virtual bool offline() const = 0;
  virtual size_t kept() const = 0;        // outcomes kept locally, not yet in the database
  virtual std::string kept_where() const = 0;  // the file they are kept in ("" when none is kept)
  virtual std::string lost_why() const = 0;    // why the connection counts as lost ("" when it does not)
  // Connects again and writes the kept outcomes (each only to an attempt
  // still in flight on this station); false and why while the database
  // cannot be reached. written: how many were kept.
  virtual bool reconnect(size_t &written, std::string &why) = 0;
};

constexpr RecordState kRecordStates[] = {RecordState::kIssued,   RecordState::kFailed,
                                         RecordState::kSpoiled,  RecordState::kDoubt,
                                         RecordState::kInFlight, RecordState::kPending};
// The names scripts read (--state, JSON keys): "issued", "failed",
// "spoiled", "doubt", "in_flight", "pending".
const char *state_name(RecordState s);
// The words people read: "issued", "failed", "spoiled", "in doubt",
// "in flight", "pending".
const char *state_words(RecordState s);
bool state_from_name(std::string_view name, RecordState &s);
// The state an attempt's outcome gives its record when no live run holds
// it (an attempt in flight is then in doubt).
RecordState state_of(Outcome o);
// The state of a record whose last attempt is last (null: none), live
// saying which open attempts a live run holds.
RecordState state_of(const Attempt *last, const Liveness &live);
struct RecordView {
  std::string key;
  RecordState state = RecordState::kPending;
  const Attempt *last = nullptr;  // null when pending
  size_t attempts = 0;
};

// The records of a journal with their states, in the record set's order;
// attempts for keys the record set lacks (none in a sound journal) are left
// out of the views and counted in stray.
struct Summary {
  std::vector<RecordView> records;
  std::map<RecordState, size_t> counts;
  size_t stray = 0;
  size_t count(RecordState s) const {
    const auto it = counts.find(s);
    return it == counts.end() ? 0 : it->second;
  }
};
// "3 issued, 0 failed, 0 spoiled, 0 in doubt, 1 pending": every state's
// count in words, in flight only when there are such, pending when asked.
std::string counts_in_words(const std::map<RecordState, size_t> &counts, bool with_pending = true);

// rows must outlive the summary (the views point into it). live says which
// open attempts a live run holds; none when empty.
Summary summarise(const JournalIdentity &id, const std::vector<Attempt> &rows, const Liveness &live = {});

// How the record set a journal holds differs from the one given, for a
// refusal: their SHA-256 when those differ, else the first key that does
// (the journal's keys were changed after it was made).
std::string record_set_difference(const JournalIdentity &held, const JournalIdentity &given);
// Its two parts, for a store that reads its keys a piece at a time: record
// i's keys differ; the numbers of keys differ.
std::string key_difference(size_t i, std::string_view held, std::string_view given);
std::string key_count_difference(size_t held, size_t given);
// A SHA-256 in hex shortened for a message: its first 16 digits and "...".
std::string short_sha(const std::string &hex);

// "2026-12-13T15:04:05.123Z" for now.
std::string utc_now();

}  // namespace ktic::issuing
