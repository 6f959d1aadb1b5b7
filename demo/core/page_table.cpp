/*
 * Builds, once, a table with one CardRow per memory card type that a page serves. The row() helper
 * fills the fields every row has and copies the chip's library calls from chip_calls through
 * take_calls. A builder per card kind (at24c, at93c46, at45d041, at88sc, sle4404, sle4406,
 * sle4428, sle4442) then sets its addressing, write-all and erase kinds and its menu. rows() keeps
 * the vector in a function-local static that is never changed after it is built, so the pointers
 * that card_row and card_rows hand out stay valid for the rest of the program.
 */
#include "page_table.h"

#include <vector>

namespace demo {

namespace {

using T = Text;
using Cm = Command;
constexpr T kTop = T::Title;  // an item outside any submenu

// ---- menus ------------------------------------------------------------------

// The code commands sit in the submenus "核对密码" and "修改密码" and the
// fuse commands in "熔断", so that a card's menu fits its page's width.
constexpr T kVerify = T::MenuVerify, kChange = T::MenuChange, kFuse = T::MenuFuseGroup;

// Zone 0 is the user code and zones 1 to 4 have their own codes, each taking 4 hexadecimal digits
// (2 bytes). The fuse items carry zone -1 and 0 digits, so no code is asked for them.
constexpr MenuItem kMenuAt88sc1604[] = {
    {kVerify, T::MenuVerifyUser, Cm::VerifyCode, 0, 4},
    {kVerify, T::MenuVerifyZone1, Cm::VerifyCode, 1, 4},
    {kVerify, T::MenuVerifyZone2, Cm::VerifyCode, 2, 4},
    {kVerify, T::MenuVerifyZone3, Cm::VerifyCode, 3, 4},
    {kVerify, T::MenuVerifyZone4, Cm::VerifyCode, 4, 4},
    {kVerify, T::ZoneErasePassword1, Cm::VerifyEraseCode, 1, 4},
    {kVerify, T::ZoneErasePassword2, Cm::VerifyEraseCode, 2, 4},
    {kVerify, T::ZoneErasePassword3, Cm::VerifyEraseCode, 3, 4},
    {kVerify, T::ZoneErasePassword4, Cm::VerifyEraseCode, 4, 4},
    {kChange, T::MenuChangeUser, Cm::ChangeCode, 0, 4},
    {kChange, T::MenuChangeZone1, Cm::ChangeCode, 1, 4},
    {kChange, T::MenuChangeZone2, Cm::ChangeCode, 2, 4},
    {kChange, T::MenuChangeZone3, Cm::ChangeCode, 3, 4},
    {kChange, T::MenuChangeZone4, Cm::ChangeCode, 4, 4},
    {kChange, T::ZoneErasePassword1, Cm::ChangeEraseCode, 1, 4},
    {kChange, T::ZoneErasePassword2, Cm::ChangeEraseCode, 2, 4},
    {kChange, T::ZoneErasePassword3, Cm::ChangeEraseCode, 3, 4},
    {kChange, T::ZoneErasePassword4, Cm::ChangeEraseCode, 4, 4},
    {kFuse, T::MenuFuse, Cm::Fuse, -1, 0},
    {kFuse, T::MenuUnfuse, Cm::Unfuse, -1, 0},
    {kFuse, T::MenuPersonalise, Cm::Personalise, -1, 0},
    {kTop, T::MenuHelp, Cm::Help, -1, 0},
};

// The erase codes differ in length: zone 1 takes 12 digits (6 bytes) and zone 2 takes 8 (4 bytes),
// while the user code takes 4.
constexpr MenuItem kMenuAt88sc102[] = {
    {kVerify, T::MenuVerifyUser, Cm::VerifyCode, -1, 4},
    {kVerify, T::ZoneErasePassword1, Cm::VerifyEraseCode, 1, 12},
    {kVerify, T::ZoneErasePassword2, Cm::VerifyEraseCode, 2, 8},
    {kChange, T::MenuChangeUser, Cm::ChangeCode, -1, 4},
    {kChange, T::ZoneErasePassword1, Cm::ChangeEraseCode, 1, 12},
    {kChange, T::ZoneErasePassword2, Cm::ChangeEraseCode, 2, 8},
    {kFuse, T::MenuFuse, Cm::Fuse, -1, 0},
    {kFuse, T::MenuUnfuse, Cm::Unfuse, -1, 0},
    {kFuse, T::MenuPersonalise, Cm::Personalise, -1, 0},
    {kTop, T::MenuHelp, Cm::Help, -1, 0},
};

// The user code takes 4 digits and the erase code takes 8.
constexpr MenuItem kMenuSle4404[] = {
    {kVerify, T::MenuVerifyUser, Cm::VerifyCode, -1, 4},
    {kVerify, T::MenuVerifyErase, Cm::VerifyEraseCode, -1, 8},
    {kChange, T::MenuChangeUser, Cm::ChangeCode, -1, 4},
    {kChange, T::MenuChangeErase, Cm::ChangeEraseCode, -1, 8},
    {kFuse, T::MenuFuse, Cm::Fuse, -1, 0},
    {kFuse, T::MenuUnfuse, Cm::Unfuse, -1, 0},
    {kFuse, T::MenuPersonalise, Cm::Personalise, -1, 0},
    {kTop, T::MenuHelp, Cm::Help, -1, 0},
};

// There are no submenus here. The code takes 6 digits (3 bytes).
constexpr MenuItem kMenuSle4406[] = {
    {kTop, T::MenuVerifyUser, Cm::VerifyCode, -1, 6},
    {kTop, T::MenuChangeUser, Cm::ChangeCode, -1, 6},
    {kTop, T::MenuPersonalise, Cm::Personalise, -1, 0},
    {kTop, T::MenuHelp, Cm::Help, -1, 0},
};

// The three protection commands are shared by the SLE4428 and SLE4418 menus. They are spliced into
// both braced lists by this macro, which is undefined right after.
#define SLE4428_PROTECTION                                               \
  {kTop, T::MenuReadWithProtection, Cm::ReadWithProtection, -1, 0},      \
      {kTop, T::MenuWriteWithProtection, Cm::WriteWithProtection, -1, 0}, \
      {kTop, T::MenuWriteProtectionOnly, Cm::WriteProtectionOnly, -1, 0}
constexpr MenuItem kMenuSle4428[] = {
    {kTop, T::MenuVerifyUser, Cm::VerifyCode, -1, 4},
    {kTop, T::MenuChangeUser, Cm::ChangeCode, -1, 4},
    SLE4428_PROTECTION,
    {kTop, T::MenuHelp, Cm::Help, -1, 0},
};
// The SLE4418 has no code commands, only the protection ones and help.
constexpr MenuItem kMenuSle4418[] = {
    SLE4428_PROTECTION,
    {kTop, T::MenuHelp, Cm::Help, -1, 0},
};
#undef SLE4428_PROTECTION

// This is the SLE4432 menu plus the 6-digit code commands.
constexpr MenuItem kMenuSle4442[] = {
    {kTop, T::MenuVerifyUser, Cm::VerifyCode, -1, 6},
    {kTop, T::MenuChangeUser, Cm::ChangeCode, -1, 6},
    {kTop, T::MenuReadProtection, Cm::ReadProtection, -1, 0},
    {kTop, T::MenuWriteProtection, Cm::WriteProtection, -1, 0},
    {kTop, T::MenuHelp, Cm::Help, -1, 0},
};
constexpr MenuItem kMenuSle4432[] = {
    {kTop, T::MenuReadProtection, Cm::ReadProtection, -1, 0},
    {kTop, T::MenuWriteProtection, Cm::WriteProtection, -1, 0},
    {kTop, T::MenuHelp, Cm::Help, -1, 0},
};

// The count is deduced from the array's type, so it always matches the list's length.
template <size_t n>
constexpr Menu menu(const MenuItem (&items)[n]) {
  return {items, n};
}

// ---- rows -------------------------------------------------------------------

// What the page calls for each of its actions: the chip's calls, each in
// the shape its chip has. Which of them the page offers is the row's
// (its erase kind, its menu).
void take_calls(CardRow &r, const char *card) {
  // Each chip entry has a plain shape and a zoned shape of a call; both are copied, and the row's
  // addressing decides which one is used. The present, change and counter tables are indexed by
  // code kind, security or erase.
  const ktic::cards::ChipCalls &c = *ktic::cards::chip_calls(card);
  constexpr int kCode = KTIC_CODE_SECURITY, kErase = KTIC_CODE_ERASE;
  r.read = c.read.plain;
  r.write = c.write.plain;
  r.zoned_read = c.read.zoned;
  r.zoned_write = c.write.zoned;
  r.erase_whole = c.erase_all;
  r.erase_run = c.erase.plain;
  r.erase_zoned = c.erase.zoned;
  // This is the single-address call used when erase is Erase::Starts, one call per changed run's
  // start.
  r.erase_start = c.single;
  SecurityOps &s = r.security;
  s.verify = c.present[kCode].plain;
  s.verify_zone = c.present[kCode].zoned;
  s.change = c.change[kCode].plain;
  s.change_zone = c.change[kCode].zoned;
  s.verify_erase = c.present[kErase].plain;
  s.verify_erase_zone = c.present[kErase].zoned;
  s.change_erase = c.change[kErase].plain;
  s.change_erase_zone = c.change[kErase].zoned;
  s.tries = c.counter[kCode].plain;
  s.tries_zone = c.counter[kCode].zoned;
  s.erase_tries = c.counter[kErase].plain;
  s.erase_tries_zone = c.counter[kErase].zoned;
  s.fuse = c.fuse;
  s.personalise = c.personalise;
  s.read_with_protection = c.read_with_protection;
  s.write_with_protection = c.write_with_protection;
  s.write_protection = c.protect;
  s.read_protection = c.read_protection;
}

// The fields not set here keep CardRow's defaults: a page length of 256, byte addressing, and no
// write-all, erase or menu.
CardRow row(Family f, int index, PageKind page, unsigned size, const char *card) {
  CardRow r;
  r.card = {f, index};
  r.page = page;
  r.size = size;
  take_calls(r, card);
  return r;
}

// Write-all is one call from address 0 over the whole card, for example 8192 bytes for the 24C64.
CardRow at24c(int index, unsigned size, const char *card) {
  CardRow r = row(Family::Atmel, index, PageKind::At24c, size, card);
  r.write_all = WriteAll::Range;
  r.write_all_length = size;
  return r;
}

// The card has 128 bytes; only the 93C46A row uses word addressing. One call erases the whole
// card.
CardRow at93c46(int index, Addressing a, const char *card) {
  CardRow r = row(Family::Atmel, index, PageKind::At93c46, 128, card);
  r.addressing = a;
  r.write_all = WriteAll::Range;
  r.write_all_length = 128;
  r.erase = Erase::Whole;
  return r;
}

// There are 2048 pages of 264 bytes (540672 bytes), so page_count() gives 2048. Write-all writes
// only the page shown.
CardRow at45d041() {
  CardRow r = row(Family::Atmel, 8, PageKind::At45d041, 2048 * 264, "45d041");
  r.page_length = 264;
  r.addressing = Addressing::Flash;
  r.write_all = WriteAll::FlashPage;
  return r;
}

// The zone tables and menus are held by pointer, so they must outlive the row; the ones passed in
// rows() are named tables kept for the whole run.
CardRow at88sc(int index, unsigned size, const ZoneTable &zones, const ZoneMap &map, const ZoneWrites &all,
               const Menu &m, const char *card) {
  CardRow r = row(Family::Atmel, index, PageKind::At88sc, size, card);
  r.addressing = Addressing::Zoned;
  r.zones = &zones;
  r.zone_map = &map;
  r.write_all = WriteAll::Zones;
  r.write_all_zones = &all;
  r.erase = Erase::ZonedRuns;
  r.menu = m;
  return r;
}

// The card has 52 bytes, shown with the bit view. The erase is one (address, length) call per
// changed run.
CardRow sle4404() {
  CardRow r = row(Family::Siemens, 0, PageKind::Sle4404, 52, "4404");
  r.bit_view = true;
  r.zones = &kZonesSle4404;
  r.erase = Erase::Runs;
  r.menu = menu(kMenuSle4404);
  return r;
}

// The SLE4406 uses the SLE4404 page with 13 bytes, and its erase passes only each changed run's
// start address.
CardRow sle4406() {
  CardRow r = row(Family::Siemens, 1, PageKind::Sle4404, 13, "4406");
  r.bit_view = true;
  r.zones = &kZonesSle4406;
  r.erase = Erase::Starts;
  r.menu = menu(kMenuSle4406);
  return r;
}

// The protected read covers addresses 0 to 1020 (1021 of the card's 1024).
CardRow sle4428(int index, const ZoneTable &zones, const Menu &m, const char *card) {
  CardRow r = row(Family::Siemens, index, PageKind::Sle4428, 1024, card);
  r.protection_flags = true;
  r.zones = &zones;
  r.menu = m;
  r.security.protected_reach = 1021;
  return r;
}

// Write-all skips the first 32 bytes: it covers 32 to 255, 224 bytes. The read protection bits
// cover the same first 32 addresses.
CardRow sle4442(int index, const Menu &m, const char *card) {
  CardRow r = row(Family::Siemens, index, PageKind::Sle4442, 256, card);
  r.protection_flags = true;
  r.zones = &kZonesSle4442;
  r.write_all = WriteAll::Range;
  r.write_all_first = 32;
  r.write_all_length = 224;
  r.menu = m;
  r.security.guarded = 32;
  return r;
}

// The lambda runs once, on the first call; later calls return the same vector.
const std::vector<CardRow> &rows() {
  static const std::vector<CardRow> kRows = [] {
    std::vector<CardRow> v;
    v.push_back(at24c(0, 128, "24c01a"));
    v.push_back(at24c(1, 256, "24c02"));
    v.push_back(at24c(2, 512, "24c04"));
    v.push_back(at24c(3, 1024, "24c08"));
    v.push_back(at24c(4, 2048, "24c16"));
    v.push_back(at24c(5, 8192, "24c64"));
    v.push_back(at93c46(6, Addressing::Bytes, "93c46"));
    v.push_back(at93c46(7, Addressing::Words, "93c46a"));
    v.push_back(at45d041());
    v.push_back(at88sc(9, 178, kZonesAt88sc102, kMapAt88sc102, kWriteAllAt88sc102, menu(kMenuAt88sc102), "102"));
    v.push_back(at88sc(10, 2007, kZonesAt88sc1604, kMapAt88sc1604, kWriteAllAt88sc1604, menu(kMenuAt88sc1604), "1604"));
    v.push_back(
        at88sc(11, 2042, kZonesAt88sc1604b, kMapAt88sc1604b, kWriteAllAt88sc1604b, menu(kMenuAt88sc1604), "1604b"));
    v.push_back(sle4404());
    v.push_back(sle4406());
    v.push_back(sle4428(2, kZonesSle4418, menu(kMenuSle4418), "4418"));
    v.push_back(sle4428(3, kZonesSle4428, menu(kMenuSle4428), "4428"));
    v.push_back(sle4442(4, menu(kMenuSle4432), "4432"));
    // Only the SLE4442 row gets the code read and its error counter, which are shown after a read.
    // The SLE4432 row, built the same way, leaves them empty.
    CardRow r4442 = sle4442(5, menu(kMenuSle4442), "4442");
    // Shown after a successful read: the code and the tries left.
    const ktic::cards::ChipCalls &c = *ktic::cards::chip_calls("4442");
    r4442.security.read_code = c.read_code[KTIC_CODE_SECURITY].plain;
    r4442.security.read_error_counter = c.counter[KTIC_CODE_SECURITY].plain;
    v.push_back(r4442);
    return v;
  }();
  return kRows;
}

}  // namespace

// This is a linear search over the rows.
const CardRow *card_row(CardSelection card) {
  for (const CardRow &r : rows())
    if (r.card == card) return &r;
  return nullptr;
}

// The count and pointer cover the whole static table.
const CardRow *card_rows(size_t *count) {
  *count = rows().size();
  return rows().data();
}

}  // namespace demo
