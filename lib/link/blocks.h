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
  unsigned piece = kPiece;  // most units one exchange moves
  // Bytes per addressed unit: addresses and counts on the wire are in units
  // (2 for a memory of 16-bit words), data in the frames in bytes.
  unsigned unit = 1;
  // A memory of pages of this many units (0: one flat address space). A
  // piece then never crosses a page end, and the parameter field carries
  // the page in its high half and the offset within the page in its low half.
  unsigned page = 0;
};

// One piece of a transfer: where it starts in the caller's data (units from
// the start of the transfer), how many units it moves, and the parameter
// field of its frame.
struct Block {
  unsigned offset;
  unsigned count;
  uint32_t param;
};

// Cuts a transfer of len units from addr (a linear position when the target
// has pages) into pieces and calls fn(const Block &) for each in order,
// stopping at the first non-zero result, which it returns.
template <class Fn>
int for_each_block(const BlockTarget &t, unsigned addr, unsigned len, Fn &&fn) {
  for (unsigned off = 0; off < len;) {
    const unsigned pos = addr + off;
    unsigned count = len - off < t.piece ? len - off : t.piece;
    uint32_t param = t.param_base + pos;
    if (t.page) {
      const unsigned room = t.page - pos % t.page;
      if (count > room) count = room;
      param = t.param_base + (uint32_t(pos / t.page) << 16 | pos % t.page);
    }
    if (int rc = fn(Block{off, count, param}); rc != 0) return rc;
    off += count;
  }
  return 0;
}

// Reads len units from addr into out (len * unit bytes), piece by piece.
int read_blocks(int icdev, const BlockTarget &t, unsigned addr, unsigned len, uint8_t *out);
// Writes len units of data at addr, piece by piece.
int write_blocks(int icdev, const BlockTarget &t, unsigned addr, unsigned len, const uint8_t *data);

// The argument checks of a memory operation, before any byte is sent:
// address outside [0, addr_max] is -144; a length below 1 or running past
// end is -143.
int check_range(long addr, long len, long addr_max, long end);

}  // namespace ktic
