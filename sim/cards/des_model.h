// The virtual card's own DES (FIPS 46-3) and two-key triple DES, one 8-byte
// block at a time: the card checks the host's cryptograms with it, so it
// shares no code with the library or the issuing tools whose cryptograms it
// checks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ktic::sim::des_model {

using Block = std::array<uint8_t, 8>;
using Key8 = std::array<uint8_t, 8>;
using Key16 = std::array<uint8_t, 16>;

Block des_encrypt(const Key8 &key, const Block &in);
Block des_decrypt(const Key8 &key, const Block &in);
// Encrypt with the first half, decrypt with the second, encrypt with the first.
Block tdes_encrypt(const Key16 &key, const Block &in);

}  // namespace ktic::sim::des_model
