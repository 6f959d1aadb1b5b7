// Rows of the SLE44xx and AT88SC security memories.
#include "cards/groups.h"

namespace ktic::sim {

std::vector<CardKind> security_card_kinds() {
  return {};
}

}  // namespace ktic::sim
