// Cryptograms computed on the host for a template's APDUs: a data block
// item "${ALG KEY [div(...)] [iv(...)] [len(N)] DATA...}" gives the bytes of
// DATA enciphered, or their MAC, under the key KEY of the key file:
//
//   ecb    DES (an 8-byte key) or triple DES (16 or 24 bytes), ECB; DATA a
//          multiple of 8 bytes
//   cbc    the same in CBC from iv (8 zero bytes by default)
//   mac1   ISO/IEC 9797-1 MAC algorithm 1 (CBC-MAC with the key's cipher),
//          padding method 2 (80, then 00 to a multiple of 8)
//   mac3   ISO/IEC 9797-1 MAC algorithm 3 (CBC with DES under the key's first
//          half, the last block decrypted with the second half and encrypted
//          with the first; a 16-byte key), padding method 2
//
//   div(ITEMS)  the key diversified per card by 8 bytes: an 8-byte key K
//               becomes DES(K, D); a 16-byte one 3DES(K, D) followed by
//               3DES(K, D XOR FF..FF)
//   iv(ITEMS)   the initial value of cbc, mac1 and mac3 (8 bytes)
//   len(N)      the first N bytes of a MAC (1 to 8; 8 by default)
//
// DATA and the items in div() and iv() are words separated by blanks: hex
// bytes "0x0084000008", a "text", a record field "number:bcd:8" (as in
// ${...}), or an answer "=challenge" (the executor gives its bytes).
//
//   cpu_transmit(icdev,*);{0x00,0x82,0x00,0x01,0x08,${ecb issuer div(=number) =challenge}}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_text.h"
#include "issuing/keys.h"

namespace ktic::issuing {

using Bytes = std::vector<uint8_t>;

// Whether a field is a cryptogram (its first word an algorithm, a blank after it).
bool is_cryptogram(std::string_view spec);

// The bytes of the cryptogram spec. fields gives the record's fields. With
// keys null the cryptogram is only checked: every key stands as 16 zero
// bytes and the names used are added to used_keys.
bool cryptogram_bytes(std::string_view spec, const KeyFile *keys, const calls::FieldHook &fields, Bytes &out,
                      std::string &why, std::vector<std::string> *used_keys = nullptr);

// The cipher and MACs on their own. Keys of 8 (DES), 16 or 24 bytes (triple
// DES); data a multiple of 8 bytes for ecb and cbc. False and why.
bool des_ecb(const Bytes &key, const Bytes &data, bool encrypt, Bytes &out, std::string &why);
bool des_cbc(const Bytes &key, const Bytes &iv, const Bytes &data, bool encrypt, Bytes &out, std::string &why);
Bytes pad_method2(Bytes data);
bool mac_algorithm1(const Bytes &key, const Bytes &iv, const Bytes &data, Bytes &mac, std::string &why);
bool mac_algorithm3(const Bytes &key, const Bytes &iv, const Bytes &data, Bytes &mac, std::string &why);
bool diversify(const Bytes &key, const Bytes &data, Bytes &out, std::string &why);

}  // namespace ktic::issuing
