// Cutting a transfer into exchanges of at most kPiece bytes: n div 144
// pieces of 144, then the remainder.
#pragma once

#include "link/protocol.h"

namespace ktic {

// Calls fn(offset, count) for each piece in order and stops at the first
// non-zero result, which it returns. Pieces already done stay done.
template <class Fn>
int for_each_piece(unsigned len, Fn &&fn, unsigned piece = kPiece) {
  for (unsigned off = 0; off < len; off += piece) {
    unsigned count = len - off < piece ? len - off : piece;
    if (int rc = fn(off, count); rc != 0) return rc;
  }
  return 0;
}

}  // namespace ktic
