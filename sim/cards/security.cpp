// Rows of the SLE44xx and AT88SC security memories.
#include "cards/groups.h"
#include "cards/security_model.h"

namespace ktic::sim {

std::vector<CardKind> security_card_kinds() {
  return {
      {"sle4442", "SLE4442: 256 bytes, protection bits over 0-31, code FF FF FF (3 tries)", make_sle4442},
      {"sle4432", "SLE4432: the SLE4442 without a code", make_sle4432},
      {"sle4428", "SLE4428: 1024 bytes with a protection bit each, code FF FF (8 tries)", make_sle4428},
      {"sle4418", "SLE4418: the SLE4428 without a code", make_sle4418},
      {"sle4404", "SLE4404: 52 bytes written bit by bit, user code FF FF (4 tries), erase code FF FF FF FF", make_sle4404},
      {"sle4406", "SLE4406: 13 bytes, transport code FF FF FF (3 tries), a counter once personalised", make_sle4406},
      {"at88sc101", "AT88SC101: 172 bytes, one application zone, code F0 F0 (8 tries)", make_at88sc101},
      {"at88sc102", "AT88SC102: 178 bytes, two application zones, code F0 F0 (4 tries)", make_at88sc102},
      {"at88sc1604", "AT88SC1604: 2007 bytes in four zones, codes F0 F0 (8 tries)", make_at88sc1604},
      {"at88sc1604b", "AT88SC1604B: 2042 bytes in four zones, codes F0 F0 (8 tries)", make_at88sc1604b},
  };
}

}  // namespace ktic::sim
