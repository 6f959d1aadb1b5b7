// What the AT45D041 operations of every build share: the argument checks and
// the block target of its paged memory.
#pragma once

#include "cards/eeprom_facts.h"
#include "link/blocks.h"

namespace ktic::eeprom::at45 {

// The checks of a transfer of len bytes from (page, offset), before anything
// is sent: a length below 1 is -143, a page or offset outside the chip -144,
// a transfer running past the last page -143.
int check(long page, long offset, long len);

// Reads or writes with cmd in pieces of at most piece bytes that never
// cross a page end.
inline BlockTarget target(Cmd cmd, unsigned piece = kPiece) {
  BlockTarget t{cmd, kType};
  t.piece = piece;
  t.page = kPageSize;
  return t;
}

inline unsigned linear(long page, long offset) { return unsigned(page) * kPageSize + unsigned(offset); }

}  // namespace ktic::eeprom::at45
