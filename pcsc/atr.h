// The synthetic answer to reset the driver gives a memory card, which has
// none a PC/SC application can read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ktic::pcsc {

using Bytes = std::vector<uint8_t>;

// 3B 8F 80 01 80 4F 0C A0 00 00 03 06 SS NN NN 00 00 00 00 TCK: the
// storage-card form, with the standard byte SS and the card name NN NN.
Bytes storage_card_atr(uint8_t standard, uint16_t card_name);

}  // namespace ktic::pcsc
