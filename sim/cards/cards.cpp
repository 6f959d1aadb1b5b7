// The table of card models. A new chip family adds its file in this folder,
// its names to lib/cards/card_names.h and its rows to its group's list
// (cards/security.cpp, cards/eeprom.cpp, cards/cpu.cpp).
#include <stdexcept>

#include "card.h"
#include "cards/groups.h"

namespace ktic::sim {

namespace {

CardKind kind_of(const CardMaker &m) {
  const cards::CardName *row = cards::find_card_name(m.name);
  if (!row) throw std::logic_error(std::string("card model without a name in the card-name table: ") + m.name);
  return {cards::chip_key(*row), row, m.make};
}

}  // namespace

const std::vector<CardKind> &card_kinds() {
  static const std::vector<CardKind> kinds = [] {
    std::vector<CardKind> k = {kind_of({"none", nullptr})};
    for (auto group : {security_card_kinds, eeprom_card_kinds, cpu_card_kinds})
      for (const CardMaker &m : group()) k.push_back(kind_of(m));
    return k;
  }();
  return kinds;
}

const CardKind *find_card_kind(const std::string &name) {
  const cards::CardName *row = cards::find_card_name(name);
  if (!row) return nullptr;
  for (const CardKind &k : card_kinds())
    if (k.names == row) return &k;
  return nullptr;
}

}  // namespace ktic::sim
