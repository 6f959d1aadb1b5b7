// The AT88SC101's row of the card table: the Unix builds have the chip, so
// its calls stand here rather than in the table every build shares.
#include "cards/chip_calls.h"
#include "cards/security_facts.h"
#include "object/card_table.h"

namespace ktic::object {

const CardOps *at88sc101_row() {
  static const cards::ChipCalls calls = [] {
    cards::ChipCalls k;
    k.card = "101";
    KTIC_FUSE_CHIP_CALLS(k, 101);
    k.write_sc = KTIC_CALL(swrSC_101);
    return k;
  }();
  static const CardOps row = [] {
    namespace f = ktic::facts::at88sc101;
    CardOps c;
    c.name = "101";
    c.capacity = f::kSize;
    c.code_size = f::kCodeSize;
    c.erase_code_size = f::kEraseCodeSize;
    c.calls = &calls;
    return c;
  }();
  return &row;
}

}  // namespace ktic::object
