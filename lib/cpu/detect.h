// Telling the card in the slot by reads and the reader's answers alone, for
// callers that must never write to a card behind the user's back (the PC/SC
// driver powers a card up on every connect): what ktic_identify runs.
// chk_card keeps its writing type tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktic {

// One reset of the CPU card. A reader that refuses it (the slot holds a
// memory card) is taken at its word; only a reset lost on the line is tried
// again, as often as cpu_reset tries. On success atr holds count bytes (atr
// holds at least KT_ATR_MAX) and the card's block protocol starts afresh
// (cpu.h). Returns 0, the reader's refusal as -status, or the link's code.
int cpu_reset_once(int icdev, uint8_t *atr, size_t &count);

// What reads found out about the memory card in the slot.
struct ReadDetection {
  int code = 0;                  // chk_card's code of the card; 0: not told
  bool i2c_size_unknown = false;  // an I2C chip answered, but reads cannot tell its size
};

// The memory card told without writing: the identification bytes of the
// security-memory families, the device-select answers of the I2C chips
// (an AT24C04, AT24C08 and AT24C16 answer addresses a smaller chip does
// not), the word-address width and size of the other I2C chips from how
// their contents repeat, and the AT45D041's status. Where contents cannot
// tell (a blank AT24C01A, AT24C02, AT24C32 or AT24C64; the AT93C cards,
// whose absent chip reads as erased) the code is 0. A smaller chip of the
// same addressing is named when only a larger one's upper half could tell
// them apart: its addresses reach the same cells. Returns 0 and sets out,
// or the link's code when the reader stopped answering.
int detect_by_reads(int icdev, ReadDetection &out);

}  // namespace ktic
