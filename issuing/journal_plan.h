// The planned writes of a card as the journal keeps them: a byte string
// that a run after a stop turns back into the areas to read back. A blob
// that does not parse (a damaged or foreign row) is refused, never trusted.
#pragma once

#include <cstdint>
#include <vector>

#include "calls/replay.h"

namespace ktic::issuing {

std::vector<uint8_t> plan_to_blob(const std::vector<calls::WrittenArea> &plan);
bool plan_from_blob(const std::vector<uint8_t> &blob, std::vector<calls::WrittenArea> &plan);

}  // namespace ktic::issuing
