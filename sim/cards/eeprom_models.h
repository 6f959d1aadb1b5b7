// Constructors of the EEPROM and flash card models, for the rows in
// eeprom.cpp. `chip` indexes the family's table in cards/eeprom_facts.h.
#pragma once

#include <memory>

#include "card.h"

namespace ktic::sim {

std::unique_ptr<CardModel> make_at24c(int chip);
std::unique_ptr<CardModel> make_at93c(int chip);
std::unique_ptr<CardModel> make_at45d041();

}  // namespace ktic::sim
