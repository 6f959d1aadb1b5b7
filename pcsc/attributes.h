// IFDHGetCapabilities for the attributes an application reads with
// SCardGetAttrib: who made the reader and which one it is, its version and
// serial number (asked of the reader each time), the slot's ATR and whether
// a card is in it and powered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ktic.h"

namespace ktic::pcsc {

struct SlotView {
  ktic_reader *reader;
  bool sam;      // the SAM socket, else the card slot
  bool powered;  // the card's contacts are active
  const std::vector<uint8_t> &atr;
};

enum class AttributeResult { Answer, UnknownTag, ReaderFailed };

// The slot names in the reader's model designation.
const char *slot_name(bool sam);

// The attribute's value in out.
AttributeResult attribute(const SlotView &slot, unsigned long tag, std::vector<uint8_t> &out);

// "V1.00" in a version string as 0xMMmm0000 (major, minor; no build
// number), or 0 when the string holds none.
uint32_t version_number(const std::string &version);

}  // namespace ktic::pcsc
