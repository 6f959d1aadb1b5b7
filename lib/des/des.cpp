// Host-side single DES (FIPS 46-3), electronic-codebook mode, for the
// cryptograms applications compute for microprocessor cards and SAMs.
//
// The rounds are table driven. Each S-box is merged with the permutation P
// into a table of 64 32-bit words, so the round function is eight look-ups,
// one rotation and XORs; the initial and final permutations are five
// exchanges of bit groups between the halves. All tables are computed at
// compile time from the published bit tables below, and checked against them.

#include "des/des.h"

#include <cstring>
#include <limits>

#include "common/errors.h"
#include "common/flavour.h"

namespace ktic::des {
namespace {

// ---- Published tables (bit positions count from 1 = most significant bit) ----

constexpr uint8_t kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kFP[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Expansion E: group j (0..7) of E(R) is the six R bits 4j .. 4j+5, with bit 0
// meaning bit 32 and bit 33 meaning bit 1. The round code takes the groups
// with rotations instead of a table (see round_f).

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,
     0,  15, 7,  4,  14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3,  8,
     4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5,  0,
     15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0,  1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,  9,  3,  2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3,  4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15,
     13, 8,  11, 5,  6,  15, 0,  3,  4,  7,  2,  12, 1,  10, 14, 9,
     10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14, 5,  2,  8,  4,
     3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9,  8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3,  0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7,  12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,
     13, 0,  11, 7,  4,  9,  1,  10, 14, 3,  5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,  0,  5,  9,  2,
     6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8,  10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// ---- Tables derived at compile time ----

// Bit permutation as the standard writes it: output bit i+1 (counted from the
// most significant of out_bits) is input bit table[i] (counted from the most
// significant of in_bits).
constexpr uint64_t permute(uint64_t in, int in_bits, const uint8_t *table, int out_bits) {
  uint64_t out = 0;
  for (int i = 0; i < out_bits; ++i) {
    uint64_t bit = (in >> (in_bits - table[i])) & 1;
    out |= bit << (out_bits - 1 - i);
  }
  return out;
}

// S-box b merged with P: entry v is P applied to the S-box output for the
// 6-bit input v, placed at the box's four output positions.
struct SpTables {
  uint32_t t[8][64];
};

constexpr SpTables make_sp() {
  SpTables sp{};
  for (int box = 0; box < 8; ++box) {
    for (int v = 0; v < 64; ++v) {
      int row = ((v >> 4) & 2) | (v & 1);  // outer bits
      int col = (v >> 1) & 0xF;            // inner four bits
      uint64_t s = uint64_t(kS[box][row * 16 + col]) << (28 - 4 * box);
      sp.t[box][v] = static_cast<uint32_t>(permute(s, 32, kP, 32));
    }
  }
  return sp;
}

constexpr uint32_t rotr_c(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The round works on halves kept rotated right by 3 bits (see round_f), so
// the tables hold the S-box/P output rotated the same way.
// They take a whole byte as index: the two high bits of each byte (bits of
// the neighbouring groups) do not matter, which spares masking them off.
struct SpByteTables {
  uint32_t t[8][256];
};

constexpr SpByteTables make_sp_rotated() {
  const SpTables sp = make_sp();
  SpByteTables out{};
  for (int box = 0; box < 8; ++box)
    for (int i = 0; i < 256; ++i) out.t[box][i] = rotr_c(sp.t[box][i & 0x3F], 3);
  return out;
}

constexpr SpByteTables kSP = make_sp_rotated();

// The initial permutation as five exchanges of bit groups between the two
// halves (each exchange is its own inverse, so the final permutation runs
// them backwards). This is much cheaper than moving 64 bits one by one.
constexpr void swap_bits(uint32_t &a, uint32_t &b, int n, uint32_t mask) {
  const uint32_t t = ((a >> n) ^ b) & mask;
  b ^= t;
  a ^= t << n;
}

constexpr void initial_perm(uint32_t &l, uint32_t &r) {
  swap_bits(l, r, 4, 0x0F0F0F0F);
  swap_bits(l, r, 16, 0x0000FFFF);
  swap_bits(r, l, 2, 0x33333333);
  swap_bits(r, l, 8, 0x00FF00FF);
  swap_bits(l, r, 1, 0x55555555);
}

constexpr void final_perm(uint32_t &l, uint32_t &r) {
  swap_bits(l, r, 1, 0x55555555);
  swap_bits(r, l, 8, 0x00FF00FF);
  swap_bits(r, l, 2, 0x33333333);
  swap_bits(l, r, 16, 0x0000FFFF);
  swap_bits(l, r, 4, 0x0F0F0F0F);
}

constexpr uint64_t by_exchanges(uint64_t x, bool initial) {
  uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
  if (initial)
    initial_perm(l, r);
  else
    final_perm(l, r);
  return uint64_t(l) << 32 | r;
}

// Spot checks of the derived tables against values worked out by hand: S1
// row 0 column 0 is 14 (1110), which P sends to output bits 9, 17, 23 and S8
// row 3 column 15 is 11 (1011), which P sends to bits 5, 15 and 21. The
// exchanges agree with the published IP and FP tables, and FP undoes IP.
static_assert(make_sp().t[0][0] == ((1u << 23) | (1u << 15) | (1u << 9)));
static_assert(make_sp().t[7][63] == ((1u << 27) | (1u << 17) | (1u << 11)));
static_assert(by_exchanges(uint64_t(1) << 6, true) == uint64_t(1) << 63);  // bit 58 to bit 1
static_assert(by_exchanges(0x0123456789ABCDEFull, true) == permute(0x0123456789ABCDEFull, 64, kIP, 64));
static_assert(by_exchanges(0xF0E1D2C3B4A59687ull, true) == permute(0xF0E1D2C3B4A59687ull, 64, kIP, 64));
static_assert(by_exchanges(0x0123456789ABCDEFull, false) == permute(0x0123456789ABCDEFull, 64, kFP, 64));
static_assert(by_exchanges(0x8000000000000001ull, false) == permute(0x8000000000000001ull, 64, kFP, 64));
static_assert(permute(permute(0x0123456789ABCDEFull, 64, kIP, 64), 64, kFP, 64) == 0x0123456789ABCDEFull);

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// f(R, K): group j of E(R) sits in the low six bits of rotr(R, 27 - 4j). One
// rotation serves four groups: rotr(R, 3) carries groups 1, 3, 5, 7 (0-based
// 0, 2, 4, 6) in its bytes 3..0 and rotl(R, 1) groups 2, 4, 6, 8 likewise,
// which is how the schedule lays out the subkey. The halves are kept as
// rotr(X, 3) throughout the rounds, so the first word needs no rotation and
// the second one rotation by 4; the tables return f rotated the same way.
inline uint32_t round_f(uint32_t r3, const uint32_t k[2]) {
  const uint32_t a = r3 ^ k[0];
  const uint32_t b = rotl(r3, 4) ^ k[1];
  return kSP.t[0][a >> 24] ^ kSP.t[2][(a >> 16) & 0xFF] ^ kSP.t[4][(a >> 8) & 0xFF] ^ kSP.t[6][a & 0xFF] ^
         kSP.t[1][b >> 24] ^ kSP.t[3][(b >> 16) & 0xFF] ^ kSP.t[5][(b >> 8) & 0xFF] ^ kSP.t[7][b & 0xFF];
}

inline uint64_t load_be64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline void store_be64(uint8_t *p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

void subkeys(const uint8_t key[8], uint64_t sub[16]) {
  const uint64_t cd = permute(load_be64(key), 64, kPC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28);
  uint32_t d = static_cast<uint32_t>(cd & 0xFFFFFFF);
  for (int i = 0; i < 16; ++i) {
    const int s = kShifts[i];
    c = ((c << s) | (c >> (28 - s))) & 0xFFFFFFF;
    d = ((d << s) | (d >> (28 - s))) & 0xFFFFFFF;
    sub[i] = permute((uint64_t(c) << 28) | d, 56, kPC2, 48);
  }
}

Schedule make_schedule(const uint8_t key[8], Direction dir) {
  uint64_t sub[16];
  subkeys(key, sub);
  Schedule ks{};
  for (int i = 0; i < 16; ++i) {
    const uint64_t k = sub[dir == Direction::Encrypt ? i : 15 - i];
    uint32_t g[8];
    for (int j = 0; j < 8; ++j) g[j] = static_cast<uint32_t>((k >> (42 - 6 * j)) & 0x3F);
    ks.k[i][0] = (g[0] << 24) | (g[2] << 16) | (g[4] << 8) | g[6];
    ks.k[i][1] = (g[1] << 24) | (g[3] << 16) | (g[5] << 8) | g[7];
  }
  return ks;
}

namespace {

// The state of one block between the permutations: both halves rotated
// right by 3 (see round_f).
struct Halves {
  uint32_t l, r;
};

inline Halves enter(const uint8_t in[8]) {
  const uint64_t x = load_be64(in);
  uint32_t l = static_cast<uint32_t>(x >> 32);
  uint32_t r = static_cast<uint32_t>(x);
  initial_perm(l, r);
  return {rotr(l, 3), rotr(r, 3)};
}

inline void leave(Halves h, uint8_t out[8]) {
  // The last round's halves are exchanged before the final permutation.
  uint32_t l = rotl(h.r, 3);
  uint32_t r = rotl(h.l, 3);
  final_perm(l, r);
  store_be64(out, (uint64_t(l) << 32) | r);
}

}  // namespace

void crypt_block(const Schedule &ks, const uint8_t in[8], uint8_t out[8]) {
  Halves h = enter(in);
  for (int i = 0; i < 16; i += 2) {  // two rounds per pass spare the swap
    h.l ^= round_f(h.r, ks.k[i]);
    h.r ^= round_f(h.l, ks.k[i + 1]);
  }
  leave(h, out);
}

// Two blocks at once: each round depends on the one before, so a single
// block leaves the processor waiting on its table look-ups; the rounds of a
// second, independent block fill those gaps.
static void crypt_pair(const Schedule &ks, const uint8_t in[16], uint8_t out[16]) {
  Halves a = enter(in), b = enter(in + 8);
  for (int i = 0; i < 16; i += 2) {
    a.l ^= round_f(a.r, ks.k[i]);
    b.l ^= round_f(b.r, ks.k[i]);
    a.r ^= round_f(a.l, ks.k[i + 1]);
    b.r ^= round_f(b.l, ks.k[i + 1]);
  }
  leave(a, out);
  leave(b, out + 8);
}

size_t crypt(const uint8_t key[8], const uint8_t *data, size_t len, uint8_t *out, Direction dir) {
  if (len == 0) return 0;
  const Schedule ks = make_schedule(key, dir);
  size_t pos = 0;
  for (; len - pos >= 16; pos += 16) crypt_pair(ks, data + pos, out + pos);
  if (len - pos >= 8) {
    crypt_block(ks, data + pos, out + pos);
    pos += 8;
  }
  if (pos < len) {
    uint8_t last[8] = {};
    std::memcpy(last, data + pos, len - pos);
    crypt_block(ks, last, out + pos);
    pos += 8;
  }
  return pos;
}

}  // namespace ktic::des

namespace {

using ktic::des::Direction;

// The first key_len key bytes (at most 8), the rest 0x00. A key_len of 0 or
// less reads nothing at key.
void take_key(const unsigned char *key, kt_int key_len, uint8_t out[8]) {
  std::memset(out, 0, 8);
  if (key_len > 0) std::memcpy(out, key, key_len < 8 ? static_cast<size_t>(key_len) : 8);
}

// A message whose padded length does not fit kt_int (len within 7 of the
// type's maximum) is refused with nothing written: the count could not be
// returned, and a wrapped negative count would report the success as a
// failure.
bool count_fits(kt_int len) {
  return ktic::des::padded_length(static_cast<size_t>(len)) <=
         static_cast<size_t>(std::numeric_limits<kt_int>::max());
}

kt_int run_counted(const unsigned char *key, kt_int key_len, const unsigned char *data, kt_int len,
                   unsigned char *out, Direction dir) {
  ktic::CallHold call;
  if (len <= 0) return 0;
  if (!count_fits(len)) return call(ktic::kErrLength);
  uint8_t k[8];
  take_key(key, key_len, k);
  return call(static_cast<int>(ktic::des::crypt(k, data, static_cast<size_t>(len), out, dir)));
}

// The operation whose result is 0 whatever the length: no count to overflow.
kt_int run_uncounted(const unsigned char *key, const unsigned char *data, kt_int len, unsigned char *out,
                     Direction dir) {
  if (len <= 0) return 0;
  ktic::des::crypt(key, data, static_cast<size_t>(len), out, dir);
  return 0;
}

}  // namespace

extern "C" {

kt_int DES_Encrypt(const unsigned char *key, kt_int key_len, const unsigned char *data, kt_int len,
                   unsigned char *out) try {
  return run_counted(key, key_len, data, len, out, Direction::Encrypt);
} catch (...) { return ktic::failed_call(); }

kt_int DES_Decrypt(const unsigned char *key, kt_int key_len, const unsigned char *data, kt_int len,
                   unsigned char *out) try {
  return run_counted(key, key_len, data, len, out, Direction::Decrypt);
} catch (...) { return ktic::failed_call(); }

// The Windows build reports the count from decryption and 0 from encryption;
// the Unix builds the other way round.
kt_int ic_encrypt(const unsigned char *key, const unsigned char *data, kt_int len, unsigned char *out) try {
  if constexpr (ktic::kFlavour == ktic::Flavour::Windows) {
    return run_uncounted(key, data, len, out, Direction::Encrypt);
  } else {
    return run_counted(key, 8, data, len, out, Direction::Encrypt);
  }
} catch (...) { return ktic::failed_call(); }

kt_int ic_decrypt(const unsigned char *key, const unsigned char *data, kt_int len, unsigned char *out) try {
  if constexpr (ktic::kFlavour == ktic::Flavour::Windows) {
    return run_counted(key, 8, data, len, out, Direction::Decrypt);
  } else {
    return run_uncounted(key, data, len, out, Direction::Decrypt);
  }
} catch (...) { return ktic::failed_call(); }

void Gen_Childkey1(const unsigned char *key, unsigned char *subkeys) try {
  uint64_t sub[16];
  ktic::des::subkeys(key, sub);
  for (int i = 0; i < 16; ++i)
    for (int b = 0; b < 48; ++b) subkeys[i * 48 + b] = static_cast<unsigned char>((sub[i] >> (47 - b)) & 1);
} catch (...) {}

void Gen_Childkey2(const unsigned char *key, unsigned char *subkeys) try {
  uint64_t sub[16];
  ktic::des::subkeys(key, sub);
  for (int i = 0; i < 16; ++i)
    for (int b = 0; b < 6; ++b) subkeys[i * 6 + b] = static_cast<unsigned char>(sub[i] >> (40 - 8 * b));
} catch (...) {}

kt_int Char_Bit(const unsigned char *bytes, kt_int count, unsigned char *bits) try {
  if (count <= 0) return 0;
  for (int i = 0; i < count; ++i)
    for (int b = 0; b < 8; ++b) bits[i * 8 + b] = static_cast<unsigned char>((bytes[i] >> (7 - b)) & 1);
  return count;
} catch (...) { return ktic::failed_call(); }

// Any non-zero bit byte counts as 1, so a stray value cannot spill into the
// neighbouring bits of the packed byte.
kt_int Bit_Char(const unsigned char *bits, kt_int count, unsigned char *bytes) try {
  if (count <= 0) return 0;
  const int n = count / 8;
  for (int i = 0; i < n; ++i) {
    unsigned v = 0;
    for (int b = 0; b < 8; ++b) v = (v << 1) | (bits[i * 8 + b] != 0 ? 1u : 0u);
    bytes[i] = static_cast<unsigned char>(v);
  }
  return static_cast<kt_int>(n);
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
