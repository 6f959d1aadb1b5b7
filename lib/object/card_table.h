// The memory cards as the reader object sees them: one row per chip, with
// the chip's size and layout taken from the facts tables and its operations
// as uniform entries over the chip's own calls. A missing entry is an
// operation the chip does not have; what ktic_card_get_info reports as the
// chip's operations is read from the entries, so the two cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ktic.h"

namespace ktic::object {

// Every entry takes the classic handle first. area/zone is checked by the
// chip's own call where it has areas; a chip without areas takes only 0.
using ReadFn = int (*)(int dev, int area, kt_int addr, kt_int len, unsigned char *buf);
using WriteFn = int (*)(int dev, int area, kt_int addr, kt_int len, const unsigned char *data);
using EraseFn = int (*)(int dev, int area, kt_int addr, kt_int len);
using CodeInFn = int (*)(int dev, int zone, kt_int len, const unsigned char *code);
using CodeOutFn = int (*)(int dev, int zone, kt_int len, unsigned char *buf);
using CounterFn = int (*)(int dev, int zone, kt_int *count);
using FlatReadFn = int (*)(int dev, kt_int addr, kt_int len, unsigned char *buf);
using FlatWriteFn = int (*)(int dev, kt_int addr, kt_int len, const unsigned char *data);
using ZoneFn = int (*)(int dev, int zone);
using DevFn = int (*)(int dev);
using FlagFn = int (*)(int dev, kt_int flag);
using ByteOutFn = int (*)(int dev, unsigned char *out);

struct CardOps {
  const char *name = nullptr;  // the short name of card_names.h
  unsigned capacity = 0;       // bytes
  unsigned unit = 1;           // bytes per address
  unsigned areas = 1;
  unsigned code_size = 0;
  unsigned erase_code_size = 0;                 // when the same in every zone
  const unsigned *erase_code_by_zone = nullptr; // else per zone (erase_zones entries)
  unsigned erase_zones = 0;
  unsigned protection_bytes = 0;                // read_protection's length
  unsigned protect_span = 0;                    // addresses from 0 that protection reaches
  unsigned bus = KTIC_BUS_OTHER;

  ReadFn read = nullptr;
  WriteFn write = nullptr;
  WriteFn write_sc = nullptr;
  EraseFn erase = nullptr;
  DevFn erase_all = nullptr;
  DevFn write_all = nullptr;
  CodeInFn present[2] = {};  // KTIC_CODE_SECURITY, KTIC_CODE_ERASE
  CodeInFn change[2] = {};
  CodeOutFn read_code[2] = {};
  CounterFn counter[2] = {};
  CodeOutFn read_protection = nullptr;          // zone unused (0)
  FlatWriteFn protect = nullptr;
  FlatReadFn read_with_protection = nullptr;
  FlatWriteFn write_with_protection = nullptr;
  ZoneFn clear_flag[2] = {};                    // KTIC_FLAG_PROTECT, KTIC_FLAG_READ
  FlagFn fuse = nullptr;
  DevFn personalise = nullptr;
  FlagFn single = nullptr;
  ByteOutFn flash_status = nullptr;
  DevFn check = nullptr;

  unsigned operations() const;  // KTIC_CARD_ bits
  // The code's length in zone; 0 when the chip has no such code there.
  unsigned code_length(int which, int zone) const;
};

// The row of a card name as people type it (card_names.h: "sle4442",
// "4442", any case); nullptr for an unknown name or a card without memory
// operations (a CPU card, an empty slot) or one this build lacks.
const CardOps *find_card(const char *name);

// The rows in the order of card_names.h.
size_t card_count();
const CardOps &card_at(size_t i);

// The AT88SC101's row: the Unix builds have the chip, the Windows build
// does not (nullptr).
const CardOps *at88sc101_row();

}  // namespace ktic::object
