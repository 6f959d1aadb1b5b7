// One row per memory card type: what its page shows (size, page length,
// zones, protection flags, the bit view) and which library operation each
// of the page's actions and menu commands calls. The seven pages are one
// page model configured by these rows.
#pragma once

#include <cstddef>

#include "card_selection.h"
#include "cards/chip_calls.h"
#include "ktic.h"
#include "texts.h"
#include "zones.h"

namespace demo {

// The page that serves a card type; card types of one page share its
// buttons.
enum class PageKind { At24c, At93c46, At45d041, At88sc, Sle4404, Sle4428, Sle4442 };

// How a run of image bytes becomes a call's arguments.
enum class Addressing {
  Bytes,  // (address, length)
  Words,  // AT93C46A: (word address, words), from the even byte at or below
  Flash,  // AT45D041: (page, offset in the page, length)
  Zoned,  // AT88SC: (zone, offset in the zone, length)
};

enum class WriteAll {
  None,
  Range,      // one call over write_all_first, write_all_length
  FlashPage,  // the current page
  Zones,      // zone by zone (ZoneWrites)
};

enum class Erase {
  None,
  Whole,      // one call erases the card; the change list is emptied
  Runs,       // (address, length) per changed run
  ZonedRuns,  // (zone, offset, length) per changed run
  Starts,     // (address) per changed run's start
};

// The library's calls in their own shapes, from the one table of which
// call does each chip's operations (cards/chip_calls.h), which the
// library's reader object reads too.
using ReadFn = ktic::cards::ReadFn;
using WriteFn = ktic::cards::WriteFn;
using ZonedReadFn = ktic::cards::ZonedReadFn;
using ZonedWriteFn = ktic::cards::ZonedWriteFn;
using RangeEraseFn = ktic::cards::EraseFn;
using ZonedEraseFn = ktic::cards::ZonedEraseFn;
using AddrFn = ktic::cards::ValueFn;  // eswc_4406 (address), fakefus_ (flag)
using DeviceFn = ktic::cards::DeviceFn;
using CodeFn = ktic::cards::CodeFn;
using ZoneCodeFn = ktic::cards::ZonedCodeFn;
using FetchFn = ktic::cards::FetchFn;  // prd_, rsc_
using CountFn = ktic::cards::CountFn;
using ZoneCountFn = ktic::cards::ZonedCountFn;

// A library operation and the name calls are recorded under.
template <class F>
using Op = ktic::cards::Call<F>;

// Menu commands.
enum class Command {
  VerifyCode,       // present the user (zone 0) or a zone's code
  ChangeCode,
  VerifyEraseCode,
  ChangeEraseCode,
  Fuse,             // simulate the blown fuse
  Unfuse,           // cancel the simulation
  Personalise,
  ReadWithProtection,
  WriteWithProtection,
  WriteProtectionOnly,
  ReadProtection,
  WriteProtection,
  Help,
};

struct MenuItem {
  Text group;       // the submenu it sits in; Text::Title for none
  Text text;
  Command command;
  int zone;         // code commands of zoned cards; -1 otherwise
  int digits;       // hexadecimal digits of the password; 0: none asked
};

struct Menu {
  const MenuItem *items;
  size_t count;
};

// The card's password and protection operations; a card has the ones its
// menu uses. Operations with a zone argument are the AT88SC ones.
struct SecurityOps {
  Op<CodeFn> verify, change, verify_erase, change_erase;
  Op<ZoneCodeFn> verify_zone, change_zone, verify_erase_zone, change_erase_zone;
  Op<AddrFn> fuse;
  Op<DeviceFn> personalise;
  Op<ReadFn> read_with_protection;
  Op<WriteFn> write_with_protection, write_protection;
  Op<FetchFn> read_protection;
  unsigned guarded = 0;  // addresses the read protection bits cover
  // The tries left for the code a verify command presents (the user code
  // or a zone's code), and for an erase code: read before a presentation
  // and shown after it.
  Op<CountFn> tries;
  Op<ZoneCountFn> tries_zone;
  Op<CountFn> erase_tries;
  Op<ZoneCountFn> erase_tries_zone;
  // Shown after a successful read (the SLE4442).
  Op<FetchFn> read_code;
  Op<CountFn> read_error_counter;
  unsigned protected_reach = 0;  // addresses the protected read covers
};

struct CardRow {
  CardSelection card;
  PageKind page = PageKind::At24c;
  unsigned size = 0;
  unsigned page_length = 256;
  Addressing addressing = Addressing::Bytes;
  bool protection_flags = false;  // the image keeps a flag per byte
  bool bit_view = false;
  const ZoneTable *zones = nullptr;
  const ZoneMap *zone_map = nullptr;
  Op<ReadFn> read;
  Op<WriteFn> write;
  Op<ZonedReadFn> zoned_read;
  Op<ZonedWriteFn> zoned_write;
  WriteAll write_all = WriteAll::None;
  unsigned write_all_first = 0, write_all_length = 0;
  const ZoneWrites *write_all_zones = nullptr;
  Erase erase = Erase::None;
  Op<DeviceFn> erase_whole;
  Op<RangeEraseFn> erase_run;
  Op<ZonedEraseFn> erase_zoned;
  Op<AddrFn> erase_start;
  Menu menu{nullptr, 0};
  SecurityOps security;
};

// The row of a card type; nullptr for one no memory page serves.
const CardRow *card_row(CardSelection card);
// Every row, for tests and the window's page table.
const CardRow *card_rows(size_t *count);

}  // namespace demo
