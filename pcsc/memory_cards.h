// The memory cards the driver serves through storage-card APDUs: one row per
// card with the PC/SC identity of its synthetic ATR (the card-name byte, also
// what SELECT CARD TYPE takes) and, read from the library's own facts
// (ktic_card_get_info), its size, code and protection and what it can do.
// The APDU table (storage_apdu.h) answers a request for an operation the
// card lacks with "function not supported".
#pragma once

#include <cstdint>
#include <string_view>

namespace ktic::pcsc {

// How the card keeps its protection bits, as READ PROTECTION returns them.
enum class Protection {
  None,
  Bits32,   // 32 bits over the first addresses in 4 bytes (SLE4442 family)
  PerByte,  // one bit per address, read beside the data (SLE4428 family)
};

struct MemoryCard {
  const char *name;   // the library's short name: "4442"
  uint8_t code;       // the ATR's card-name byte
  // From the library's facts of the chip.
  uint8_t standard = 0;      // the ATR's standard byte
  unsigned size = 0;         // bytes; addresses 0 .. size - 1
  unsigned code_size = 0;    // bytes of the card's code; 0: the card has none
  Protection protection = Protection::None;
  unsigned protect_span = 0;  // addresses from 0 that protection reaches
  bool erase_range = false;   // erases a range of bytes
  bool erase_whole = false;   // erases only the whole chip
  bool personalise = false;
  bool fuse = false;          // simulates the blown fuse
};

// The row for a card code, or nullptr.
const MemoryCard *memory_card_by_code(int code);
// The row for a card name in any spelling the library takes, or nullptr.
const MemoryCard *find_memory_card(std::string_view spelling);

}  // namespace ktic::pcsc
