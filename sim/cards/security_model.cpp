/*
 * Holds the machinery shared by the security memory cards. handle() filters requests by card type,
 * lets the model's serve() act, and sets Reply::changed by comparing saved state before and after.
 * save and load keep the memory plus whatever blobs a subclass adds. present and spend work the
 * bits of try counters, and read, check_write and check_erase hold requests to the card's map and
 * the 144-byte unit.
 */
#include "cards/security_model.h"

#include "cards/security_facts.h"

#include <algorithm>

namespace ktic::sim {

namespace {

constexpr unsigned kUnit = 144;  // the reader's transfer unit

}  // namespace

Reply SecurityCard::handle(const Request &req) {
  if (!answers(req)) return status(card_status::kNoAnswer);
  // Comparing snapshots spares models from tracking changes: writing back bytes already held, or a
  // worn cell, leaves changed false.
  const Blobs before = save();
  Reply r = serve(req);
  r.changed = save() != before;
  return r;
}

void SecurityCard::power(bool on) {
  if (!on) drop_rights();
}

Blobs SecurityCard::save() const {
  Blobs b{{"memory", mem_}};
  save_more(b);
  return b;
}

bool SecurityCard::load(const Blobs &state) {
  // The memory blob must match the current memory size, and the extra blobs must fit, before
  // anything is assigned. A mismatched state therefore leaves the card as it was.
  const std::vector<uint8_t> *m = blob(state, "memory", mem_.size());
  if (!m || !fits_more(state)) return false;
  mem_ = *m;
  load_more(state);
  drop_rights();
  return true;
}

const std::vector<uint8_t> *blob(const Blobs &b, const char *name, size_t n) {
  auto it = b.find(name);
  return it != b.end() && it->second.size() == n ? &it->second : nullptr;
}

uint8_t SecurityCard::present(const CodeSlot &s, const uint8_t *code, size_t n, bool &ok) {
  ok = false;
  if (n != s.size) return status::kLength;
  // The try is spent before the comparison, so it stays spent when the code is wrong. The highest
  // counting bit goes first: with mask F0 and counter F0, bit 0x80 clears, giving 70. A right code
  // ORs the mask back, restoring F0.
  if (s.counter >= 0) {
    const unsigned c = unsigned(s.counter);
    if ((mem_[c] & s.mask) == 0) return card_status::kLocked;
    uint8_t bit = 0x80;
    while (!(mem_[c] & s.mask & bit)) bit >>= 1;
    store(c, static_cast<uint8_t>(mem_[c] & ~bit));
  }
  if (!std::equal(code, code + n, mem_.begin() + s.code)) return card_status::kWrongCode;
  if (s.counter >= 0) store(unsigned(s.counter), static_cast<uint8_t>(mem_[unsigned(s.counter)] | s.mask));
  ok = true;
  return status::kOk;
}

bool SecurityCard::spend(unsigned at, unsigned n) {
  // Clears the highest set bit of the first nonzero byte: bytes 00 3F become 00 1F. It returns
  // false only when all n bytes are zero.
  for (unsigned i = at; i < at + n; ++i) {
    if (!mem_[i]) continue;
    uint8_t bit = 0x80;
    while (!(mem_[i] & bit)) bit >>= 1;
    store(i, static_cast<uint8_t>(mem_[i] & ~bit));
    return true;
  }
  return false;
}

Reply SecurityCard::read(const Request &req, unsigned size) const {
  if (req.n != 2) return status(status::kLength);
  const unsigned a = address(req), n = count(req);
  if (a >= size) return status(status::kAddress);
  // a < size is checked first, so size - a cannot wrap. Comparing n with it avoids overflowing a +
  // n.
  if (n == 0 || n > kUnit || n > size - a) return status(status::kLength);
  Reply r;
  for (unsigned i = a; i < a + n; ++i) r.data.push_back(visible(i) ? mem_[i] : 0x00);
  return r;
}

uint8_t SecurityCard::check_write(const Request &req, unsigned size) {
  const unsigned a = address(req);
  if (a >= size) return status::kAddress;
  // A write's length is its data length, req.n; an erase instead takes a 2-byte count through
  // check_erase.
  if (req.n == 0 || req.n > kUnit || req.n > size - a) return status::kLength;
  return status::kOk;
}

uint8_t SecurityCard::check_erase(const Request &req, unsigned size, unsigned &n) {
  if (req.n != 2) return status::kLength;
  const unsigned a = address(req);
  n = count(req);
  if (a >= size) return status::kAddress;
  if (n == 0 || n > kUnit || n > size - a) return status::kLength;
  return status::kOk;
}

Reply FusibleCard::fake_fuse(const Request &req) {
  // Any length other than one byte, or a byte other than the two fuse values, gets kLength.
  if (req.n != 1 || (req.data[0] != ktic::facts::kFuseOn && req.data[0] != ktic::facts::kFuseOff)) return status(status::kLength);
  fuse_sim_ = req.data[0] == ktic::facts::kFuseOn;
  return status(status::kOk);
}

Reply FusibleCard::personalise(const Request &req, bool allowed, uint8_t refused) {
  if (req.n != 0) return status(status::kLength);
  if (!allowed) return status(refused);
  personalised_ = true;
  return status(status::kOk);
}

// Only the blown fuse is stored, as a one-byte blob; the simulated fuse is not kept.
void FusibleCard::save_more(Blobs &b) const { b["personalised"] = {uint8_t(personalised_)}; }
bool FusibleCard::fits_more(const Blobs &b) const { return blob(b, "personalised", 1) != nullptr; }
bool FusibleCard::load_more(const Blobs &b) {
  // The pointer is used unchecked because load() calls fits_more first and returns false when the
  // blob is missing or of the wrong size.
  personalised_ = (*blob(b, "personalised", 1))[0] != 0;
  return true;
}

}  // namespace ktic::sim
