// Bytes for tests that speak T=1 blocks: a block with its LRC, the same
// block with the LRC spoiled, runs of counting bytes, joins and slices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace t1_bytes {

using Bytes = std::vector<uint8_t>;

inline Bytes block(uint8_t nad, uint8_t pcb, const Bytes &inf) {
  Bytes b{nad, pcb, static_cast<uint8_t>(inf.size())};
  b.insert(b.end(), inf.begin(), inf.end());
  uint8_t x = 0;
  for (uint8_t v : b) x ^= v;
  b.push_back(x);
  return b;
}

// A block to or from the card with NAD 0.
inline Bytes blk(uint8_t pcb, const Bytes &inf = {}) { return block(0, pcb, inf); }

inline Bytes garbled(Bytes b) {
  b.back() ^= 0x5A;
  return b;
}

// n bytes counting up from first.
inline Bytes seq(uint8_t first, size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(first + i));
  return b;
}

inline Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes part(const Bytes &b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

}  // namespace t1_bytes
