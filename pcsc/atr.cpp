#include "atr.h"

namespace ktic::pcsc {

Bytes storage_card_atr(uint8_t standard, uint16_t card_name) {
  // T0 8F: TD1 follows, 15 historical bytes. TD1 80: TD2 follows (T=0).
  // TD2 01: T=1, so a check byte ends the ATR. The historical bytes: the
  // category 80, a compact tag 4F of 12 bytes holding the registered
  // application provider A0 00 00 03 06, then SS NN NN and four zero bytes.
  Bytes atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, standard,
               static_cast<uint8_t>(card_name >> 8), static_cast<uint8_t>(card_name & 0xFF),
               0x00, 0x00, 0x00, 0x00};
  uint8_t tck = 0;
  for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
  atr.push_back(tck);
  return atr;
}

}  // namespace ktic::pcsc
