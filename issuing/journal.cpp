/*
 * Maps attempt outcomes and record states to names, and folds a journal's attempt rows into one
 * state per record. summarise places every identity key and gives it the outcome of its last row,
 * counting rows with unknown keys as stray. It marks a record in flight when its last claimed or
 * written attempt has no end and the liveness check calls it live. The Journal methods each read
 * every row through attempts() and summarise them, and the remaining functions build text for
 * people.
 */
#include "issuing/journal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "common/printable.h"

namespace ktic::issuing {

namespace {

struct OutcomeRow {
  Outcome outcome;
  const char *name;
  RecordState state;
};
// Claimed and written both stand for doubt: an attempt stopped there is unsure unless a liveness
// check finds it still running.
constexpr OutcomeRow kOutcomes[] = {
    {Outcome::kClaimed, "claimed", RecordState::kDoubt}, {Outcome::kWritten, "written", RecordState::kDoubt},
    {Outcome::kIssued, "issued", RecordState::kIssued},  {Outcome::kFailed, "failed", RecordState::kFailed},
    {Outcome::kSpoiled, "spoiled", RecordState::kSpoiled}, {Outcome::kDoubt, "doubt", RecordState::kDoubt},
};

struct StateRow {
  RecordState state;
  const char *name;   // for scripts
  const char *words;  // for people
};
constexpr StateRow kStates[] = {{RecordState::kIssued, "issued", "issued"},
                                {RecordState::kFailed, "failed", "failed"},
                                {RecordState::kSpoiled, "spoiled", "spoiled"},
                                {RecordState::kDoubt, "doubt", "in doubt"},
                                {RecordState::kInFlight, "in_flight", "in flight"},
                                {RecordState::kPending, "pending", "pending"}};

}  // namespace

const char *outcome_name(Outcome o) {
  for (const OutcomeRow &r : kOutcomes)
    if (r.outcome == o) return r.name;
  return "?";
}

bool outcome_from_name(std::string_view name, Outcome &o) {
  for (const OutcomeRow &r : kOutcomes)
    if (name == r.name) return o = r.outcome, true;
  return false;
}

bool in_flight(Outcome o) { return o == Outcome::kClaimed || o == Outcome::kWritten; }

RecordState state_of(Outcome o) {
  for (const OutcomeRow &r : kOutcomes)
    if (r.outcome == o) return r.state;
  // An outcome missing from the table counts as doubt rather than any settled state.
  return RecordState::kDoubt;
}

const char *state_name(RecordState s) {
  for (const StateRow &r : kStates)
    if (r.state == s) return r.name;
  return "?";
}

const char *state_words(RecordState s) {
  for (const StateRow &r : kStates)
    if (r.state == s) return r.words;
  return "?";
}

bool state_from_name(std::string_view name, RecordState &s) {
  for (const StateRow &r : kStates)
    if (name == r.name) return s = r.state, true;
  return false;
}

RecordState state_of(const Attempt *last, const Liveness &live) {
  if (!last) return RecordState::kPending;
  // Only an unfinished claimed or written attempt that live reports as running is in flight;
  // without live it keeps the doubt state.
  if (in_flight(last->outcome) && last->ended.empty() && live && live(*last)) return RecordState::kInFlight;
  return state_of(last->outcome);
}

Summary summarise(const JournalIdentity &id, const std::vector<Attempt> &rows, const Liveness &live) {
  Summary s;
  const size_t n = id.size();
  s.records.reserve(n);
  // Keys by position, each looked at where the summary keeps it (the
  // records never move: their room is reserved).
  std::unordered_map<std::string_view, size_t> at;
  at.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    s.records.push_back({std::string(id.key(i)), RecordState::kPending, nullptr, 0});
    // The map's key views the string held in s.records, not id.key(i). For a repeated key, emplace
    // keeps the first position.
    at.emplace(s.records.back().key, i);
  }
  for (const Attempt &a : rows) {
    const auto it = at.find(a.key);
    if (it == at.end()) {
      // Rows whose key is not in the identity are only counted, never attached to a record.
      ++s.stray;
      continue;
    }
    RecordView &v = s.records[it->second];
    // Rows come oldest first: the last one seen is the record's state.
    v.last = &a;
    // In-flight is decided after all rows are read, because only a record's last row matters.
    v.state = state_of(a.outcome);
    ++v.attempts;
  }
  for (RecordView &v : s.records) {
    if (v.last && in_flight(v.last->outcome) && v.last->ended.empty() && live && live(*v.last))
      v.state = RecordState::kInFlight;
  }
  // Every state gets an entry, even a zero one, so readers of counts can look any state up.
  for (RecordState st : kRecordStates) s.counts[st] = 0;
  for (const RecordView &v : s.records) ++s.counts[v.state];
  return s;
}

// What every store can do from its attempts alone; a store of a million
// records does the same with queries.

bool Journal::each_record(const RecordVisitor &f, JournalError &e) {
  std::vector<Attempt> rows;
  if (!attempts(rows, e)) return false;
  // No live check is passed, so records show their outcome's state. s.records[i].last points into
  // rows, which outlives the loop.
  const Summary s = summarise(identity(), rows);
  for (size_t i = 0; i < s.records.size(); ++i) f(i, s.records[i].key, s.records[i].last, s.records[i].attempts);
  return true;
}

bool Journal::each_attempt(const AttemptVisitor &f, JournalError &e) {
  std::vector<Attempt> rows;
  if (!attempts(rows, e)) return false;
  const Summary s = summarise(identity(), rows);
  std::unordered_map<std::string_view, const Attempt *> last;
  last.reserve(s.records.size());
  for (const RecordView &v : s.records) last[v.key] = v.last;
  for (const Attempt &a : rows) {
    const auto it = last.find(a.key);
    // A stray row is passed as its own last and flagged true. Otherwise the record's last attempt
    // is passed; that pointer is set, since this row belongs to the record.
    f(a, it == last.end() ? a : *it->second, it == last.end());
  }
  return true;
}

bool Journal::each_untried(const std::function<void(size_t pos, const std::string &key)> &f, JournalError &e) {
  return each_record(
      [&f](size_t pos, const std::string &key, const Attempt *last, size_t) {
        // Only records without any attempt are visited.
        if (!last) f(pos, key);
      },
      e);
}

bool Journal::counts(JournalCounts &out, const Liveness &live, JournalError &e) {
  std::vector<Attempt> rows;
  if (!attempts(rows, e)) return false;
  const Summary s = summarise(identity(), rows, live);
  out.counts = s.counts;
  out.records = s.records.size();
  out.attempts = rows.size();
  out.stray = s.stray;
  return true;
}

bool Journal::unused_serials(long long next, std::set<long long> &free, JournalError &e) {
  std::vector<Attempt> rows;
  if (!attempts(rows, e)) return false;
  std::vector<long long> used;
  used.reserve(rows.size());
  // Every row's serial counts as used, whatever its outcome.
  for (const Attempt &a : rows) used.push_back(a.serial);
  std::sort(used.begin(), used.end());
  free.clear();
  if (used.empty()) return true;
  // For used serials 3, 3, 6 and next 9, the gaps give 4 and 5 and the tail gives 7 and 8. Numbers
  // below the smallest used serial are never free.
  for (size_t i = 0; i + 1 < used.size(); ++i)
    for (long long n = used[i] + 1; n < used[i + 1] && n < next; ++n) free.insert(n);
  for (long long n = used.back() + 1; n < next; ++n) free.insert(n);
  return true;
}

bool Journal::position_of(const std::string &key, size_t &pos, JournalError &e) {
  // e is cleared first, so a key that is not found returns false with an empty error.
  e = JournalError{};
  const JournalIdentity &id = identity();
  for (size_t i = 0; i < id.size(); ++i)
    if (id.key(i) == key) return pos = i, true;
  return false;
}

std::string counts_in_words(const std::map<RecordState, size_t> &counts, bool with_pending) {
  std::string s;
  for (RecordState st : kRecordStates) {
    const auto it = counts.find(st);
    const size_t n = it == counts.end() ? 0 : it->second;
    // In flight appears only when nonzero, and pending only when asked for. States missing from
    // counts read as 0, giving text like "3 issued, 0 failed, 0 spoiled, 1 in doubt".
    if ((st == RecordState::kInFlight && n == 0) || (st == RecordState::kPending && !with_pending)) continue;
    s += (s.empty() ? "" : ", ") + std::to_string(n) + " " + state_words(st);
  }
  return s;
}

std::string short_sha(const std::string &hex) { return hex.substr(0, 16) + "..."; }

std::string record_set_difference(const JournalIdentity &held, const JournalIdentity &given) {
  // Differing digests are reported first. With equal digests, the first position whose keys differ
  // is reported; otherwise the key counts are reported.
  if (held.records_sha256 != given.records_sha256)
    return "SHA-256 " + short_sha(held.records_sha256) + ", this one " + short_sha(given.records_sha256);
  for (size_t i = 0; i < held.size() && i < given.size(); ++i)
    if (held.key(i) != given.key(i)) return key_difference(i, held.key(i), given.key(i));
  return key_count_difference(held.size(), given.size());
}

std::string key_difference(size_t i, std::string_view held, std::string_view given) {
  const auto quoted = [](std::string_view k) { return "\"" + printable(std::string(k)) + "\""; };
  // i + 1 numbers records from 1 for people.
  return "the same SHA-256, but its record " + std::to_string(i + 1) + " has the key " + quoted(held) +
         ", this one " + quoted(given);
}

std::string key_count_difference(size_t held, size_t given) {
  return "the same SHA-256, but it holds " + std::to_string(held) + " keys, this one " + std::to_string(given);
}

std::string utc_now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  // The milliseconds come from the same instant as t, so the text and its fraction agree.
  const long ms = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  // gmtime_r breaks the time down in UTC, which the trailing Z states.
  gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

}  // namespace ktic::issuing
