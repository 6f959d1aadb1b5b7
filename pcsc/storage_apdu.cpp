#include "storage_apdu.h"

#include <algorithm>

namespace ktic::pcsc {

namespace {

using Bytes = std::vector<uint8_t>;

// Status words (ISO/IEC 7816-4).
enum Sw : uint16_t {
  kSwOk = 0x9000,
  kSwEndReached = 0x6282,      // fewer bytes than Le: the card ends first
  kSwMemoryFailure = 0x6581,   // the card did not take the write
  kSwWrongLength = 0x6700,
  kSwNotPresented = 0x6982,    // the code that guards this has not been presented
  kSwLocked = 0x6983,          // no try left
  kSwNotAllowed = 0x6985,      // a protected or fixed byte
  kSwBadData = 0x6A80,
  kSwNotSupported = 0x6A81,    // this card has no such function
  kSwBadP1P2 = 0x6A86,
  kSwNoCode = 0x6A88,          // the card has no code
  kSwOutOfRange = 0x6B00,      // an address past the card's end
  kSwNoDiagnosis = 0x6F00,     // the card did not answer as this type
  kSwBadIns = 0x6D00,
  kSwBadCla = 0x6E00,
};
constexpr uint8_t kCla = 0xFF;
constexpr uint16_t kSwTriesLeft = 0x63C0;  // | tries left (at most 15)

// A short APDU taken apart: CLA INS P1 P2 [Lc data] [Le].
struct Apdu {
  uint8_t ins = 0, p1 = 0, p2 = 0;
  const uint8_t *data = nullptr;
  size_t lc = 0;
  bool has_data = false;
  bool has_le = false;
  size_t le = 0;  // Ne: 1..256
  unsigned p1p2() const { return unsigned(p1) << 8 | p2; }
};

bool parse(const uint8_t *a, size_t n, Apdu &out) {
  if (n < 4) return false;
  out.ins = a[1];
  out.p1 = a[2];
  out.p2 = a[3];
  if (n == 4) return true;
  if (n == 5) {
    out.has_le = true;
    out.le = a[4] ? a[4] : 256;
    return true;
  }
  out.lc = a[4];
  if (out.lc == 0) return false;  // extended lengths are not taken
  out.has_data = true;
  out.data = a + 5;
  if (n == 5 + out.lc) return true;
  if (n == 6 + out.lc) {
    out.has_le = true;
    out.le = a[n - 1] ? a[n - 1] : 256;
    return true;
  }
  return false;
}

StorageResult sw(uint16_t word, Bytes data = {}) {
  data.push_back(static_cast<uint8_t>(word >> 8));
  data.push_back(static_cast<uint8_t>(word & 0xFF));
  return {StorageResult::Answer, std::move(data)};
}

// A library result as the application sees it. The range checks before each
// call have already answered an address past the card's end, so a refused
// address left here is a byte the card does not let this command change.
StorageResult from_library(int rc, Bytes data = {}) {
  switch (rc) {
    case KT_OK: return sw(kSwOk, std::move(data));
    case -0x97: return sw(kSwNotPresented);
    case -0x96: return sw(kSwLocked);
    case -0x94:  // a command this card does not take
    case -0x8C:
    case KT_ERR_UNSUPPORTED: return sw(kSwNotSupported);
    case KT_ERR_ADDRESS: return sw(kSwNotAllowed);
    case KT_ERR_LENGTH: return sw(kSwWrongLength);
    case -0x91: return sw(kSwBadData);
    case KT_ERR_SEND:  // the read-back after a write differs
    case -0x92: return sw(kSwMemoryFailure);
    case -0x93: return sw(kSwNoDiagnosis);
    case -0x86: return {StorageResult::NoCard, {}};
    default: return {StorageResult::LinkFailure, {}};
  }
}

bool in_card(const MemoryCard &c, unsigned addr, size_t len) { return addr < c.size && len <= c.size - addr; }

StorageResult read_binary(StorageSlot &s, const Apdu &a) {
  const MemoryCard &c = *s.card;
  if (a.p1p2() >= c.size) return sw(kSwOutOfRange);
  const size_t n = std::min<size_t>(a.le, c.size - a.p1p2());
  Bytes buf(n);
  const int rc = ktic_card_read(s.reader, c.name, 0, a.p1p2(), n, buf.data(), n);
  if (rc != 0) return from_library(rc);
  return sw(n < a.le ? kSwEndReached : kSwOk, std::move(buf));
}

StorageResult update_binary(StorageSlot &s, const Apdu &a) {
  if (!in_card(*s.card, a.p1p2(), a.lc)) return sw(kSwOutOfRange);
  return from_library(ktic_card_write(s.reader, s.card->name, 0, a.p1p2(), a.data, a.lc));
}

// The tries left as SW: 63 Cx, or 69 83 when none is left.
StorageResult tries_left(StorageSlot &s) {
  int count = 0;
  if (int rc = ktic_card_error_counter(s.reader, s.card->name, KTIC_CODE_SECURITY, 0, &count); rc != 0)
    return from_library(rc);
  if (count <= 0) return sw(kSwLocked);
  return sw(static_cast<uint16_t>(kSwTriesLeft | std::min(count, 15)));
}

StorageResult verify(StorageSlot &s, const Apdu &a) {
  const MemoryCard &c = *s.card;
  if (a.p1p2() != 0) return sw(kSwBadP1P2);
  if (!c.code_size) return sw(kSwNoCode);
  if (!a.has_data) return tries_left(s);  // no code: only the count
  if (a.lc != c.code_size) return sw(kSwWrongLength);
  const int rc = ktic_card_present_code(s.reader, c.name, KTIC_CODE_SECURITY, 0, a.data, a.lc);
  if (rc == -0x94 || rc == KT_ERR_SEND) return tries_left(s);  // a wrong code
  return from_library(rc);
}

StorageResult change_code(StorageSlot &s, const Apdu &a) {
  const MemoryCard &c = *s.card;
  if (a.p1p2() != 0) return sw(kSwBadP1P2);
  if (!c.code_size) return sw(kSwNoCode);
  if (a.lc != c.code_size) return sw(kSwWrongLength);
  return from_library(ktic_card_change_code(s.reader, c.name, KTIC_CODE_SECURITY, 0, a.data, a.lc));
}

StorageResult read_protection(StorageSlot &s, const Apdu &a) {
  const MemoryCard &c = *s.card;
  if (c.protection == Protection::Bits32) {
    constexpr size_t kBytes = 4;
    if (a.p1p2() != 0) return sw(kSwBadP1P2);
    if (a.le != kBytes) return sw(kSwWrongLength);
    Bytes bits(kBytes);
    const int rc = ktic_card_read_protection(s.reader, c.name, bits.data(), kBytes);
    return rc ? from_library(rc) : sw(kSwOk, std::move(bits));
  }
  // One byte per address: the second of each (data, protection) pair.
  if (!in_card(c, a.p1p2(), a.le)) return sw(kSwOutOfRange);
  Bytes pairs(2 * a.le);
  const int rc = ktic_card_read_with_protection(s.reader, c.name, a.p1p2(), a.le, pairs.data(), pairs.size());
  if (rc) return from_library(rc);
  Bytes prot(a.le);
  for (size_t i = 0; i < a.le; ++i) prot[i] = pairs[2 * i + 1];
  return sw(kSwOk, std::move(prot));
}

StorageResult protect(StorageSlot &s, const Apdu &a) {
  const unsigned end = s.card->protect_span;
  if (a.p1p2() >= end || a.lc > end - a.p1p2()) return sw(kSwOutOfRange);
  return from_library(ktic_card_protect(s.reader, s.card->name, a.p1p2(), a.data, a.lc));
}

// No data: the whole chip; two data bytes: that many bytes from P1 P2.
StorageResult erase(StorageSlot &s, const Apdu &a) {
  const MemoryCard &c = *s.card;
  if (!a.has_data) {
    if (!c.erase_whole) return sw(kSwNotSupported);
    if (a.p1p2() != 0) return sw(kSwBadP1P2);
    return from_library(ktic_card_erase(s.reader, c.name, 0, 0, 0));
  }
  if (!c.erase_range) return sw(kSwNotSupported);
  if (a.lc != 2) return sw(kSwWrongLength);
  const size_t count = size_t(a.data[0]) << 8 | a.data[1];
  if (count == 0 || !in_card(c, a.p1p2(), count)) return sw(kSwOutOfRange);
  return from_library(ktic_card_erase(s.reader, c.name, 0, a.p1p2(), count));
}

StorageResult personalise(StorageSlot &s, const Apdu &a) {
  if (a.p1p2() != 0) return sw(kSwBadP1P2);
  return from_library(ktic_card_personalise(s.reader, s.card->name));
}

// P1 01: simulate the blown fuse; 00: cancel the simulation.
StorageResult fuse(StorageSlot &s, const Apdu &a) {
  if (a.p1 > 1 || a.p2 != 0) return sw(kSwBadP1P2);
  return from_library(ktic_card_fuse(s.reader, s.card->name, a.p1));
}

StorageResult select_card_type(StorageSlot &s, const Apdu &a) {
  if (a.p1p2() != 0) return sw(kSwBadP1P2);
  if (a.lc != 1) return sw(kSwWrongLength);
  if (a.data[0] == 0) {
    s.selected = 0;
    return sw(kSwOk);
  }
  const MemoryCard *card = memory_card_by_code(a.data[0]);
  if (!card) return sw(kSwBadData);
  s.card = card;
  s.selected = card->code;
  return sw(kSwOk);
}

enum class Field { None, Required, Optional };

struct Instruction {
  uint8_t ins;
  const char *name;
  Field data;  // Lc and data
  Field le;
  // The card must have this operation (else 6A81); null: every card does.
  bool (*supported)(const MemoryCard &);
  StorageResult (*run)(StorageSlot &, const Apdu &);
};

constexpr bool always(const MemoryCard &) { return true; }

// The storage-card instructions: docs/pcsc.md has the same table for users.
constexpr Instruction kInstructions[] = {
    {0xB0, "READ BINARY", Field::None, Field::Required, always, read_binary},
    {0xD6, "UPDATE BINARY", Field::Required, Field::None, always, update_binary},
    {0x20, "VERIFY", Field::Optional, Field::None, always, verify},
    {0x24, "CHANGE CODE", Field::Required, Field::None, always, change_code},
    {0x30, "READ PROTECTION", Field::None, Field::Required,
     [](const MemoryCard &c) { return c.protection != Protection::None; }, read_protection},
    {0x32, "WRITE AND PROTECT", Field::Required, Field::None,
     [](const MemoryCard &c) { return c.protection != Protection::None; }, protect},
    {0x0E, "ERASE", Field::Optional, Field::None, always, erase},
    {0x3A, "PERSONALISE", Field::None, Field::None,
     [](const MemoryCard &c) { return c.personalise; }, personalise},
    {0x3C, "FUSE", Field::None, Field::None, [](const MemoryCard &c) { return c.fuse; }, fuse},
    {0xA4, "SELECT CARD TYPE", Field::Required, Field::None, always, select_card_type},
};

bool fits(Field rule, bool present) {
  return rule == Field::Optional || (rule == Field::Required) == present;
}

}  // namespace

StorageResult storage_apdu(StorageSlot &slot, const uint8_t *apdu, size_t n) {
  Apdu a;
  if (n >= 1 && apdu[0] != kCla) return sw(kSwBadCla);
  if (!parse(apdu, n, a)) return sw(kSwWrongLength);
  for (const Instruction &i : kInstructions) {
    if (i.ins != a.ins) continue;
    if (!fits(i.data, a.has_data) || !fits(i.le, a.has_le)) return sw(kSwWrongLength);
    if (!slot.card && i.ins != 0xA4) return sw(kSwNoDiagnosis);
    if (slot.card && !i.supported(*slot.card)) return sw(kSwNotSupported);
    return i.run(slot, a);
  }
  return sw(kSwBadIns);
}

}  // namespace ktic::pcsc
