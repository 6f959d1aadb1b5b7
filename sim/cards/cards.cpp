// The table of card models. A new chip family adds its file in this folder
// and its rows to its group's list (cards/security.cpp, cards/eeprom.cpp,
// cards/cpu.cpp).
#include "card.h"
#include "cards/groups.h"

namespace ktic::sim {

const std::vector<CardKind> &card_kinds() {
  static const std::vector<CardKind> kinds = [] {
    std::vector<CardKind> k = {
        {"none", "no card: the slot is empty", nullptr},
    };
    for (auto group : {security_card_kinds, eeprom_card_kinds, cpu_card_kinds})
      for (CardKind &c : group()) k.push_back(std::move(c));
    return k;
  }();
  return kinds;
}

const CardKind *find_card_kind(const std::string &name) {
  for (const CardKind &k : card_kinds())
    if (name == k.name) return &k;
  return nullptr;
}

}  // namespace ktic::sim
