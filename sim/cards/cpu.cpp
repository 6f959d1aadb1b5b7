// Rows of the microprocessor cards.
#include "cards/cpu_card.h"
#include "cards/groups.h"

namespace ktic::sim {

std::vector<CardKind> cpu_card_kinds() {
  return {
      {"cpu", "microprocessor card, T=1, answering from a script (--script; built-in one by default)",
       make_cpu_card},
  };
}

}  // namespace ktic::sim
