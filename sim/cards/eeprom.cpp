// Rows of the I2C and three-wire EEPROMs and the AT45D041 flash.
#include "cards/eeprom_facts.h"
#include "cards/eeprom_models.h"
#include "cards/groups.h"

namespace ktic::sim {

using namespace ktic::eeprom;

std::vector<CardKind> eeprom_card_kinds() {
  return {
      {"at24c01a", "AT24C01A I2C EEPROM, 128 bytes", [] { return make_at24c(k24c01a); }},
      {"at24c02", "AT24C02 I2C EEPROM, 256 bytes", [] { return make_at24c(k24c02); }},
      {"at24c04", "AT24C04 I2C EEPROM, 512 bytes", [] { return make_at24c(k24c04); }},
      {"at24c08", "AT24C08 I2C EEPROM, 1 KiB", [] { return make_at24c(k24c08); }},
      {"at24c16", "AT24C16 I2C EEPROM, 2 KiB", [] { return make_at24c(k24c16); }},
      {"at24c32", "AT24C32 I2C EEPROM, 4 KiB", [] { return make_at24c(k24c32); }},
      {"at24c64", "AT24C64 I2C EEPROM, 8 KiB", [] { return make_at24c(k24c64); }},
      {"at93c46a", "AT93C46A three-wire EEPROM, 64 16-bit words", [] { return make_at93c(k93c46a); }},
      {"at93c46", "AT93C46 three-wire EEPROM, 128 bytes", [] { return make_at93c(k93c46); }},
      {"at93c57", "AT93C57 three-wire EEPROM, 256 bytes", [] { return make_at93c(k93c57); }},
      {"at93c66", "AT93C66 three-wire EEPROM, 512 bytes", [] { return make_at93c(k93c66); }},
      {"at45d041", "AT45D041 serial flash, 2048 pages of 264 bytes", [] { return make_at45d041(); }},
  };
}

}  // namespace ktic::sim
