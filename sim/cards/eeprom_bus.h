// The reader's side of the EEPROM and flash cards: how it reads a frame for
// one of their card-type bytes before it drives the chip, and what it sees
// when the chip in the slot does not speak the bus that the frame's type
// byte selects. The three models (at24c.cpp, at93c.cpp, at45d041.cpp) share
// it; so may any model that gets a frame for these buses.
//
// Reader behaviour decided here:
// - Commands per bus. I2C (0x60-0x66): 0x61 read, 0x62 write. Three-wire
//   (0x68-0x6B): 0x61 read, 0x60 write (0x62 for 0x6B, the AT93C66), 0x78
//   erase all, 0x79 write all. Flash (0x6E): 0x61 read, 0x60 write, 0x77
//   status. Any other command byte: 0x8C.
// - A read carries exactly 2 data bytes, the count, most significant first.
//   Counts are in the frame type's units (16-bit words for 0x68). A count of
//   0, or more than 144 bytes (the I2C and three-wire transfer unit) or 264
//   bytes (a flash page; a reply holds at most 255), is 0x8F.
// - A write carries 1 to 144 bytes (three-wire: whole units), a flash write
//   1 to 264; else 0x8F. Erase all, write all and status take no data; data
//   bytes sent with them are ignored.
// - A chip that does not speak the frame's bus:
//     I2C: no acknowledge of the device address, status 0x93 (kNoAnswer).
//     Three-wire (also a chip of the other organisation, x8 against x16):
//       the data line stays high, so reads give 0xFF bytes; writes, erase
//       all and write all find no busy phase to wait for and report 0, with
//       nothing changed.
//     Flash: reads and the status register give 0xFF bytes; writes report 0
//       with nothing changed.
//     The card-type bytes of the other families (security memories, CPU
//     cards): no answer at all from these chips, status 0x93.
#pragma once

#include <cstdint>
#include <optional>

#include "card.h"
#include "cards/eeprom_facts.h"

namespace ktic::sim::eeprom_bus {

// The card did not answer: no acknowledge on the I2C bus, or no answer to
// the protocol of another family. The host sees -147.
constexpr uint8_t kNoAnswer = 0x93;

enum class Bus { I2c, ThreeWire, Flash, Other };
Bus bus_of(uint8_t type);

struct Op {
  enum Kind { Read, Write, EraseAll, WriteAll, Status, Unchecked };
  Kind kind = Unchecked;  // Unchecked: a frame of another family's bus
  Bus bus = Bus::Other;
  uint8_t type = 0;
  uint32_t param = 0;
  unsigned count = 0;  // units to read
  unsigned unit = 1;   // bytes per unit on this bus and type
  const uint8_t *data = nullptr;
  size_t n = 0;  // bytes to write
};

// The frame as the reader takes it; the status it refuses the frame with
// otherwise. Frames of other families come back as Unchecked.
struct Decoded {
  std::optional<Op> op;
  uint8_t status = 0;
};
Decoded decode(const Request &req);

// The reply when the chip in the slot does not speak op's bus.
Reply absent_chip(const Op &op);

inline Reply status_only(uint8_t s) { return Reply{s, {}, false}; }

// What an I2C frame puts on the bus for its address: the device-address
// bits 3..1 (the chip-select or page bits) and the word-address bytes.
struct I2cAddress {
  unsigned select = 0;
  uint8_t words[2] = {0, 0};
  unsigned nwords = 1;
};
I2cAddress i2c_address(uint8_t type, unsigned addr);
// The write page the reader assumes for the frame's type: it never lets one
// write transaction cross it.
unsigned i2c_page(uint8_t type);

}  // namespace ktic::sim::eeprom_bus
