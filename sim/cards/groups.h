// The card models, by group; each group's file lists its rows.
#pragma once

#include <vector>

#include "card.h"

namespace ktic::sim {

std::vector<CardMaker> security_card_kinds();  // SLE44xx and AT88SC
std::vector<CardMaker> eeprom_card_kinds();    // AT24C, AT93C, AT45D041
std::vector<CardMaker> cpu_card_kinds();       // microprocessor cards

}  // namespace ktic::sim
