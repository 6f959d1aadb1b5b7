// Reading and writing a memory (a card's, or the reader's own) in pieces of
// at most 144 bytes, one exchange per piece, strictly in order. The first
// failing exchange ends the transfer with its code; pieces already done stay
// done (written bytes stay written, read bytes stay in the buffer). Every
// card family and the reader's memory go through here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/frame.h"
#include "link/waits.h"

namespace ktic {

struct BlockTarget {
  Cmd cmd;
  CardType type;
  uint32_t param_base = 0;  // parameter bits outside the address (offset 5 selectors)
  FirstWait wait = FirstWait::Normal;
  unsigned piece = kPiece;
};

// Reads len bytes from addr into out, piece by piece.
int read_blocks(int icdev, const BlockTarget &t, unsigned addr, unsigned len, uint8_t *out);
// Writes len bytes of data at addr, piece by piece.
int write_blocks(int icdev, const BlockTarget &t, unsigned addr, unsigned len, const uint8_t *data);

// The argument checks of a memory operation, before any byte is sent:
// address outside [0, addr_max] is -144; a length below 1 or running past
// end is -143.
int check_range(long addr, long len, long addr_max, long end);

}  // namespace ktic
