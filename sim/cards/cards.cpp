// The table of card models. A new chip family adds its file in this folder
// and one row here.
#include "card.h"

namespace ktic::sim {

const std::vector<CardKind> &card_kinds() {
  static const std::vector<CardKind> kinds = {
      {"none", "no card: the slot is empty", nullptr},
  };
  return kinds;
}

const CardKind *find_card_kind(const std::string &name) {
  for (const CardKind &k : card_kinds())
    if (name == k.name) return &k;
  return nullptr;
}

}  // namespace ktic::sim
