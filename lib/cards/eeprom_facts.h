// Facts of the serial EEPROM and flash cards: sizes, address ranges, card-type
// bytes, command bytes and block tables. The library's operations and the
// virtual reader's card models both read them, so that there is one
// definition of each chip.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol.h"

namespace ktic::eeprom {

// ---- I2C EEPROMs (AT24C01A to AT24C64) -----------------------------------
//
// The reader does the chip-level work (device address, word address, page
// writes, write-cycle polling); the host moves byte ranges in blocks of at
// most 144 bytes. Cards of the same word-address width differ only by size.

struct I2cChip {
  const char *name;      // chip number as the operation names write it: "24c02"
  CardType type;         // card-type byte of its frames
  unsigned capacity;     // bytes; valid addresses 0 .. capacity - 1
  unsigned blocks;       // entries of its block table (0: a request always fits one frame)
  unsigned page;         // the chip's write page in bytes
  unsigned word_bytes;   // word-address bytes on the bus: 1, or 2 for the 32 and 64 Kbit parts
};

enum I2cIndex { k24c01a, k24c02, k24c04, k24c08, k24c16, k24c32, k24c64, kI2cCount };

constexpr I2cChip kI2c[kI2cCount] = {
    {"24c01a", CardType::At24c01a, 128, 0, 8, 1},
    {"24c02", CardType::At24c02, 256, 2, 8, 1},
    {"24c04", CardType::At24c04, 512, 4, 16, 1},
    {"24c08", CardType::At24c04, 1024, 8, 16, 1},  // AT24C04 and AT24C08 share one type byte
    {"24c16", CardType::At24c16, 2048, 16, 16, 1},
    {"24c32", CardType::At24c32, 4096, 32, 32, 2},
    {"24c64", CardType::At24c64, 8192, 64, 32, 2},
};

constexpr Cmd kI2cRead = Cmd::Read;
constexpr Cmd kI2cWrite = Cmd::WriteI2c;

// Blocks a request of n bytes needs.
constexpr unsigned blocks_for(unsigned n) { return (n + unsigned(kPiece) - 1) / unsigned(kPiece); }

// Each block table holds more entries than the largest request needs, and
// the table-less chip always fits one frame.
constexpr bool tables_hold_every_request() {
  for (const I2cChip &c : kI2c)
    if (c.blocks ? blocks_for(c.capacity) > c.blocks : c.capacity > kPiece) return false;
  return true;
}
static_assert(tables_hold_every_request(), "a block table is too small for its chip");

// ---- Three-wire EEPROMs (AT93C46A, AT93C46, AT93C57, AT93C66) -------------

struct ThreeWireChip {
  const char *name;   // "93c46a"
  CardType type;
  unsigned units;     // capacity in addressed units; valid addresses 0 .. units - 1
  unsigned unit;      // bytes per unit: 2 for the word-organised AT93C46A, else 1
  Cmd write;          // its write command byte
  unsigned blocks;    // entries of its block table (0: one frame)
};

enum ThreeWireIndex { k93c46a, k93c46, k93c57, k93c66, kThreeWireCount };

constexpr ThreeWireChip kThreeWire[kThreeWireCount] = {
    {"93c46a", CardType::At93c46a, 64, 2, Cmd::Write, 0},
    {"93c46", CardType::At93c46, 128, 1, Cmd::Write, 0},
    {"93c57", CardType::At93c57, 256, 1, Cmd::Write, 2},
    {"93c66", CardType::At93c66, 512, 1, Cmd::WriteI2c, 4},
};

constexpr Cmd kThreeWireRead = Cmd::Read;
constexpr Cmd kEraseAll = Cmd::EraseAll;
constexpr Cmd kWriteAll = Cmd::WriteAll;

constexpr bool three_wire_tables_fit() {
  for (const ThreeWireChip &c : kThreeWire)
    if (c.blocks ? blocks_for(c.units * c.unit) > c.blocks : c.units * c.unit > kPiece) return false;
  return true;
}
static_assert(three_wire_tables_fit(), "a block table is too small for its chip");

// ---- AT45D041 serial flash -------------------------------------------------

namespace at45 {

constexpr CardType kType = CardType::At45d041;
constexpr unsigned kPages = 2048;
constexpr unsigned kPageSize = 264;
constexpr unsigned kSize = kPages * kPageSize;  // 540,672 bytes
static_assert(kSize == 0x84000, "AT45D041 capacity");

constexpr Cmd kRead = Cmd::Read;
constexpr Cmd kWrite = Cmd::Write;
constexpr Cmd kReadStatus = Cmd::ReadStatusReg;

// Status bytes that mean no card answers: the data line held low or high.
constexpr uint8_t kNoCardLow = 0x00;
constexpr uint8_t kNoCardHigh = 0xFF;
constexpr bool no_card(uint8_t status) { return status == kNoCardLow || status == kNoCardHigh; }

constexpr int kStatusReads = 4;     // exchanges of one status read; the last reply counts
constexpr int kPresenceTries = 3;   // status reads before a card is taken as absent

// Status register bits.
constexpr uint8_t kReady = 0x80;        // 1: ready, 0: busy programming
constexpr uint8_t kCompareDiff = 0x40;  // 1: the last page-to-buffer compare differed
constexpr uint8_t kDensity = 0x1C;      // bits 5-2: 0111, 4 Mbit

// The frame's parameter field: page high, page low, offset high, offset low.
constexpr uint32_t param(unsigned page, unsigned offset) { return uint32_t(page) << 16 | offset; }
constexpr unsigned page_of(uint32_t param) { return param >> 16; }
constexpr unsigned offset_of(uint32_t param) { return param & 0xFFFF; }

}  // namespace at45

}  // namespace ktic::eeprom
