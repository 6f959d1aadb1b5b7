// Rows of the I2C and three-wire EEPROMs and the AT45D041 flash.
#include "cards/eeprom_facts.h"
#include "cards/eeprom_models.h"
#include "cards/groups.h"

namespace ktic::sim {

using namespace ktic::eeprom;

// Each entry pairs a kind name with a factory that builds a new model on each call. The AT24C and
// AT93C entries differ only in the chip constant they pass; the 45d041 has its own maker.
std::vector<CardMaker> eeprom_card_kinds() {
  return {
      {"24c01a", [] { return make_at24c(k24c01a); }},
      {"24c02", [] { return make_at24c(k24c02); }},
      {"24c04", [] { return make_at24c(k24c04); }},
      {"24c08", [] { return make_at24c(k24c08); }},
      {"24c16", [] { return make_at24c(k24c16); }},
      {"24c32", [] { return make_at24c(k24c32); }},
      {"24c64", [] { return make_at24c(k24c64); }},
      {"93c46a", [] { return make_at93c(k93c46a); }},
      {"93c46", [] { return make_at93c(k93c46); }},
      {"93c57", [] { return make_at93c(k93c57); }},
      {"93c66", [] { return make_at93c(k93c66); }},
      {"45d041", [] { return make_at45d041(); }},
  };
}

}  // namespace ktic::sim
