// Facts of the security memory chips as the host addresses them: sizes,
// zones and their limits, where the codes and counters lie, and the bytes the
// type tests expect. The library's operations and the virtual reader's card
// models both read these tables, so that there is one definition of each
// card's map. Behaviour lives elsewhere; nothing here depends on the build.
#pragma once

#include <cstdint>

#include "link/protocol.h"

namespace ktic::facts {

// A place on a card: the area (or zone) the host names and the address
// inside it, with the absolute card address it stands for.
struct Pos {
  int area;  // -1: the chip has no such item
  unsigned addr;
  unsigned abs;
  bool exists() const { return area >= 0; }
};
constexpr Pos kNone{-1, 0, 0};

// ---- SLE4442 and SLE4432: 256 bytes, protection bits over 0..31 --------
namespace sle4442 {
constexpr CardType kType = CardType::Sle4442;  // the SLE4432 too
constexpr unsigned kSize = 256;
constexpr unsigned kGuarded = 32;           // addresses with a protection bit
constexpr unsigned kProtectionBytes = 4;    // 32 bits, most significant first
constexpr unsigned kSecurityBytes = 4;      // counter byte, then the code
constexpr unsigned kCodeSize = 3;
constexpr unsigned kIdAddr = 6;
inline constexpr uint8_t kId[2] = {0x81, 0x15};
// Protection bit of address a: bit (7 - a % 8) of protection byte a / 8.
constexpr unsigned prot_byte(unsigned a) { return a / 8; }
constexpr uint8_t prot_mask(unsigned a) { return static_cast<uint8_t>(0x80u >> (a % 8)); }
}  // namespace sle4442

// ---- SLE4428 and SLE4418: 1024 bytes, a protection bit per byte ---------
namespace sle4428 {
constexpr CardType kType4428 = CardType::Sle4428;
constexpr CardType kType4418 = CardType::Sle4418;
constexpr unsigned kSize = 1024;
constexpr unsigned kWriteEnd4428 = 1021;   // writes reach 0..1020 on the SLE4428
constexpr unsigned kCounterAddr = 1021;
constexpr unsigned kCodeAddr = 1022;
constexpr unsigned kCodeSize = 2;
constexpr unsigned kPairPiece = 72;        // addresses per read with protection bits
inline constexpr uint8_t kId[4] = {0x92, 0x23, 0x10, 0x91};  // at address 0
}  // namespace sle4428

// ---- SLE4404: 52 bytes ------------------------------------------------------
namespace sle4404 {
constexpr CardType kType = CardType::Sle4404;
constexpr unsigned kSize = 52;
constexpr unsigned kCodeAddr = 8, kCodeSize = 2;
constexpr unsigned kCounterAddr = 10;
constexpr uint8_t kCounterMask = 0xF0;     // bits 4..7 count
constexpr unsigned kMemoAddr = 11, kMemoEnd = 14;
constexpr unsigned kFlagsAddr = 14;
constexpr unsigned kAppAddr = 15, kAppEnd = 40;
constexpr unsigned kEraseCodeAddr = 40, kEraseCodeSize = 4;
constexpr unsigned kEraseCounterAddr = 44, kEraseCounterSize = 8;
// ser_4404 may start only outside 14..39.
constexpr unsigned kNoEraseFrom = 14, kNoEraseTo = 39;
inline constexpr uint8_t kId[3] = {0xB7, 0xA0, 0xFF};
inline constexpr uint8_t kIdOther[2] = {0x81, 0x24};  // the other series: third byte free
}  // namespace sle4404

// ---- SLE4406: 13 bytes ------------------------------------------------------
namespace sle4406 {
constexpr CardType kType = CardType::Sle4406;
constexpr unsigned kSize = 13;
constexpr unsigned kControlAddr = 8;       // bit 7: not yet personalised
constexpr unsigned kCounterAddr = 9;
constexpr unsigned kCodeAddr = 10, kCodeSize = 3;
// The single-address command's reach, per build.
constexpr unsigned kSingleUnixMin = 0, kSingleUnixMax = 11;
constexpr unsigned kSingleWinMin = 8, kSingleWinMax = 12;
inline constexpr uint8_t kIdPair[2] = {0x98, 0x20};
constexpr uint8_t kIdThird = 0x22;
}  // namespace sle4406

// Common to the AT88SC and SLE4404 flags bytes.
constexpr uint8_t kFlagPr = 0x80;
constexpr uint8_t kFlagRd = 0x40;

// Fuse request data: simulate the blown fuse, or cancel the simulation.
constexpr uint8_t kFuseOn = 0xFF;
constexpr uint8_t kFuseOff = 0x00;

// ---- AT88SC101: 172 bytes --------------------------------------------------
namespace at88sc101 {
constexpr CardType kType = CardType::At88sc101;
constexpr unsigned kSize = 172;
constexpr unsigned kCodeAddr = 10, kCodeSize = 2;
constexpr unsigned kCounterAddr = 12;      // all 8 bits count
constexpr unsigned kIssuerAddr = 2, kIssuerEnd = 10;
constexpr unsigned kCpzAddr = 14, kCpzEnd = 22;
constexpr unsigned kFlagsAddr = 22;
constexpr unsigned kAppEnd = 150;
constexpr unsigned kEraseCodeAddr = 150, kEraseCodeSize = 4;
constexpr unsigned kEraseCounterAddr = 154, kEraseCounterSize = 16;
constexpr unsigned kTestAddr = 170;
inline constexpr uint8_t kId[2] = {0x0F, 0x0F};
}  // namespace at88sc101

// ---- AT88SC102: 178 bytes in three zones -----------------------------------
namespace at88sc102 {
constexpr CardType kType = CardType::At88sc102;
constexpr unsigned kSize = 178;
struct Zone {
  unsigned offset;
  unsigned read_max, read_limit;    // srd_102 and ser_102: highest start, length limit
  unsigned write_max, write_limit;  // swr_102 and swrSC_102
};
inline constexpr Zone kZones[3] = {
    {0, 21, 178, 21, 22},
    {22, 69, 156, 69, 70},
    {92, 85, 86, 85, 86},
};
constexpr unsigned kCodeAddr = 10, kCodeSize = 2;  // zone 0
constexpr unsigned kCounterAddr = 12;              // zone 0; bits 4..7 count
constexpr uint8_t kCounterMask = 0xF0;
constexpr unsigned kCounterSize = 2;
constexpr unsigned kIssuerAddr = 2, kIssuerEnd = 10;
constexpr unsigned kCpzAddr = 14, kCpzEnd = 22;
constexpr unsigned kEraseCodeOffset = 64;          // inside zones 1 and 2
inline constexpr unsigned kEraseCodeSize[3] = {0, 6, 4};
constexpr unsigned kEraseCounterOffset = 68, kEraseCounterSize = 16;  // zone 2
constexpr unsigned kTestAddr = 176;
constexpr unsigned kPersonaliseAddr = 0xC2;
inline constexpr uint8_t kId[2] = {0x0F, 0x0F};
inline constexpr uint8_t kIdWin[2] = {0x71, 0x55};  // the Windows build accepts it too
constexpr unsigned abs_addr(unsigned zone, unsigned addr) { return kZones[zone].offset + addr; }
}  // namespace at88sc102

// ---- AT88SC1604 and AT88SC1604B: five areas of one linear space ------------
namespace at88sc1604 {
constexpr CardType kType = CardType::At88sc1604;  // both chips
struct Area {
  unsigned offset;
  unsigned size;       // what srd_, swrSC_ and ser_ may reach inside it
  unsigned write_max;  // highest address swr_ may reach
};
struct Chip {
  uint8_t variant;     // offset 5 of every request
  unsigned space;      // bytes of the linear space
  Area areas[5];
  unsigned write_max4_win;  // area 4 under the Windows build
  Pos code[5];         // security code of zone n (0: the card's own code)
  Pos code_counter[5];
  Pos erase[5];        // erase code of zone n (n >= 1)
  Pos erase_counter[5];
  unsigned test_addr;  // absolute address of the test zone (2 bytes)
  uint16_t personalise;
  uint8_t id[2];
};
constexpr unsigned kCodeSize = 2;
constexpr unsigned kIssuerAddr = 2, kIssuerEnd = 10;
constexpr unsigned kCpzAddr = 13, kCpzEnd = 21;

inline constexpr Chip k1604 = {
    0x00,
    2007,
    {{0, 27, 20}, {27, 1200, 1194}, {1227, 261, 255}, {1488, 261, 255}, {1749, 258, 257}},
    257,
    {{0, 10, 10}, {0, 21, 21}, {1, 1195, 1222}, {2, 256, 1483}, {3, 256, 1744}},
    {{0, 12, 12}, {0, 23, 23}, kNone, kNone, kNone},
    {kNone, {0, 24, 24}, {1, 1197, 1224}, {2, 258, 1485}, {3, 258, 1746}},
    {kNone, {0, 26, 26}, {1, 1199, 1226}, {2, 260, 1487}, {3, 260, 1748}},
    2005,
    0x07F4,
    {0x31, 0x3A},
};

inline constexpr Chip k1604b = {
    0x0B,
    2042,
    {{0, 27, 20}, {27, 518, 511}, {545, 518, 511}, {1063, 518, 511}, {1581, 461, 456}},
    460,
    {{0, 10, 10}, {0, 21, 21}, {1, 512, 539}, {2, 512, 1057}, {3, 512, 1575}},
    {{0, 12, 12}, {0, 23, 23}, {1, 514, 541}, {2, 514, 1059}, {3, 514, 1577}},
    {kNone, {0, 24, 24}, {1, 515, 542}, {2, 515, 1060}, {3, 515, 1578}},
    {kNone, {0, 26, 26}, {1, 517, 544}, {2, 517, 1062}, {3, 517, 1580}},
    2038,
    0x07FC,
    {0x72, 0x55},
};
}  // namespace at88sc1604

}  // namespace ktic::facts
