/*
 * Checks a campaign's journal against the card images kept on disk. kept_cards reads every file in
 * each device's folder whole as an image. check summarises the journal rows, ties each non-blank
 * image to a record by the BCD number at 0x10, and asks whether any attempt of that record has all
 * its planned writes on the card. It then weighs each record's state against how many cards hold
 * it whole, checks that the state counts add up to the identity's size, and checks that running
 * numbers are neither issued twice nor skipped, adding one line to violations for each problem.
 */
#include "account.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "calls/replay.h"
#include "issuing/journal_plan.h"

namespace campaign {

namespace {

using namespace ktic::issuing;

// The record's number at 0x10 (BCD, 8 digits); "" on a card without one.
std::string number_on(const Bytes &image) {
  // An image shorter than 0x14 bytes, or whose first number byte is 0xFF, has no number. Each byte
  // gives two digits, high nibble first, so bytes 12 34 56 78 give "12345678".
  if (image.size() < 0x14 || image[0x10] == 0xFF) return "";
  std::string s;
  for (size_t i = 0x10; i < 0x14; ++i) s += char('0' + (image[i] >> 4)), s += char('0' + (image[i] & 15));
  return s;
}

// The running number at 0x30 (4 bytes, big-endian); -1 when it is not there.
long long serial_on(const Bytes &image) {
  // All four bytes at 0xFF mean the number was never written.
  if (image.size() < 0x34 || (image[0x30] == 0xFF && image[0x31] == 0xFF && image[0x32] == 0xFF && image[0x33] == 0xFF))
    return -1;
  // For example, bytes 00 00 01 02 give 258.
  return (long long)image[0x30] << 24 | image[0x31] << 16 | image[0x32] << 8 | image[0x33];
}

// Whether the image holds every byte the attempt's planned writes give.
bool holds(const Bytes &image, const Attempt &a) {
  std::vector<ktic::calls::WrittenArea> plan;
  // A plan that does not parse or holds no writes is never counted as held.
  if (!plan_from_blob(a.plan, plan) || plan.empty()) return false;
  for (const auto &w : plan) {
    // The first argument of each planned write is its offset in the image, and its data must sit
    // there byte for byte, inside the image.
    const size_t at = size_t(w.args[0]);
    if (image.size() < at + w.data.size() || !std::equal(w.data.begin(), w.data.end(), image.begin() + long(at)))
      return false;
  }
  return true;
}

// An empty image also counts as blank.
bool blank(const Bytes &image) {
  return std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

// The images come in the map's device order, then in directory order. A folder that cannot be
// listed makes directory_iterator throw.
std::vector<KeptCard> kept_cards(const std::map<std::string, std::string> &folder_of_device) {
  std::vector<KeptCard> cards;
  for (const auto &[device, folder] : folder_of_device)
    for (const auto &f : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(f.path(), std::ios::binary);
      cards.push_back({device, f.path().string(), Bytes(std::istreambuf_iterator<char>(in), {})});
    }
  return cards;
}

Account check(const JournalIdentity &id, const std::vector<Attempt> &rows, const std::vector<KeptCard> &cards) {
  Account acc;
  const Summary sum = summarise(id, rows);
  std::map<std::string, std::vector<const Attempt *>> of_key;
  for (const Attempt &a : rows) of_key[a.key].push_back(&a);
  std::map<std::string, const RecordView *> view;
  for (const RecordView &v : sum.records) view[v.key] = &v;
  const auto bad = [&](const std::string &what) { acc.violations.push_back(what); };

  // The cards.
  std::map<std::string, std::vector<std::string>> whole_on;  // key -> cards holding it whole
  acc.cards = cards.size();
  for (const KeptCard &c : cards) {
    if (blank(c.image)) continue;
    ++acc.cards_with_data;
    const std::string key = number_on(c.image);
    const auto v = view.find(key);
    // A card whose number is missing, or is not a record in the summary, is reported and not
    // checked further.
    if (key.empty() || v == view.end()) {
      bad(c.file + " holds bytes of no record the journal knows (" + (key.empty() ? "no number" : key) + ")");
      continue;
    }
    const std::vector<const Attempt *> &tries = of_key[key];
    bool whole = false;
    for (const Attempt *a : tries) whole = whole || holds(c.image, *a);
    if (whole) whole_on[key].push_back(c.file);
    // Named in the journal: an attempt of its record on its reader, with
    // its running number when the card holds one.
    const long long serial = serial_on(c.image);
    bool named = false;
    for (const Attempt *a : tries) {
      // A card without a running number (serial -1) is named by any attempt of its record on its
      // device.
      const bool here = a->device == c.device && (serial < 0 || a->serial == serial);
      // Any outcome names the card: issued, spoiled, failed, in doubt, or
      // still open (claimed or written: in doubt once no run holds it).
      const bool accounts = true;
      named = named || (here && accounts);
    }
    if (!named) bad(c.file + " holds " + (whole ? "all" : "part") + " of " + key + " (card " +
                    std::to_string(serial) + ") from " + c.device + ", and the journal names no such card");
  }
  // A record's attempts and cards, for a person to see what happened.
  const auto story = [&](const std::string &key) {
    std::string s;
    for (const Attempt *a : of_key[key])
      s += "\n      attempt " + std::to_string(a->id) + " card " + std::to_string(a->serial) + " on " + a->device +
           " by " + (a->station.empty() ? "the station" : a->station) + " " + a->started + "-" + a->ended + ": " +
           outcome_name(a->outcome) + (a->note.empty() ? "" : " (" + a->note + ")");
    for (const std::string &f : whole_on[key]) s += "\n      whole on " + f;
    return s;
  };
  // For example, an issued record whole on two cards is reported twice: once for being on more
  // than one card, and once for not being on exactly one.
  for (const RecordView &v : sum.records) {
    const size_t whole = whole_on[v.key].size();
    if (whole > 1) bad(v.key + " is whole on " + std::to_string(whole) + " cards" + story(v.key));
    if (v.state == RecordState::kIssued && whole != 1)
      bad(v.key + " is issued, and whole on " + std::to_string(whole) + " cards");
    if ((v.state == RecordState::kPending || v.state == RecordState::kFailed) && whole > 0)
      bad(v.key + " is " + state_name(v.state) + " (to be issued again), and a card holds it whole");
  }

  // The states.
  size_t total = 0;
  // Each state's count is stored in the account and added to the total in the same step.
  for (RecordState st : kRecordStates) total += acc.states[st] = sum.count(st);
  if (total != id.size())
    bad("the states add up to " + std::to_string(total) + ", not the " + std::to_string(id.size()) + " records");
  if (sum.count(RecordState::kInFlight)) bad("records in flight after every run ended");
  if (sum.stray) bad(std::to_string(sum.stray) + " attempts of records the set lacks");

  // The running numbers.
  std::set<long long> issued, used;
  for (const Attempt &a : rows) {
    // The running numbers of attempts with any outcome count as used. Only a second issued attempt
    // with a number already issued is a violation.
    used.insert(a.serial);
    if (a.outcome == Outcome::kIssued && !issued.insert(a.serial).second)
      bad("running number " + std::to_string(a.serial) + " on two issued cards");
  }
  if (!used.empty()) {
    // The number of gaps is the span minus the count of distinct numbers, so used numbers {5, 6,
    // 9} give 9-5+1-3 = 2.
    const long long gaps = *used.rbegin() - *used.begin() + 1 - static_cast<long long>(used.size());
    if (gaps > 0) {
      std::string missing;
      // The message names at most the first five missing numbers, lowest first.
      for (long long n = *used.begin(), shown = 0; n < *used.rbegin() && shown < 5; ++n)
        if (!used.count(n)) missing += " " + std::to_string(n), ++shown;
      bad(std::to_string(gaps) + " running number(s) missing:" + missing);
    }
  }
  return acc;
}

}  // namespace campaign
