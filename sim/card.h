// The card slot's contract. A card model is one file in cards/ and one row
// of its group's list (cards/groups.h), named from lib/cards/card_names.h; the reader hands it every request whose
// card-type byte addresses the card slot while the card is in the slot.
//
// Contract for a model:
//   handle()  answers one request (the reader has already checked the frame,
//             the password lock and that the slot holds this card). Set
//             Reply::changed when the card's memory changed, so the reader
//             keeps its state; the model must never leave a half-done change
//             behind a non-zero status.
//   power()   the reader switched the card's contacts on or off.
//   save()    the card's whole state as named byte strings; load() takes
//             exactly what save() gave (false: the strings do not fit this
//             model, nothing was changed).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cards/card_names.h"
#include "link/frame.h"

namespace ktic::sim {

struct Reply {
  uint8_t status = 0;
  std::vector<uint8_t> data;
  bool changed = false;  // the reader's or the card's kept state changed
};

using Blobs = std::map<std::string, std::vector<uint8_t>>;

class CardModel {
 public:
  virtual ~CardModel() = default;
  // The card's key: its chip name in lower case ("sle4442", "at24c64"), as
  // CardKind::name and the state file have it.
  virtual std::string kind() const = 0;
  virtual Reply handle(const Request &req) = 0;
  virtual void power(bool /*on*/) {}
  virtual Blobs save() const = 0;
  virtual bool load(const Blobs &state) = 0;
};

using MakeCard = std::unique_ptr<CardModel> (*)();

// A group's row: the card's canonical name (lib/cards/card_names.h) and its
// constructor; nullptr for "none", the empty slot.
struct CardMaker {
  const char *name;
  MakeCard make;
};

struct CardKind {
  std::string name;                // the key: the chip name in lower case
  const cards::CardName *names;    // canonical name, chip name, what it is
  MakeCard make;                   // a fresh card of this kind; nullptr for "none"
};

// Every card kind this build knows, "none" first.
const std::vector<CardKind> &card_kinds();
// The row for a name: the card's key, canonical or chip name, in any case;
// nullptr for an unknown name.
const CardKind *find_card_kind(const std::string &name);

}  // namespace ktic::sim
