// The storage-card APDUs (class FF) through which a PC/SC application reads
// and writes a memory card. One table in storage_apdu.cpp says which
// instructions exist and what lengths each takes; docs/pcsc.md documents it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ktic.h"
#include "memory_cards.h"

namespace ktic::pcsc {

struct StorageResult {
  enum Kind {
    Answer,       // reply holds the response: data, then SW1 SW2
    NoCard,       // the slot is empty
    LinkFailure,  // the reader did not answer as it should
  } kind = Answer;
  std::vector<uint8_t> reply;
};

// The slot's memory card as the APDUs see it. SELECT CARD TYPE changes
// card and selected (0: back to the configuration or detection).
struct StorageSlot {
  ktic_reader *reader = nullptr;
  const MemoryCard *card = nullptr;
  int selected = 0;
};

// Carries out one APDU of n bytes. Bytes outside the APDU are never read,
// and nothing is written to the card unless the whole APDU is valid.
StorageResult storage_apdu(StorageSlot &slot, const uint8_t *apdu, size_t n);

}  // namespace ktic::pcsc
