// The memory cards the driver serves through storage-card APDUs: one row per
// card with its size, the PC/SC identity of its synthetic ATR and the
// library operations that reach it. A card lacks an operation where its
// pointer is null; the APDU table (storage_apdu.h) answers such a request
// with "function not supported".
#pragma once

#include <cstdint>
#include <string_view>

#include "ktic.h"

namespace ktic::pcsc {

using ReadFn = kt_int (*)(int dev, kt_int addr, kt_int len, unsigned char *buf);
using WriteFn = kt_int (*)(int dev, kt_int addr, kt_int len, const unsigned char *data);
using CodeFn = kt_int (*)(int dev, kt_int len, const unsigned char *code);
using CountFn = kt_int (*)(int dev, kt_int *count);
using PlainFn = kt_int (*)(int dev);
using FlagFn = kt_int (*)(int dev, kt_int flag);
using EraseFn = kt_int (*)(int dev, kt_int addr, kt_int len);

// How the card keeps its protection bits, as READ PROTECTION returns them.
enum class Protection {
  None,
  Bits32,   // 32 bits over addresses 0..31 in 4 bytes (SLE4442 family)
  PerByte,  // one bit per address, read beside the data (SLE4428 family)
};

struct MemoryCard {
  const char *name;   // canonical name, as in cards/card_names.h
  uint8_t code;       // the library's card code (chk_card), also the ATR's card-name byte
  uint8_t standard;   // the ATR's standard byte
  unsigned size;      // bytes; addresses 0 .. size - 1
  ReadFn read;
  WriteFn write;
  unsigned code_size;  // bytes of the card's code; 0: the card has none
  CodeFn present;
  CodeFn change;
  CountFn tries;       // tries left for the code
  Protection protection;
  ReadFn read_protection;  // Bits32: prd_ (addr 0, len 4); PerByte: rdwpb_ (pairs)
  WriteFn protect;         // writes data and sets the protection of those addresses
  EraseFn erase;           // erases a range
  PlainFn erase_all;       // erases the whole chip
  PlainFn personalise;
  FlagFn fuse;             // simulates the blown fuse (flag != 0) or cancels it
};

// The row for a card code, or nullptr.
const MemoryCard *memory_card_by_code(int code);
// The row for a card name in any spelling the tool accepts, or nullptr.
const MemoryCard *find_memory_card(std::string_view spelling);

}  // namespace ktic::pcsc
