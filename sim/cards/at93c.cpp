// The three-wire EEPROM cards AT93C46A, AT93C46, AT93C57 and AT93C66 as the
// chips behave behind the reader.
//
// Choices of this model:
// - Organisation: the AT93C46A is organised in 16-bit words (64 of them),
//   the others in bytes. A chip answers the frames of its own organisation
//   only (type 0x68 for words, 0x69-0x6B for bytes): with the other
//   organisation's address length and cell width it sees no instruction
//   it knows, so it behaves as no chip at all (cards/eeprom_bus.h).
// - Address bits above the chip's size are ignored: the cell of address a
//   is a mod the number of cells, whichever byte-organised type the frame
//   names. A read runs on through the cells and rolls over at the end.
// - A word travels as two bytes; the card keeps them in the order they came
//   and sends them back in that order.
// - The reader enables writing (EWEN) before every write, erase all and
//   write all, so the chip's power-up write protection is never in the way.
// - Erase all sets every cell to 0xFF. Write all, which the host sends
//   without data, writes 0x00 to every cell.
// - No programming time: the reader waits for the chip's ready signal
//   before it answers. Fresh cards are erased (0xFF).
#include <algorithm>
#include <string>

#include "cards/eeprom_bus.h"
#include "cards/eeprom_models.h"

namespace ktic::sim {

namespace {

using namespace ktic::eeprom;
using namespace eeprom_bus;

constexpr uint8_t kWriteAllValue = 0x00;

class At93cCard final : public CardModel {
 public:
  explicit At93cCard(int chip) : chip_(kThreeWire[chip]), mem_(size_t(chip_.units) * chip_.unit, 0xFF) {}

  std::string kind() const override { return std::string("at") + chip_.name; }

  Reply handle(const Request &req) override {
    const Decoded d = decode(req);
    if (!d.op) return status_only(d.status);
    const Op &op = *d.op;
    if (op.bus != Bus::ThreeWire || op.unit != chip_.unit) return absent_chip(op);
    Reply r;
    switch (op.kind) {
      case Op::Read: {
        const unsigned addr = op.param & 0xFFFF;
        for (unsigned i = 0; i < op.count; ++i) {
          const size_t cell = (addr + i) % chip_.units;
          r.data.insert(r.data.end(), mem_.begin() + long(cell * chip_.unit), mem_.begin() + long((cell + 1) * chip_.unit));
        }
        return r;
      }
      case Op::Write: {
        const unsigned addr = op.param & 0xFFFF;
        for (size_t i = 0; i < op.n / chip_.unit; ++i) {
          const size_t cell = (addr + i) % chip_.units;
          std::copy(op.data + i * chip_.unit, op.data + (i + 1) * chip_.unit, mem_.begin() + long(cell * chip_.unit));
        }
        break;
      }
      case Op::EraseAll:
        std::fill(mem_.begin(), mem_.end(), 0xFF);
        break;
      case Op::WriteAll:
        std::fill(mem_.begin(), mem_.end(), kWriteAllValue);
        break;
      default:
        return absent_chip(op);
    }
    r.changed = true;
    return r;
  }

  Blobs save() const override { return {{"memory", mem_}}; }
  bool load(const Blobs &state) override {
    auto it = state.find("memory");
    if (state.size() != 1 || it == state.end() || it->second.size() != mem_.size()) return false;
    mem_ = it->second;
    return true;
  }

 private:
  const ThreeWireChip &chip_;
  std::vector<uint8_t> mem_;
};

}  // namespace

std::unique_ptr<CardModel> make_at93c(int chip) { return std::make_unique<At93cCard>(chip); }

}  // namespace ktic::sim
