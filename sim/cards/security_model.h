// What the security memory models share: a byte memory, the reader's checks
// of a request's shape, codes guarded by counters, hidden bytes, the state
// kept across runs, and a fault on demand (worn cells).
//
// Choices common to every security memory model (each model's file adds its
// own):
// - A request with another card's type byte (or, for the AT88SC1604 pair,
//   another variant byte) finds a card that does not answer that protocol:
//   status 0x93, as for the EEPROM cards (cards/eeprom_bus.h), and nothing
//   changes. So the other families' type tests fail on these cards. A
//   command byte the card type does not have: 0x8C; one the reader has for
//   the type but the chip does not answer (the SLE4432's security memory):
//   0x93.
// - Reads and writes move at most 144 bytes (the reader's transfer unit); a
//   read needs its 2-byte count. Outside the card's map: 0x90; a count of 0,
//   too many bytes, or a run past the end: 0x8F.
// - The reader refuses, with a status and without changing anything, a
//   change that the card's state forbids: 0x90 for a byte that is protected
//   or never writable (a manufacturer code, a counter), 0x97 when the code
//   that guards it has not been presented, 0x96 when that code is locked (no
//   tries left). A byte written with the value it already holds is no
//   change, so writing back what was read always works.
// - Presenting a code first spends one try (a counting bit of its counter
//   goes from 1 to 0, the highest first), then compares: a right code gives
//   every try back and opens what the code guards until the card's contacts
//   go off; a wrong one answers 0x94 and closes it. With no try left the
//   card takes no code (0x96) and stays locked for good.
// - Bytes the card does not show (codes before they are presented, zones
//   whose read flag is cleared) read as 00.
// - What is kept across runs: the whole memory and whatever is permanent
//   (protection bits, a blown fuse). Presented codes and a simulated fuse
//   are not: they end when the contacts go off and with every power-up.
// - Worn cells (a fault for tests, set through wear()): the card
//   acknowledges a write or an erase of the cell but keeps its old value,
//   and a protection bit of such a cell does not take either.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "card.h"
#include "status.h"

namespace ktic::sim {

// Statuses of the security cards (-148, -150 and -151 to the host; 0x95
// is left out, as -149 means a port in use).
namespace card_status {
constexpr uint8_t kNoAnswer = 0x93;      // the card does not answer this card type (as eeprom_bus.h)
constexpr uint8_t kWrongCode = 0x94;     // the code presented is not the card's; a try is spent
constexpr uint8_t kLocked = 0x96;        // no try left: the card takes no code and no change
constexpr uint8_t kNotPresented = 0x97;  // the code that guards this has not been presented
}  // namespace card_status

class SecurityCard : public CardModel {
 public:
  Reply handle(const Request &req) final;
  void power(bool on) override;
  Blobs save() const final;
  bool load(const Blobs &state) final;

  // Fault: the cell at addr (an index of memory()) no longer takes data.
  void wear(unsigned addr) { worn_.insert(addr); }
  const std::vector<uint8_t> &memory() const { return mem_; }

 protected:
  explicit SecurityCard(std::vector<uint8_t> fresh) : mem_(std::move(fresh)) {}

  // Whether the card answers this request's card type (and variant).
  virtual bool answers(const Request &req) const = 0;
  // Answers a request of this card's type. Must check before it changes.
  virtual Reply serve(const Request &req) = 0;
  // The contacts went off: presented codes and simulations end.
  virtual void drop_rights() = 0;
  // Whether the host sees byte a of the memory (else it reads as 00).
  virtual bool visible(unsigned /*a*/) const { return true; }
  // State kept besides the memory.
  virtual void save_more(Blobs &) const {}
  virtual bool load_more(const Blobs &) { return true; }
  virtual bool fits_more(const Blobs &) const { return true; }

  // A code in memory and the counter that guards it.
  struct CodeSlot {
    unsigned code;
    unsigned size;
    int counter = -1;     // memory index of its counter byte; -1: tries are free
    uint8_t mask = 0xFF;  // the counter's counting bits
  };
  bool locked(const CodeSlot &s) const { return s.counter >= 0 && (mem_[unsigned(s.counter)] & s.mask) == 0; }
  // Presents code (n bytes): status 0 and ok = true when it is right.
  uint8_t present(const CodeSlot &s, const uint8_t *code, size_t n, bool &ok);
  // The status for a change that needs s presented when it is not.
  uint8_t closed(const CodeSlot &s) const { return locked(s) ? card_status::kLocked : card_status::kNotPresented; }
  // Spends one bit of a counter of n bytes from index at: false if none is left.
  bool spend(unsigned at, unsigned n);

  // Reads of `size` bytes of memory from the request's address.
  Reply read(const Request &req, unsigned size) const;
  // Checks the address and data length of a write into `size` bytes.
  static uint8_t check_write(const Request &req, unsigned size);
  // Checks the address and count of an erase; sets count.
  static uint8_t check_erase(const Request &req, unsigned size, unsigned &count);

  void store(unsigned a, uint8_t v) {
    if (!worn(a)) mem_[a] = v;
  }
  bool worn(unsigned a) const { return worn_.count(a) != 0; }

  static unsigned address(const Request &req) { return req.param & 0xFFFF; }
  static unsigned count(const Request &req) { return unsigned(req.data[0]) << 8 | req.data[1]; }
  static Reply status(uint8_t s) { return Reply{s, {}, false}; }

  std::vector<uint8_t> mem_;

 private:
  std::set<unsigned> worn_;
};

// A card with a fuse (AT88SC102, AT88SC1604, SLE4404): blown for good by
// personalisation, or simulated by the fake-fuse command until the contacts
// go off. Only the blown fuse is kept across runs.
class FusibleCard : public SecurityCard {
 protected:
  using SecurityCard::SecurityCard;
  bool fused() const { return personalised_ || fuse_sim_; }
  // The fake-fuse command: one byte, on or off.
  Reply fake_fuse(const Request &req);
  // Personalisation: blows the fuse when allowed; else answers refused.
  Reply personalise(const Request &req, bool allowed, uint8_t refused);
  void end_simulation() { fuse_sim_ = false; }

  void save_more(Blobs &b) const override;
  bool fits_more(const Blobs &b) const override;
  bool load_more(const Blobs &b) override;

 private:
  bool fuse_sim_ = false, personalised_ = false;
};

// A blob of exactly n bytes, or nullptr.
const std::vector<uint8_t> *blob(const Blobs &b, const char *name, size_t n);

// The models, one factory each.
std::unique_ptr<CardModel> make_sle4442();
std::unique_ptr<CardModel> make_sle4432();
std::unique_ptr<CardModel> make_sle4428();
std::unique_ptr<CardModel> make_sle4418();
std::unique_ptr<CardModel> make_sle4404();
std::unique_ptr<CardModel> make_sle4406();
std::unique_ptr<CardModel> make_at88sc101();
std::unique_ptr<CardModel> make_at88sc102();
std::unique_ptr<CardModel> make_at88sc1604();
std::unique_ptr<CardModel> make_at88sc1604b();

}  // namespace ktic::sim
