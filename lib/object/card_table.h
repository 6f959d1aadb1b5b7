// The memory cards as the reader object sees them: one row per chip, with
// the chip's size and layout taken from the facts tables and its operations
// from the table of the chips' calls. A missing call is an operation the
// chip does not have; what ktic_card_get_info reports as the chip's
// operations is read from the calls, so the two cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cards/chip_calls.h"
#include "ktic.h"

namespace ktic::object {

// The chip's facts (its size and layout, from the facts tables) and its
// calls (cards/chip_calls.h: the one table of which classic call does
// what, which the demo's pages read too).
struct CardOps {
  const char *name = nullptr;  // the short name of card_names.h
  unsigned capacity = 0;       // bytes
  unsigned unit = 1;           // bytes per address
  unsigned areas = 1;
  unsigned code_size = 0;
  unsigned erase_code_size = 0;                 // when the same in every zone
  const unsigned *erase_code_by_zone = nullptr; // else per zone (erase_zones entries)
  unsigned erase_zones = 0;
  unsigned protection_bytes = 0;                // read_protection's length
  unsigned protect_span = 0;                    // addresses from 0 that protection reaches
  unsigned bus = KTIC_BUS_OTHER;
  const cards::ChipCalls *calls = nullptr;

  unsigned operations() const;  // KTIC_CARD_ bits
  // The code's length in zone; 0 when the chip has no such code there.
  unsigned code_length(int which, int zone) const;
};

// Runs an operation in the shape its chip has it: the area (zone, page) goes
// to a zoned call; a chip without areas takes only area 0 (anything else
// would name an area it does not have). The operation must be there.
template <class Plain, class Zoned, class... A>
int with_area(const cards::Either<Plain, Zoned> &op, int dev, int area, A... a) {
  if (op.zoned) {
    // An area the interface's integer cannot carry is no area of the chip.
    if (area != static_cast<kt_int>(area)) return KT_ERR_ADDRESS;
    return op.zoned.fn(dev, static_cast<kt_int>(area), a...);
  }
  if (area != 0) return KT_ERR_ARGUMENT;
  return op.plain.fn(dev, a...);
}

// The row of a card name as people type it (card_names.h: "sle4442",
// "4442", any case); nullptr for an unknown name or a card without memory
// operations (a CPU card, an empty slot) or one this build lacks.
const CardOps *find_card(const char *name);

// The rows in the order of card_names.h.
size_t card_count();
const CardOps &card_at(size_t i);

// The AT88SC101's row: the Unix builds have the chip, the Windows build
// does not (nullptr).
const CardOps *at88sc101_row();

}  // namespace ktic::object
