// The Windows build has no AT88SC101.
#include "object/card_table.h"

namespace ktic::object {

const CardOps *at88sc101_row() { return nullptr; }

}  // namespace ktic::object
