#include "memory_cards.h"

#include <cstring>
#include <string>
#include <vector>

#include "ktic.h"

namespace ktic::pcsc {

namespace {

// The ATR's standard byte: the bus the card speaks, numbered as the PC/SC
// list of card standards numbers contact memory cards (0x0C there is
// contactless ISO 15693 part 4); 0 (no information) for the others.
uint8_t standard_of(uint32_t bus) {
  switch (bus) {
    case KTIC_BUS_I2C: return 0x0D;
    case KTIC_BUS_I2C_WIDE: return 0x0E;  // two word-address bytes
    case KTIC_BUS_2WIRE: return 0x0F;     // the SLE4432/4442 2-wire bus protocol
    case KTIC_BUS_3WIRE: return 0x10;     // the SLE4418/4428 3-wire bus protocol
    default: return 0x00;
  }
}

// Codes: what chk_card answers; the SLE4432, SLE4418, AT93C66 and AT88SC101,
// which it does not name, get numbers of their own next to their relatives.
struct Identity {
  const char *name;
  uint8_t code;
};
constexpr Identity kIdentities[] = {
    {"4442", 21}, {"4432", 20}, {"4428", 31}, {"4418", 30}, {"4406", 41},  {"4404", 40},
    {"101", 50},  {"24c01a", 1}, {"24c02", 2}, {"24c04", 3}, {"24c08", 4}, {"24c16", 5},
    {"24c32", 6}, {"24c64", 7},  {"93c46", 61}, {"93c57", 62}, {"93c66", 63},
};

MemoryCard row(const Identity &id, const ktic_card_info &info) {
  MemoryCard c{id.name, id.code};
  c.standard = standard_of(info.bus);
  c.size = info.capacity;
  c.code_size = info.code_size;
  if (info.operations & KTIC_CARD_PROTECT_BIT)
    c.protection = Protection::PerByte;
  else if (info.operations & KTIC_CARD_PROTECTION)
    c.protection = Protection::Bits32;
  c.protect_span = info.protect_span;
  const bool erases = (info.operations & KTIC_CARD_ERASE) != 0;
  c.erase_whole = erases && info.bus == KTIC_BUS_AT93C;
  c.erase_range = erases && !c.erase_whole;
  c.personalise = (info.operations & KTIC_CARD_PERSONALISE) != 0;
  c.fuse = (info.operations & KTIC_CARD_FUSE) != 0;
  return c;
}

// The cards this build of the library has (the Windows build lacks the
// AT88SC101), with their facts.
const std::vector<MemoryCard> &cards() {
  static const std::vector<MemoryCard> table = [] {
    std::vector<MemoryCard> t;
    for (const Identity &id : kIdentities) {
      ktic_card_info info;
      std::memset(&info, 0, sizeof info);
      info.size = sizeof info;
      if (ktic_card_get_info(id.name, &info) == 0) t.push_back(row(id, info));
    }
    return t;
  }();
  return table;
}

}  // namespace

const MemoryCard *memory_card_by_code(int code) {
  for (const MemoryCard &c : cards())
    if (c.code == code) return &c;
  return nullptr;
}

const MemoryCard *find_memory_card(std::string_view spelling) {
  ktic_card_info info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  if (ktic_card_get_info(std::string(spelling).c_str(), &info) != 0) return nullptr;
  for (const MemoryCard &c : cards())
    if (std::strcmp(c.name, info.name) == 0) return &c;
  return nullptr;
}

}  // namespace ktic::pcsc
