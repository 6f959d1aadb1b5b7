// The I2C EEPROM cards AT24C01A to AT24C64 as the chips behave behind the
// reader. The reader turns each frame into bus transactions for the chip
// that the frame's type byte names; the chip in the slot answers them as its
// own size and word-address width make it, which is what the host's size
// probes and type tests find out.
//
// Choices of this model:
// - The card's address pins A2-A0 are tied low. A chip acknowledges a device
//   address only when the bits that it does not use as address bits (all
//   three for the AT24C01A, AT24C02, AT24C32 and AT24C64; the upper two of
//   the AT24C04, the upper one of the AT24C08) are 0; otherwise the reader
//   gets no acknowledge and answers 0x93. A write is checked in full first:
//   when one of its transactions would not be acknowledged, nothing is
//   written.
// - Address bits above the chip's size are ignored: the cell of address a is
//   a mod size.
// - The reader cuts a write at the page size of the frame's type (8 bytes
//   for 0x60 and 0x61, 16 for 0x62 and 0x64, 32 for 0x65 and 0x66) and sends
//   one transaction per piece; the chip's own page write wraps at the end of
//   its own page. A read is one transaction that rolls over at the end of
//   the chip.
// - A chip with one word-address byte that gets two (a frame for the AT24C32
//   or AT24C64): the first is its word address, the second is taken as data.
//   In a write that byte is written; in a read it is latched and dropped by
//   the restart, but the address counter has moved one on within the page.
// - A chip with two word-address bytes that gets one: in a write the first
//   data byte completes the address and the rest is written; a write with a
//   single data byte only sets the address. In a read the low half of the
//   address is taken as 0.
// - No write-cycle time: the reader polls the chip until it acknowledges
//   again before it answers.
// - Fresh cards are erased (0xFF). Frames of the three-wire and flash cards
//   and of the other families: cards/eeprom_bus.h.
#include <string>

#include "cards/eeprom_bus.h"
#include "cards/eeprom_models.h"

namespace ktic::sim {

namespace {

using namespace ktic::eeprom;
using namespace eeprom_bus;

class At24cCard final : public CardModel {
 public:
  explicit At24cCard(int chip) : chip_(kI2c[chip]), mem_(chip_.capacity, 0xFF) {}

  std::string kind() const override { return std::string("at") + chip_.name; }

  Reply handle(const Request &req) override {
    const Decoded d = decode(req);
    if (!d.op) return status_only(d.status);
    const Op &op = *d.op;
    if (op.bus != Bus::I2c) return absent_chip(op);
    return op.kind == Op::Read ? read(op) : write(op);
  }

  Blobs save() const override { return {{"memory", mem_}}; }
  bool load(const Blobs &state) override {
    auto it = state.find("memory");
    if (state.size() != 1 || it == state.end() || it->second.size() != mem_.size()) return false;
    mem_ = it->second;
    return true;
  }

 private:
  // Device-address bits the chip takes as address bits (P0..P2).
  unsigned select_bits() const {
    if (chip_.word_bytes == 2) return 0;
    unsigned bits = 0;
    while ((256u << bits) < chip_.capacity) ++bits;
    return bits;
  }
  bool acknowledges(unsigned select) const { return (select >> select_bits()) == 0; }
  unsigned mask() const { return chip_.capacity - 1; }

  // Where a transaction's address bytes leave the chip's address counter,
  // and the bytes after them that the chip takes as data.
  struct Start {
    unsigned cell;
    size_t used;  // bus bytes taken as address
    bool complete;
  };
  Start start_of(unsigned select, const uint8_t *bus, size_t n) const {
    if (chip_.word_bytes == 1) {
      const unsigned high = select & ((1u << select_bits()) - 1);
      return {(high << 8 | bus[0]) & mask(), 1, true};
    }
    if (n < 2) return {(unsigned(bus[0]) << 8) & mask(), n, false};
    return {(unsigned(bus[0]) << 8 | bus[1]) & mask(), 2, true};
  }

  unsigned in_page(unsigned cell, size_t k) const {
    const unsigned base = cell & ~(chip_.page - 1);
    return base + unsigned((cell + k) % chip_.page);
  }

  Reply read(const Op &op) {
    const I2cAddress a = i2c_address(op.type, op.param & 0xFFFF);
    if (!acknowledges(a.select)) return status_only(kNoAnswer);
    const Start s = start_of(a.select, a.words, a.nwords);
    // Word-address bytes beyond the chip's own were latched as data: the
    // counter moved on past them within the page.
    const unsigned cell = s.complete ? in_page(s.cell, a.nwords - s.used) : s.cell;
    Reply r;
    for (unsigned i = 0; i < op.count; ++i) r.data.push_back(mem_[(cell + i) & mask()]);
    return r;
  }

  Reply write(const Op &op) {
    const unsigned addr = op.param & 0xFFFF;
    const unsigned page = i2c_page(op.type);
    struct Piece {
      I2cAddress a;
      size_t from, n;
    };
    std::vector<Piece> pieces;
    for (size_t done = 0; done < op.n;) {
      const unsigned at = unsigned(addr + done) & 0xFFFF;
      const size_t n = std::min<size_t>(op.n - done, page - at % page);
      pieces.push_back({i2c_address(op.type, at), done, n});
      done += n;
    }
    for (const Piece &p : pieces)
      if (!acknowledges(p.a.select)) return status_only(kNoAnswer);
    for (const Piece &p : pieces) {
      std::vector<uint8_t> bus(p.a.words, p.a.words + p.a.nwords);
      bus.insert(bus.end(), op.data + p.from, op.data + p.from + p.n);
      const Start s = start_of(p.a.select, bus.data(), bus.size());
      for (size_t k = s.used; k < bus.size(); ++k) mem_[in_page(s.cell, k - s.used)] = bus[k];
    }
    Reply r;
    r.changed = true;
    return r;
  }

  const I2cChip &chip_;
  std::vector<uint8_t> mem_;
};

}  // namespace

std::unique_ptr<CardModel> make_at24c(int chip) { return std::make_unique<At24cCard>(chip); }

}  // namespace ktic::sim
