// Rows of the I2C and three-wire EEPROMs and the AT45D041 flash.
#include "cards/groups.h"

namespace ktic::sim {

std::vector<CardKind> eeprom_card_kinds() {
  return {};
}

}  // namespace ktic::sim
