// The profile of a CPU card with a file system (ISO/IEC 7816-4), as the
// virtual reader's `--profile FILE` reads it: a text file, '#' starts a
// comment, one entry a line, DFs nested up to their "end":
//
//   atr 3B 88 81 31 FE 45 4B 54 46 53 ...   the answer to reset (optional:
//                                            a T=1 one with "KTFS" by default)
//   serial 8800000000000001                  the first card's number (16 digits;
//                                            each card the reader makes gets the next)
//   mf                                       the master file, 3F00
//     ef 0002 binary 8 sfi 2 read free update never fill serial
//     df 1001 name A000000003869807 key <32 hex digits> diversify serial tries 5
//       ef 0015 binary 48 sfi 21 read free update auth
//       ef 0016 records 8 16 sfi 22 read free update auth
//       pin 01 313233343536 tries 3 change auth
//     end
//   end
//
//   ef FID   binary SIZE | records COUNT LENGTH (linear, fixed length);
//            sfi N (1..30); read and update ACCESS (free, auth: after an
//            external authentication with the key of the file's DF or one
//            above it, never; free by default); fill BYTE (hex, 00 by
//            default) or fill serial (the card's number, BCD, at the start)
//   df FID   name AID (hex, 1..16 bytes); key KEY (16 bytes, triple DES) for
//            EXTERNAL AUTHENTICATE, diversify serial (each card's key is the
//            key diversified by its number: the two halves 3DES(KEY, number)
//            and 3DES(KEY, number XOR FF..FF)), tries N (default 8)
//   pin REF VALUE   the reference data REF (hex byte) with its value (hex),
//            tries N (default 3), change ACCESS (CHANGE REFERENCE DATA with
//            the new value only; with old and new it is always allowed)
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ktic::sim {

enum class Access { kFree, kAuth, kNever };

struct EfSpec {
  uint16_t fid = 0;
  uint8_t sfi = 0;  // 0: none
  bool records = false;
  size_t size = 0;           // binary: bytes
  size_t record_count = 0;   // records: how many the file holds at most
  size_t record_length = 0;  // records: the length of each
  Access read = Access::kFree, update = Access::kFree;
  uint8_t fill = 0x00;
  bool fill_serial = false;
};

struct PinSpec {
  uint8_t ref = 0;
  std::vector<uint8_t> value;
  unsigned tries = 3;
  Access change = Access::kAuth;
};

struct DfSpec {
  uint16_t fid = 0x3F00;
  std::vector<uint8_t> name;
  bool has_key = false;
  std::array<uint8_t, 16> key{};
  bool diversify = false;
  unsigned key_tries = 8;
  std::vector<EfSpec> efs;
  std::vector<DfSpec> dfs;
  std::vector<PinSpec> pins;
};

struct Profile {
  std::vector<uint8_t> atr;
  unsigned long long first_serial = 0;  // as a decimal number of at most 16 digits
  DfSpec mf;
};

// Parses profile text; false and *error (with the line number) on a fault.
bool parse_profile(const std::string &text, Profile &out, std::string *error);
// Reads and parses a profile file.
bool load_profile(const std::string &path, Profile &out, std::string *error);

}  // namespace ktic::sim
