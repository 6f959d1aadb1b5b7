// The length of an answer to reset, from its own structure: T0 and each TDi
// say which interface bytes follow, T0 the number of historical bytes, and a
// check byte ends it when a protocol other than T=0 is announced. At most n.
// Shared by the tool, the call-text replay and the PC/SC driver.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktic {

inline size_t atr_length(const uint8_t *a, size_t n) {
  if (n < 2) return n;
  size_t pos = 2;
  unsigned y = a[1] >> 4;
  const size_t historical = a[1] & 0x0F;
  bool check = false;
  for (;;) {
    pos += (y & 1) + ((y >> 1) & 1) + ((y >> 2) & 1);
    if (!(y & 8) || pos >= n) break;
    const uint8_t td = a[pos++];
    if (td & 0x0F) check = true;
    y = td >> 4;
  }
  pos += historical + (check ? 1 : 0);
  return pos < n ? pos : n;
}

}  // namespace ktic
