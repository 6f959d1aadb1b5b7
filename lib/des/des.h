// Single DES (FIPS 46-3) for the library's own use: key schedule, one-block
// operation and ECB over a message with the last block zero-padded. The
// exported C functions in ktic.h are thin wrappers around these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktic::des {

enum class Direction { Encrypt, Decrypt };

// The 16 subkeys of an 8-byte key in the order of their use, each a 48-bit
// value whose most significant bit (bit 47) is subkey bit 1. The low bit of
// each key byte is the parity bit and does not enter the schedule.
void subkeys(const uint8_t key[8], uint64_t sub[16]);

// Subkeys arranged for the table-driven rounds, already in the order the
// direction needs them. Per round, word 0 holds the 6-bit groups for S-boxes
// 1, 3, 5, 7 and word 1 those for S-boxes 2, 4, 6, 8, one group per byte.
struct Schedule {
  uint32_t k[16][2];
};
Schedule make_schedule(const uint8_t key[8], Direction dir);

// One 8-byte block. in and out may be the same buffer.
void crypt_block(const Schedule &ks, const uint8_t in[8], uint8_t out[8]);

// ECB over len bytes; a last partial block is completed with 0x00 bytes.
// Writes exactly padded_length(len) bytes to out and returns that count.
// out may be the same buffer as data (each block is read before it is written).
size_t crypt(const uint8_t key[8], const uint8_t *data, size_t len, uint8_t *out, Direction dir);

constexpr size_t padded_length(size_t len) { return (len + 7) / 8 * 8; }

}  // namespace ktic::des
