#include "calls/card_family.h"

#include "cards/card_names.h"

namespace ktic::calls {

std::string card_of_operation(std::string_view operation) {
  if (operation.substr(0, 4) == "cpu_") return "cpu";
  if (operation == "write_45" || operation == "read_45") return "45d041";
  const size_t us = operation.find('_');
  if (us == std::string_view::npos) return "";
  // The chip is the name's suffix ("swrsc_102"); "srd_eeprom" and the other
  // operations of the reader itself name none.
  const cards::CardName *c = cards::find_card_name(operation.substr(us + 1));
  return c && std::string_view(c->name) != "none" ? c->name : "";
}

bool one_card(const std::vector<std::string_view> &operations, size_t &index, std::string &why) {
  std::string card;
  size_t first = 0;
  for (size_t i = 0; i < operations.size(); ++i) {
    const std::string c = card_of_operation(operations[i]);
    if (c.empty() || c == card) continue;
    if (card.empty()) {
      card = c;
      first = i;
      continue;
    }
    index = i;
    why = std::string("it is for the ") + cards::find_card_name(c)->chip + ", statement " +
          std::to_string(first) + " for the " + cards::find_card_name(card)->chip +
          ": an issue file is for one type of card";
    return false;
  }
  return true;
}

}  // namespace ktic::calls
