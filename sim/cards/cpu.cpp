// Rows of the microprocessor cards.
#include "cards/cpu_card.h"
#include "cards/groups.h"

namespace ktic::sim {

std::vector<CardMaker> cpu_card_kinds() {
  return {
      {"cpu", make_cpu_card},
  };
}

}  // namespace ktic::sim
