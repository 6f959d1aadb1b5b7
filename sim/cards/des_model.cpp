/*
 * A self-contained DES for single 8-byte blocks, built directly from the standard's bit tables.
 * `crypt` derives all sixteen subkeys on every call and applies the initial permutation. It then
 * runs sixteen Feistel rounds over the 32-bit halves and applies the final permutation. Decryption
 * is the same path with the subkeys taken in reverse order. Two-key triple DES splits a 16-byte
 * key and chains encrypt, decrypt and encrypt.
 */
#include "cards/des_model.h"

namespace ktic::sim::des_model {

namespace {

// The standard's tables; bit 1 is the most significant bit of the input.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The final permutation undoes kIp, so it is applied after the last round.
constexpr uint8_t kFp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Expands the 32-bit right half to 48 bits by repeating the edge bits of each 4-bit group, so it
// can be combined with a 48-bit subkey.
constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// No entry is a multiple of 8, so the key's eight parity bits are dropped and their values never
// matter.
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so C and D have turned exactly once around after round 16.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of 16 entries, read by `feistel` at index row * 16 + col.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,  13, 1,  10, 6, 12, 11, 9,  5,  3,  8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,  15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15, 0,  3,  4,  7,  2,  12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9,  8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,  1,  10, 14, 3,  5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8,  0,  5,  9, 2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Bits of a value of `width` bits picked by a table (1-based from the top).
template <size_t N>
uint64_t permute(uint64_t in, unsigned width, const uint8_t (&table)[N]) {
  uint64_t out = 0;
  // Output bit i is input bit table[i], counted from the top of `width` bits, and the result has N
  // bits. For example, kIp[0] = 58 with width 64 reads (in >> 6) & 1 into the top output bit.
  for (size_t i = 0; i < N; ++i) out = (out << 1) | ((in >> (width - table[i])) & 1);
  return out;
}

// Big-endian: byte 0 becomes the most significant byte.
uint64_t load(const Block &b) {
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

Block store(uint64_t v) {
  Block b;
  // Fills from byte 7 down while shifting v, so byte 0 gets the top byte, which is the inverse of
  // `load`.
  for (int i = 7; i >= 0; --i, v >>= 8) b[size_t(i)] = uint8_t(v);
  return b;
}

// Rotates left within 28 bits; the mask drops whatever moved above bit 27. The input must fit in
// 28 bits.
uint32_t rotate28(uint32_t v, unsigned n) { return ((v << n) | (v >> (28 - n))) & 0x0FFFFFFF; }

std::array<uint64_t, 16> subkeys(const Key8 &key) {
  const uint64_t cd = permute(load(key), 64, kPc1);
  // The 56-bit PC-1 output holds C in its top 28 bits and D in its bottom 28.
  uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF, d = uint32_t(cd) & 0x0FFFFFFF;
  std::array<uint64_t, 16> k{};
  for (int i = 0; i < 16; ++i) {
    // The rotations accumulate, so subkey i reflects the sum of the first i + 1 shifts.
    c = rotate28(c, kShifts[i]);
    d = rotate28(d, kShifts[i]);
    k[size_t(i)] = permute((uint64_t(c) << 28) | d, 56, kPc2);
  }
  return k;
}

uint32_t feistel(uint32_t r, uint64_t k) {
  const uint64_t x = permute(r, 32, kE) ^ k;
  uint32_t s = 0;
  for (int i = 0; i < 8; ++i) {
    // The first group is the top six bits of the 48-bit value (shift 42), and each later group
    // comes 6 bits lower.
    const unsigned six = unsigned(x >> (42 - 6 * i)) & 0x3F;
    // The row comes from the outer bits and the column from the middle four. For example, six =
    // 0b100101 gives row 3 and col 2, which is index 50.
    const unsigned row = ((six >> 4) & 2) | (six & 1), col = (six >> 1) & 0xF;
    s = (s << 4) | kS[i][row * 16 + col];
  }
  return uint32_t(permute(s, 32, kP));
}

Block crypt(const Key8 &key, const Block &in, bool decrypt) {
  const std::array<uint64_t, 16> k = subkeys(key);
  const uint64_t ip = permute(load(in), 64, kIp);
  uint32_t l = uint32_t(ip >> 32), r = uint32_t(ip);
  for (int i = 0; i < 16; ++i) {
    // Decryption differs only here: round i uses subkey 15 - i.
    const uint32_t next = l ^ feistel(r, k[size_t(decrypt ? 15 - i : i)]);
    l = r;
    r = next;
  }
  // The halves go in as R then L, undoing the swap of the last round before the final permutation.
  return store(permute((uint64_t(r) << 32) | l, 64, kFp));
}

}  // namespace

Block des_encrypt(const Key8 &key, const Block &in) { return crypt(key, in, false); }
Block des_decrypt(const Key8 &key, const Block &in) { return crypt(key, in, true); }

Block tdes_encrypt(const Key16 &key, const Block &in) {
  Key8 k1, k2;
  // k1 is bytes 0..7 and k2 is bytes 8..15. When both halves are equal, the E-D-E chain reduces to
  // single DES with k1.
  for (size_t i = 0; i < 8; ++i) k1[i] = key[i], k2[i] = key[8 + i];
  return des_encrypt(k1, des_decrypt(k2, des_encrypt(k1, in)));
}

}  // namespace ktic::sim::des_model
