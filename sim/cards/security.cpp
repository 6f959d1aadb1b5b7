// Rows of the SLE44xx and AT88SC security memories.
#include "cards/groups.h"
#include "cards/security_model.h"

namespace ktic::sim {

std::vector<CardMaker> security_card_kinds() {
  return {
      {"4442", make_sle4442},
      {"4432", make_sle4432},
      {"4428", make_sle4428},
      {"4418", make_sle4418},
      {"4404", make_sle4404},
      {"4406", make_sle4406},
      {"101", make_at88sc101},
      {"102", make_at88sc102},
      {"1604", make_at88sc1604},
      {"1604b", make_at88sc1604b},
  };
}

}  // namespace ktic::sim
