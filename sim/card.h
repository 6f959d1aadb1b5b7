// The card slot's contract. A card model is one file in cards/ and one row
// of the table in cards/cards.cpp; the reader hands it every request whose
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
  // The model's name in the table (what --card takes), one word, lower case.
  virtual std::string kind() const = 0;
  virtual Reply handle(const Request &req) = 0;
  virtual void power(bool /*on*/) {}
  virtual Blobs save() const = 0;
  virtual bool load(const Blobs &state) = 0;
};

struct CardKind {
  const char *name;
  const char *about;
  // A fresh card of this kind; nullptr for "none", the empty slot.
  std::unique_ptr<CardModel> (*make)();
};

// Every card kind this build knows, "none" first.
const std::vector<CardKind> &card_kinds();
// The row for a name, or nullptr.
const CardKind *find_card_kind(const std::string &name);

}  // namespace ktic::sim
