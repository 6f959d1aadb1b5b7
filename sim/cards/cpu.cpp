// Rows of the microprocessor cards.
#include "cards/groups.h"

namespace ktic::sim {

std::vector<CardKind> cpu_card_kinds() {
  return {};
}

}  // namespace ktic::sim
