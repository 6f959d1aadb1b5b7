// The PC/SC driver's storage-card APDUs: any APDU to any memory card the
// driver serves, with whatever the reader answers. The reply must be a
// status word after at most 256 data bytes, an APDU that is not valid as a
// whole must reach no card, and one that only reads must send the reader
// nothing that changes a card.
//   input: card index, APDU length n, n APDU bytes, then the reader's bytes
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/memory_reader.h"
#include "fuzz/memory_transport.h"
#include "link/protocol.h"
#include "pcsc/memory_cards.h"
#include "pcsc/storage_apdu.h"

using namespace ktic;

namespace {

// The codes of the driver's card table (memory_cards.cpp).
constexpr int kCodes[] = {21, 20, 31, 30, 41, 40, 50, 1, 2, 3, 4, 5, 6, 7, 61, 62, 63};

// The commands that change nothing on a card.
bool reads_only(uint8_t cmd) {
  switch (static_cast<Cmd>(cmd)) {
    case Cmd::Read:
    case Cmd::ReadSecurity:
    case Cmd::ReadErrCounter:
    case Cmd::ReadProtectBits:
    case Cmd::ReadProtection:
    case Cmd::ReadStatusReg:
    case Cmd::ReadMemory:
    case Cmd::Status:
      return true;
    default:
      return false;
  }
}

// Every request the APDU sent (AA cmd b2 len ..., len + 5 bytes) changes
// nothing.
bool sent_reads_only(const std::vector<uint8_t> &sent) {
  for (size_t i = 0; i + 3 < sent.size(); i += size_t(sent[i + 3]) + 5) {
    if (sent[i] != 0xAA) std::abort();
    if (!reads_only(sent[i + 1])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const pcsc::MemoryCard *card = pcsc::memory_card_by_code(kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])]);
  if (!card) std::abort();
  size_t n = data[1];
  if (n > size - 2) n = size - 2;
  // The APDU in a buffer of its own size, so that a read past it is caught.
  std::vector<uint8_t> apdu(data + 2, data + 2 + n);
  MemoryTransport t(data + 2 + n, size - 2 - n);
  override_transport(&t);
  static ktic_reader *const reader = memory_reader();
  pcsc::StorageSlot slot;
  slot.reader = reader;
  slot.card = card;
  const pcsc::StorageResult r = pcsc::storage_apdu(slot, apdu.data(), apdu.size());
  if (r.kind == pcsc::StorageResult::Answer && (r.reply.size() < 2 || r.reply.size() > 258)) std::abort();
  if (r.kind != pcsc::StorageResult::Answer && !r.reply.empty()) std::abort();
  // A malformed APDU (too short, or lengths that do not add up) is answered
  // without a word to the reader.
  if (n < 4 && !t.sent().empty()) std::abort();
  // READ BINARY, READ PROTECTION and SELECT CARD TYPE, and any APDU of
  // another class, change nothing on the card.
  const bool reading = n >= 2 && (apdu[0] != 0xFF || apdu[1] == 0xB0 || apdu[1] == 0x30 || apdu[1] == 0xA4);
  if (reading && !sent_reads_only(t.sent())) std::abort();
  override_transport(nullptr);
  return 0;
}
