/*
 * Builds the table of memory-card rows once, on first use. Small helpers turn each chip's facts
 * into a CardOps with its size, layout and bus. rows() then attaches each chip's calls by its
 * short name, appends the AT88SC101 row when this build returns one, and orders the rows by the
 * card_names list, dropping any row without calls. find_card resolves a typed name through
 * canonical_card_name and searches that table, while card_count and card_at index it. operations
 * and code_length answer from a row's calls and code sizes.
 */
#include "object/card_table.h"

#include <string>
#include <vector>

#include "cards/card_names.h"
#include "cards/eeprom_facts.h"
#include "cards/security_facts.h"

namespace ktic::object {

namespace {

namespace f = ktic::facts;
using namespace ktic::eeprom;

// Starts a row with only name and capacity; every other field keeps the CardOps defaults: unit 1,
// one area, no codes, KTIC_BUS_OTHER.
CardOps facts_of(const char *name, unsigned capacity) {
  CardOps c;
  c.name = name;
  c.capacity = capacity;
  return c;
}

CardOps i2c(I2cIndex chip) {
  CardOps c = facts_of(kI2c[chip].name, kI2c[chip].capacity);
  // Two address bytes select the wide I2C bus; any other word_bytes value gets the plain one.
  c.bus = kI2c[chip].word_bytes == 2 ? KTIC_BUS_I2C_WIDE : KTIC_BUS_I2C;
  return c;
}

CardOps three_wire(ThreeWireIndex chip) {
  // Capacity is units times the bytes of each address, so 64 units of 2 bytes would give 128
  // bytes.
  CardOps c = facts_of(kThreeWire[chip].name, kThreeWire[chip].units * kThreeWire[chip].unit);
  c.bus = KTIC_BUS_AT93C;
  c.unit = kThreeWire[chip].unit;
  return c;
}

// SLE4442 and SLE4432: the SLE4432 is the SLE4442 without a code.
CardOps sle4442(bool with_code) {
  CardOps c = facts_of(with_code ? "4442" : "4432", f::sle4442::kSize);
  c.bus = KTIC_BUS_2WIRE;
  c.protection_bytes = f::sle4442::kProtectionBytes;
  c.protect_span = f::sle4442::kGuarded;
  if (with_code) c.code_size = f::sle4442::kCodeSize;
  return c;
}

// SLE4428 and SLE4418: the SLE4418 is the SLE4428 without a code.
CardOps sle4428(bool with_code) {
  CardOps c = facts_of(with_code ? "4428" : "4418", f::sle4428::kSize);
  c.bus = KTIC_BUS_3WIRE;
  // Protection reaches every address of these chips, so the span is the whole capacity.
  c.protect_span = c.capacity;
  if (with_code) c.code_size = f::sle4428::kCodeSize;
  return c;
}

CardOps sle4406() {
  CardOps c = facts_of("4406", f::sle4406::kSize);
  c.code_size = f::sle4406::kCodeSize;
  return c;
}

CardOps sle4404() {
  CardOps c = facts_of("4404", f::sle4404::kSize);
  c.code_size = f::sle4404::kCodeSize;
  c.erase_code_size = f::sle4404::kEraseCodeSize;
  return c;
}

CardOps at88sc102() {
  CardOps c = facts_of("102", f::at88sc102::kSize);
  // Area and erase-zone counts are the element counts of the facts arrays, so they follow those
  // arrays' lengths.
  c.areas = sizeof f::at88sc102::kZones / sizeof f::at88sc102::kZones[0];
  c.code_size = f::at88sc102::kCodeSize;
  // erase_code_size stays 0 here; code_length reads the per-zone array because this pointer is
  // set.
  c.erase_code_by_zone = f::at88sc102::kEraseCodeSize;
  c.erase_zones = sizeof f::at88sc102::kEraseCodeSize / sizeof f::at88sc102::kEraseCodeSize[0];
  return c;
}

CardOps at88sc1604(const char *name, const f::at88sc1604::Chip &chip) {
  CardOps c = facts_of(name, chip.space);
  c.areas = sizeof chip.areas / sizeof chip.areas[0];
  c.code_size = f::at88sc1604::kCodeSize;
  c.erase_code_size = f::at88sc1604::kCodeSize;
  return c;
}

CardOps at45d041() {
  CardOps c = facts_of("45d041", at45::kSize);
  // Each page counts as one area.
  c.areas = at45::kPages;
  return c;
}

// Every row this build has, in the order of card_names.h, each with its
// chip's calls.
const std::vector<CardOps> &rows() {
  static const std::vector<CardOps> table = [] {
    std::vector<CardOps> all = {
        sle4442(true), sle4442(false), sle4428(true), sle4428(false), sle4406(), sle4404(), at88sc102(),
        at88sc1604("1604", f::at88sc1604::k1604), at88sc1604("1604b", f::at88sc1604::k1604b),
        i2c(k24c01a), i2c(k24c02), i2c(k24c04), i2c(k24c08), i2c(k24c16), i2c(k24c32), i2c(k24c64),
        three_wire(k93c46a), three_wire(k93c46), three_wire(k93c57), three_wire(k93c66), at45d041(),
    };
    // Calls are looked up by short name; a chip with no entry keeps a null calls pointer and is
    // dropped by the ordering below.
    for (CardOps &c : all) c.calls = cards::chip_calls(c.name);
    // This row already carries its own calls; on a build where at88sc101_row returns nullptr
    // nothing is added.
    if (const CardOps *r = at88sc101_row()) all.push_back(*r);
    std::vector<CardOps> ordered;
    // The outer loop fixes the order of card_names.h; a row whose name is not listed there, or
    // whose calls are null, never reaches the table.
    for (const cards::CardName &n : cards::kCardNames)
      for (const CardOps &c : all)
        if (std::string(c.name) == n.name && c.calls) ordered.push_back(c);
    return ordered;
  }();
  return table;
}

}  // namespace

unsigned CardOps::operations() const {
  // Dereferences calls unchecked, so this needs a row that has them, as every row from rows()
  // does.
  const cards::ChipCalls &k = *calls;
  unsigned ops = 0;
  auto has = [&](bool there, unsigned bit) {
    if (there) ops |= bit;
  };
  has(bool(k.read), KTIC_CARD_READ);
  has(bool(k.write), KTIC_CARD_WRITE);
  // Either a ranged erase or a whole-card erase sets the erase bit.
  has(k.erase || k.erase_all, KTIC_CARD_ERASE);
  has(bool(k.present[KTIC_CODE_SECURITY]), KTIC_CARD_CODE);
  has(bool(k.present[KTIC_CODE_ERASE]), KTIC_CARD_ERASE_CODE);
  // Protection counts when the chip reads its protection, or when it can protect without the
  // combined write-with-protection call.
  has(k.read_protection || (k.protect && !k.write_with_protection), KTIC_CARD_PROTECTION);
  has(bool(k.read_with_protection), KTIC_CARD_PROTECT_BIT);
  has(bool(k.fuse), KTIC_CARD_FUSE);
  has(bool(k.personalise), KTIC_CARD_PERSONALISE);
  has(bool(k.clear_flag[KTIC_FLAG_PROTECT]), KTIC_CARD_ZONE_FLAGS);
  has(bool(k.write_sc), KTIC_CARD_WRITE_SC);
  has(bool(k.write_all), KTIC_CARD_WRITE_ALL);
  has(bool(k.check), KTIC_CARD_CHECK);
  has(bool(k.flash_status), KTIC_CARD_FLASH_STATUS);
  has(bool(k.single), KTIC_CARD_SINGLE);
  return ops;
}

unsigned CardOps::code_length(int which, int zone) const {
  if (which == KTIC_CODE_SECURITY) return code_size;
  if (which != KTIC_CODE_ERASE) return 0;
  if (!erase_code_by_zone) return erase_code_size;
  // With per-zone sizes, a zone outside 0..erase_zones-1 gives 0, just as a kind other than
  // security or erase does.
  return zone >= 0 && unsigned(zone) < erase_zones ? erase_code_by_zone[zone] : 0;
}

const CardOps *find_card(const char *name) {
  if (!name) return nullptr;
  // An unknown name stops here; a known name whose row was dropped or is absent from this build
  // falls through the loop to nullptr.
  const char *canonical = cards::canonical_card_name(name);
  if (!canonical) return nullptr;
  for (const CardOps &c : rows())
    if (std::string(c.name) == canonical) return &c;
  return nullptr;
}

size_t card_count() { return rows().size(); }
// at() throws std::out_of_range for an index of card_count or more.
const CardOps &card_at(size_t i) { return rows().at(i); }

}  // namespace ktic::object
