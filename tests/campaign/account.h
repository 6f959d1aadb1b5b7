// The account a fault campaign is judged by: what the cards that left the
// readers really hold (their kept images) against what the journal says,
// never the issuing code's own account of itself.
//
// The template the campaign issues writes the record's number in BCD at
// 0x10, the holder's name at 0x20 and the card's running number at 0x30,
// each in its own statement, so a card stopped between statements holds a
// part of its record that can be read back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "issuing/journal.h"

namespace campaign {

using Bytes = std::vector<uint8_t>;

// A card that left a reader's slot: which reader's device, and its image.
struct KeptCard {
  std::string device;
  std::string file;
  Bytes image;
};

struct Account {
  size_t cards = 0;            // cards that left a slot
  size_t cards_with_data = 0;  // of them, cards that got any byte of a record
  std::map<ktic::issuing::RecordState, size_t> states;
  std::vector<std::string> violations;
};

// Every image in each reader's folder of kept cards.
std::vector<KeptCard> kept_cards(const std::map<std::string, std::string> &folder_of_device);

// Checks, from the cards and the journal's rows (id: its record set):
//  - no record's bytes whole on two cards; an issued record whole on
//    exactly one, and no card holds whole a record that is pending or
//    failed (it would be issued again);
//  - every card that got bytes is named in the journal: an attempt of its
//    record on its reader (and, when the card holds its running number, of
//    that number) that is issued, spoiled, in doubt or failed;
//  - the records' states add up to the record set, none in flight;
//  - running numbers: no two issued cards share one, and the numbers the
//    attempts hold run without a gap.
Account check(const ktic::issuing::JournalIdentity &id, const std::vector<ktic::issuing::Attempt> &rows,
              const std::vector<KeptCard> &cards);

}  // namespace campaign
