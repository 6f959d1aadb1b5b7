/*
 * Turns a reader frame for an EEPROM or flash card-type byte into an Op, or into the status the
 * frame is refused with. The bus is found by looking the type byte up in the I2C and three-wire
 * chip tables, then by comparing it with the flash type. The bus fixes the write command, the size
 * limits and the unit. `absent_chip` supplies the reply when the chip in the slot does not speak
 * that bus. The address and page helpers read the same I2C rows.
 */
#include "cards/eeprom_bus.h"

#include <algorithm>

#include "status.h"

namespace ktic::sim::eeprom_bus {

namespace {

using namespace ktic::eeprom;

constexpr unsigned kTransferUnit = 144;

const I2cChip *i2c_row(uint8_t type) {
  for (const I2cChip &c : kI2c)
    if (byte(c.type) == type) return &c;
  // A linear search; nullptr when the type byte is not in the table.
  return nullptr;
}

const ThreeWireChip *three_wire_row(uint8_t type) {
  for (const ThreeWireChip &c : kThreeWire)
    if (byte(c.type) == type) return &c;
  return nullptr;
}

// The count is big-endian, e.g. data 01 00 gives 256. It reads two bytes, so the caller must first
// check that n == 2, as `decode` does.
unsigned count_of(const Request &req) { return unsigned(req.data[0]) << 8 | req.data[1]; }

}  // namespace

Bus bus_of(uint8_t type) {
  if (i2c_row(type)) return Bus::I2c;
  if (three_wire_row(type)) return Bus::ThreeWire;
  if (type == byte(at45::kType)) return Bus::Flash;
  return Bus::Other;
}

Decoded decode(const Request &req) {
  Op op;
  op.bus = bus_of(req.type);
  op.type = req.type;
  op.param = req.param;
  // Other families return an Unchecked op with status 0, not a refusal.
  if (op.bus == Bus::Other) return {op, 0};

  unsigned read_limit = kTransferUnit, write_limit = kTransferUnit;
  Cmd write_cmd = kI2cWrite;
  if (op.bus == Bus::ThreeWire) {
    const ThreeWireChip *row = three_wire_row(req.type);
    // The row cannot be null here, because `bus_of` has just found it. The I2C and flash buses
    // keep a unit of 1.
    op.unit = row->unit;
    write_cmd = row->write;
  } else if (op.bus == Bus::Flash) {
    read_limit = std::min<unsigned>(at45::kPageSize, kMaxResponseData);
    write_limit = at45::kPageSize;
    write_cmd = at45::kWrite;
  }

  const Cmd cmd = static_cast<Cmd>(req.cmd);
  if (cmd == Cmd::Read) {
    op.kind = Op::Read;
    if (req.n != 2) return {std::nullopt, status::kLength};
    op.count = count_of(req);
    // The limit is on bytes, not units. For example, a unit of 2 with count 73 is 146 bytes, which
    // is more than 144, so it is refused.
    if (op.count == 0 || op.count * op.unit > read_limit) return {std::nullopt, status::kLength};
  } else if (cmd == write_cmd) {
    op.kind = Op::Write;
    // Points into req's buffer, so the Op is valid only while req lives.
    op.data = req.data.data();
    op.n = req.n;
    if (op.n == 0 || op.n > write_limit || op.n % op.unit) return {std::nullopt, status::kLength};
  } else if (op.bus == Bus::ThreeWire && cmd == kEraseAll) {
    op.kind = Op::EraseAll;
  } else if (op.bus == Bus::ThreeWire && cmd == kWriteAll) {
    op.kind = Op::WriteAll;
  } else if (op.bus == Bus::Flash && cmd == at45::kReadStatus) {
    op.kind = Op::Status;
  } else {
    return {std::nullopt, status::kUnknown};
  }
  return {op, 0};
}

Reply absent_chip(const Op &op) {
  switch (op.bus) {
    case Bus::I2c:
    case Bus::Other:
      return status_only(kNoAnswer);
    case Bus::ThreeWire:
    case Bus::Flash:
      break;
  }
  Reply r;
  // Absent three-wire and flash reads return count * unit 0xFF bytes. Writes, erase all and write
  // all get a default Reply with no data.
  if (op.kind == Op::Read) r.data.assign(size_t(op.count) * op.unit, 0xFF);
  if (op.kind == Op::Status) r.data.assign(1, 0xFF);
  return r;
}

I2cAddress i2c_address(uint8_t type, unsigned addr) {
  I2cAddress a;
  const I2cChip *row = i2c_row(type);
  if (row && row->word_bytes == 2) {
    a.nwords = 2;
    a.words[0] = uint8_t(addr >> 8);
    a.words[1] = uint8_t(addr);
  } else {
    // A one-byte word address carries bits 8..10 in the device-address select bits. For example,
    // addr 0x2A5 gives select 2 and word 0xA5.
    a.select = (addr >> 8) & 7;
    a.words[0] = uint8_t(addr);
  }
  return a;
}

unsigned i2c_page(uint8_t type) {
  const I2cChip *row = i2c_row(type);
  // A type that is not in the I2C table gets a page of 8.
  return row ? row->page : 8;
}

}  // namespace ktic::sim::eeprom_bus
