#include "memory_cards.h"

#include "cards/card_names.h"
#include "cards/eeprom_facts.h"
#include "cards/security_facts.h"

namespace ktic::pcsc {

namespace {

// The ATR's standard byte: the bus the card speaks, numbered as the PC/SC
// list of card standards numbers contact memory cards (0x0C there is
// contactless ISO 15693 part 4); 0 (no information) for the others.
constexpr uint8_t kNoStandard = 0x00;
constexpr uint8_t kI2cBus = 0x0D;
constexpr uint8_t kI2cExtended = 0x0E;   // two word-address bytes
constexpr uint8_t kTwoWireBus = 0x0F;    // the SLE4432/4442 2-wire bus protocol
constexpr uint8_t kThreeWireBus = 0x10;  // the SLE4418/4428 3-wire bus protocol

namespace sec = ktic::facts;
using ktic::eeprom::kI2c;
using ktic::eeprom::kThreeWire;

// The protection readers that do not take an address.
kt_int prd4442(int d, kt_int, kt_int len, unsigned char *b) { return prd_4442(d, len, b); }
kt_int prd4432(int d, kt_int, kt_int len, unsigned char *b) { return prd_4432(d, len, b); }

constexpr MemoryCard I2c(const char *name, uint8_t code, eeprom::I2cIndex i, ReadFn r, WriteFn w) {
  return {name, code, kI2c[i].word_bytes == 2 ? kI2cExtended : kI2cBus,
          kI2c[i].capacity, r, w, 0, nullptr, nullptr, nullptr, Protection::None,
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}
constexpr MemoryCard ThreeWire(const char *name, uint8_t code, eeprom::ThreeWireIndex i, ReadFn r, WriteFn w,
                               PlainFn erase_all) {
  return {name, code, kNoStandard, kThreeWire[i].units, r, w, 0, nullptr, nullptr, nullptr, Protection::None,
          nullptr, nullptr, nullptr, erase_all, nullptr, nullptr};
}

// Codes: what chk_card answers; the SLE4432, SLE4418, AT93C66 and AT88SC101,
// which it does not name, get numbers of their own next to their relatives.
const MemoryCard kCards[] = {
    {"4442", 21, kTwoWireBus, sec::sle4442::kSize, srd_4442, swr_4442, sec::sle4442::kCodeSize, csc_4442, wsc_4442,
     rsct_4442, Protection::Bits32, prd4442, pwr_4442, nullptr, nullptr, nullptr, nullptr},
    {"4432", 20, kTwoWireBus, sec::sle4442::kSize, srd_4432, swr_4432, 0, nullptr, nullptr, nullptr,
     Protection::Bits32, prd4432, pwr_4432, nullptr, nullptr, nullptr, nullptr},
    {"4428", 31, kThreeWireBus, sec::sle4428::kSize, srd_4428, swr_4428, sec::sle4428::kCodeSize, csc_4428,
     wsc_4428, rsct_4428, Protection::PerByte, rdwpb_4428, pwr_4428, nullptr, nullptr, nullptr, nullptr},
    {"4418", 30, kThreeWireBus, sec::sle4428::kSize, srd_4418, swr_4418, 0, nullptr, nullptr, nullptr,
     Protection::PerByte, rdwpb_4418, pwr_4418, nullptr, nullptr, nullptr, nullptr},
    {"4406", 41, kNoStandard, sec::sle4406::kSize, srd_4406, swr_4406, sec::sle4406::kCodeSize, csc_4406, wsc_4406,
     rsct_4406, Protection::None, nullptr, nullptr, nullptr, nullptr, psnl_4406, nullptr},
    {"4404", 40, kNoStandard, sec::sle4404::kSize, srd_4404, swr_4404, sec::sle4404::kCodeSize, csc_4404, wsc_4404,
     rsct_4404, Protection::None, nullptr, nullptr, ser_4404, nullptr, psnl_4404, fakefus_4404},
    {"101", 50, kNoStandard, sec::at88sc101::kSize, srd_101, swr_101, sec::at88sc101::kCodeSize, csc_101, wsc_101,
     rsct_101, Protection::None, nullptr, nullptr, ser_101, nullptr, psnl_101, fakefus_101},
    I2c("24c01a", 1, eeprom::k24c01a, srd_24c01a, swr_24c01a),
    I2c("24c02", 2, eeprom::k24c02, srd_24c02, swr_24c02),
    I2c("24c04", 3, eeprom::k24c04, srd_24c04, swr_24c04),
    I2c("24c08", 4, eeprom::k24c08, srd_24c08, swr_24c08),
    I2c("24c16", 5, eeprom::k24c16, srd_24c16, swr_24c16),
    I2c("24c32", 6, eeprom::k24c32, srd_24c32, swr_24c32),
    I2c("24c64", 7, eeprom::k24c64, srd_24c64, swr_24c64),
    ThreeWire("93c46", 61, eeprom::k93c46, srd_93c46, swr_93c46, eral_93c46),
    ThreeWire("93c57", 62, eeprom::k93c57, srd_93c57, swr_93c57, eral_93c57),
    ThreeWire("93c66", 63, eeprom::k93c66, srd_93c66, swr_93c66, eral_93c66),
};

}  // namespace

const MemoryCard *memory_card_by_code(int code) {
  for (const MemoryCard &c : kCards)
    if (c.code == code) return &c;
  return nullptr;
}

const MemoryCard *find_memory_card(std::string_view spelling) {
  const char *name = cards::canonical_card_name(spelling);
  if (!name) return nullptr;
  for (const MemoryCard &c : kCards)
    if (std::string_view(c.name) == name) return &c;
  return nullptr;
}

}  // namespace ktic::pcsc
