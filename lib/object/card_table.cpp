#include "object/card_table.h"

#include <string>
#include <vector>

#include "cards/card_names.h"
#include "cards/eeprom_facts.h"
#include "cards/security_facts.h"
#include "object/card_adapters.h"

namespace ktic::object {

namespace {

namespace f = ktic::facts;
using namespace ktic::eeprom;

CardOps i2c(I2cIndex chip, ReadFn read, WriteFn write, DevFn check) {
  CardOps c;
  c.name = kI2c[chip].name;
  c.capacity = kI2c[chip].capacity;
  c.bus = kI2c[chip].word_bytes == 2 ? KTIC_BUS_I2C_WIDE : KTIC_BUS_I2C;
  c.read = read;
  c.write = write;
  c.check = check;
  return c;
}

CardOps three_wire(ThreeWireIndex chip, ReadFn read, WriteFn write, DevFn erase_all, DevFn write_all, DevFn check) {
  CardOps c;
  c.name = kThreeWire[chip].name;
  c.bus = KTIC_BUS_AT93C;
  c.unit = kThreeWire[chip].unit;
  c.capacity = kThreeWire[chip].units * c.unit;
  c.read = read;
  c.write = write;
  c.erase_all = erase_all;
  c.write_all = write_all;
  c.check = check;
  return c;
}

#define KTIC_I2C(n) i2c(k##n, KTIC_READ(srd_##n), KTIC_WRITE(swr_##n), KTIC_DEV(chk_##n))
#define KTIC_THREE_WIRE(n) \
  three_wire(k##n, KTIC_READ(srd_##n), KTIC_WRITE(swr_##n), KTIC_DEV(eral_##n), KTIC_DEV(wral_##n), KTIC_DEV(chk_##n))

// SLE4442 and SLE4432: the SLE4432 is the SLE4442 without a code.
CardOps sle4442(bool with_code) {
  CardOps c;
  c.name = with_code ? "4442" : "4432";
  c.capacity = f::sle4442::kSize;
  c.bus = KTIC_BUS_2WIRE;
  c.protection_bytes = f::sle4442::kProtectionBytes;
  c.protect_span = f::sle4442::kGuarded;
  if (with_code) {
    c.read = KTIC_READ(srd_4442);
    c.write = KTIC_WRITE(swr_4442);
    c.read_protection = KTIC_CODE_OUT(prd_4442);
    c.protect = KTIC_FLAT_WRITE(pwr_4442);
    c.check = KTIC_DEV(chk_4442);
    c.code_size = f::sle4442::kCodeSize;
    c.present[KTIC_CODE_SECURITY] = KTIC_CODE_IN(csc_4442);
    c.change[KTIC_CODE_SECURITY] = KTIC_CODE_IN(wsc_4442);
    c.read_code[KTIC_CODE_SECURITY] = KTIC_CODE_OUT(rsc_4442);
    c.counter[KTIC_CODE_SECURITY] = KTIC_COUNTER(rsct_4442);
  } else {
    c.read = KTIC_READ(srd_4432);
    c.write = KTIC_WRITE(swr_4432);
    c.read_protection = KTIC_CODE_OUT(prd_4432);
    c.protect = KTIC_FLAT_WRITE(pwr_4432);
    c.check = KTIC_DEV(chk_4432);
  }
  return c;
}

// SLE4428 and SLE4418: the SLE4418 is the SLE4428 without a code.
CardOps sle4428(bool with_code) {
  CardOps c;
  c.name = with_code ? "4428" : "4418";
  c.capacity = f::sle4428::kSize;
  c.bus = KTIC_BUS_3WIRE;
  c.protect_span = c.capacity;
  if (with_code) {
    c.read = KTIC_READ(srd_4428);
    c.write = KTIC_WRITE(swr_4428);
    c.protect = KTIC_FLAT_WRITE(pwr_4428);
    c.read_with_protection = KTIC_FLAT_READ(rdwpb_4428);
    c.write_with_protection = KTIC_FLAT_WRITE(wrwpb_4428);
    c.check = KTIC_DEV(chk_4428);
    c.code_size = f::sle4428::kCodeSize;
    c.present[KTIC_CODE_SECURITY] = KTIC_CODE_IN(csc_4428);
    c.change[KTIC_CODE_SECURITY] = KTIC_CODE_IN(wsc_4428);
    c.read_code[KTIC_CODE_SECURITY] = KTIC_CODE_OUT(rsc_4428);
    c.counter[KTIC_CODE_SECURITY] = KTIC_COUNTER(rsct_4428);
  } else {
    c.read = KTIC_READ(srd_4418);
    c.write = KTIC_WRITE(swr_4418);
    c.protect = KTIC_FLAT_WRITE(pwr_4418);
    c.read_with_protection = KTIC_FLAT_READ(rdwpb_4418);
    c.write_with_protection = KTIC_FLAT_WRITE(wrwpb_4418);
    c.check = KTIC_DEV(chk_4418);
  }
  return c;
}

CardOps sle4406() {
  CardOps c;
  c.name = "4406";
  c.capacity = f::sle4406::kSize;
  c.read = KTIC_READ(srd_4406);
  c.write = KTIC_WRITE(swr_4406);
  c.single = KTIC_FLAG(eswc_4406);
  c.code_size = f::sle4406::kCodeSize;
  c.present[KTIC_CODE_SECURITY] = KTIC_CODE_IN(csc_4406);
  c.change[KTIC_CODE_SECURITY] = KTIC_CODE_IN(wsc_4406);
  c.read_code[KTIC_CODE_SECURITY] = KTIC_CODE_OUT(rsc_4406);
  c.counter[KTIC_CODE_SECURITY] = KTIC_COUNTER(rsct_4406);
  c.personalise = KTIC_DEV(psnl_4406);
  c.check = KTIC_DEV(chk_4406);
  return c;
}

CardOps sle4404() {
  CardOps c;
  c.name = "4404";
  c.capacity = f::sle4404::kSize;
  c.read = KTIC_READ(srd_4404);
  c.write = KTIC_WRITE(swr_4404);
  c.erase = KTIC_ERASE(ser_4404);
  c.code_size = f::sle4404::kCodeSize;
  c.erase_code_size = f::sle4404::kEraseCodeSize;
  c.present[KTIC_CODE_SECURITY] = KTIC_CODE_IN(csc_4404);
  c.present[KTIC_CODE_ERASE] = KTIC_CODE_IN(cesc_4404);
  c.change[KTIC_CODE_SECURITY] = KTIC_CODE_IN(wsc_4404);
  c.change[KTIC_CODE_ERASE] = KTIC_CODE_IN(wesc_4404);
  c.read_code[KTIC_CODE_SECURITY] = KTIC_CODE_OUT(rsc_4404);
  c.read_code[KTIC_CODE_ERASE] = KTIC_CODE_OUT(resc_4404);
  c.counter[KTIC_CODE_SECURITY] = KTIC_COUNTER(rsct_4404);
  c.counter[KTIC_CODE_ERASE] = KTIC_COUNTER(resct_4404);
  c.clear_flag[KTIC_FLAG_PROTECT] = KTIC_ZONE(clrpr_4404);
  c.clear_flag[KTIC_FLAG_READ] = KTIC_ZONE(clrrd_4404);
  c.fuse = KTIC_FLAG(fakefus_4404);
  c.personalise = KTIC_DEV(psnl_4404);
  c.check = KTIC_DEV(chk_4404);
  return c;
}

CardOps at88sc102() {
  CardOps c;
  c.name = "102";
  c.capacity = f::at88sc102::kSize;
  c.areas = sizeof f::at88sc102::kZones / sizeof f::at88sc102::kZones[0];
  c.read = KTIC_READ(srd_102);
  c.write = KTIC_WRITE(swr_102);
  c.write_sc = KTIC_WRITE(swrSC_102);
  c.erase = KTIC_ERASE(ser_102);
  c.code_size = f::at88sc102::kCodeSize;
  c.erase_code_by_zone = f::at88sc102::kEraseCodeSize;
  c.erase_zones = sizeof f::at88sc102::kEraseCodeSize / sizeof f::at88sc102::kEraseCodeSize[0];
  c.present[KTIC_CODE_SECURITY] = KTIC_CODE_IN(csc_102);
  c.present[KTIC_CODE_ERASE] = KTIC_CODE_IN(cesc_102);
  c.change[KTIC_CODE_SECURITY] = KTIC_CODE_IN(wsc_102);
  c.change[KTIC_CODE_ERASE] = KTIC_CODE_IN(wesc_102);
  c.read_code[KTIC_CODE_SECURITY] = KTIC_CODE_OUT(rsc_102);
  c.read_code[KTIC_CODE_ERASE] = KTIC_CODE_OUT(resc_102);
  c.counter[KTIC_CODE_SECURITY] = KTIC_COUNTER(rsct_102);
  c.counter[KTIC_CODE_ERASE] = KTIC_COUNTER(resct_102);
  c.clear_flag[KTIC_FLAG_PROTECT] = KTIC_ZONE(clrpr_102);
  c.clear_flag[KTIC_FLAG_READ] = KTIC_ZONE(clrrd_102);
  c.fuse = KTIC_FLAG(fakefus_102);
  c.personalise = KTIC_DEV(psnl_102);
  c.check = KTIC_DEV(chk_102);
  return c;
}

#define KTIC_AT88SC1604(n, chip)                                                       \
  [] {                                                                                 \
    CardOps c;                                                                         \
    c.name = #n;                                                                       \
    c.capacity = chip.space;                                                           \
    c.areas = sizeof chip.areas / sizeof chip.areas[0];                                \
    c.read = KTIC_READ(srd_##n);                                                       \
    c.write = KTIC_WRITE(swr_##n);                                                     \
    c.write_sc = KTIC_WRITE(swrSC_##n);                                                \
    c.erase = KTIC_ERASE(ser_##n);                                                     \
    c.code_size = f::at88sc1604::kCodeSize;                                            \
    c.erase_code_size = f::at88sc1604::kCodeSize;                                      \
    c.present[KTIC_CODE_SECURITY] = KTIC_CODE_IN(csc_##n);                             \
    c.present[KTIC_CODE_ERASE] = KTIC_CODE_IN(cesc_##n);                               \
    c.change[KTIC_CODE_SECURITY] = KTIC_CODE_IN(wsc_##n);                              \
    c.change[KTIC_CODE_ERASE] = KTIC_CODE_IN(wesc_##n);                                \
    c.read_code[KTIC_CODE_SECURITY] = KTIC_CODE_OUT(rsc_##n);                          \
    c.read_code[KTIC_CODE_ERASE] = KTIC_CODE_OUT(resc_##n);                            \
    c.counter[KTIC_CODE_SECURITY] = KTIC_COUNTER(rsct_##n);                            \
    c.counter[KTIC_CODE_ERASE] = KTIC_COUNTER(resct_##n);                              \
    c.clear_flag[KTIC_FLAG_PROTECT] = KTIC_ZONE(clrpr_##n);                            \
    c.clear_flag[KTIC_FLAG_READ] = KTIC_ZONE(clrrd_##n);                               \
    c.fuse = KTIC_FLAG(fakefus_##n);                                                   \
    c.personalise = KTIC_DEV(psnl_##n);                                                \
    c.check = KTIC_DEV(chk_##n);                                                       \
    return c;                                                                          \
  }()

CardOps at45d041() {
  CardOps c;
  c.name = "45d041";
  c.capacity = at45::kSize;
  c.areas = at45::kPages;
  c.read = KTIC_READ(srd_45d041);
  c.write = KTIC_WRITE(swr_45d041);
  c.flash_status = KTIC_BYTE_OUT(rdstrg_45d041);
  c.check = KTIC_DEV(chk_45d041);
  return c;
}

// Every row this build has, in the order of card_names.h.
const std::vector<CardOps> &rows() {
  static const std::vector<CardOps> table = [] {
    std::vector<CardOps> all = {
        sle4442(true), sle4442(false), sle4428(true), sle4428(false), sle4406(), sle4404(), at88sc102(),
        KTIC_AT88SC1604(1604, f::at88sc1604::k1604), KTIC_AT88SC1604(1604b, f::at88sc1604::k1604b),
        KTIC_I2C(24c01a), KTIC_I2C(24c02), KTIC_I2C(24c04), KTIC_I2C(24c08), KTIC_I2C(24c16), KTIC_I2C(24c32),
        KTIC_I2C(24c64), KTIC_THREE_WIRE(93c46a), KTIC_THREE_WIRE(93c46), KTIC_THREE_WIRE(93c57),
        KTIC_THREE_WIRE(93c66), at45d041(),
    };
    if (const CardOps *r = at88sc101_row()) all.push_back(*r);
    std::vector<CardOps> ordered;
    for (const cards::CardName &n : cards::kCardNames)
      for (const CardOps &c : all)
        if (std::string(c.name) == n.name) ordered.push_back(c);
    return ordered;
  }();
  return table;
}

}  // namespace

unsigned CardOps::operations() const {
  unsigned ops = 0;
  auto has = [&](bool there, unsigned bit) {
    if (there) ops |= bit;
  };
  has(read, KTIC_CARD_READ);
  has(write, KTIC_CARD_WRITE);
  has(erase || erase_all, KTIC_CARD_ERASE);
  has(present[KTIC_CODE_SECURITY], KTIC_CARD_CODE);
  has(present[KTIC_CODE_ERASE], KTIC_CARD_ERASE_CODE);
  has(read_protection || (protect && !write_with_protection), KTIC_CARD_PROTECTION);
  has(read_with_protection, KTIC_CARD_PROTECT_BIT);
  has(fuse, KTIC_CARD_FUSE);
  has(personalise, KTIC_CARD_PERSONALISE);
  has(clear_flag[KTIC_FLAG_PROTECT], KTIC_CARD_ZONE_FLAGS);
  has(write_sc, KTIC_CARD_WRITE_SC);
  has(write_all, KTIC_CARD_WRITE_ALL);
  has(check, KTIC_CARD_CHECK);
  has(flash_status, KTIC_CARD_FLASH_STATUS);
  has(single, KTIC_CARD_SINGLE);
  return ops;
}

unsigned CardOps::code_length(int which, int zone) const {
  if (which == KTIC_CODE_SECURITY) return code_size;
  if (which != KTIC_CODE_ERASE) return 0;
  if (!erase_code_by_zone) return erase_code_size;
  return zone >= 0 && unsigned(zone) < erase_zones ? erase_code_by_zone[zone] : 0;
}

const CardOps *find_card(const char *name) {
  if (!name) return nullptr;
  const char *canonical = cards::canonical_card_name(name);
  if (!canonical) return nullptr;
  for (const CardOps &c : rows())
    if (std::string(c.name) == canonical) return &c;
  return nullptr;
}

size_t card_count() { return rows().size(); }
const CardOps &card_at(size_t i) { return rows().at(i); }

}  // namespace ktic::object
