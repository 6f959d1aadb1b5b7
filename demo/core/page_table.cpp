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

constexpr MenuItem kMenuSle4406[] = {
    {kTop, T::MenuVerifyUser, Cm::VerifyCode, -1, 6},
    {kTop, T::MenuChangeUser, Cm::ChangeCode, -1, 6},
    {kTop, T::MenuPersonalise, Cm::Personalise, -1, 0},
    {kTop, T::MenuHelp, Cm::Help, -1, 0},
};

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
constexpr MenuItem kMenuSle4418[] = {
    SLE4428_PROTECTION,
    {kTop, T::MenuHelp, Cm::Help, -1, 0},
};
#undef SLE4428_PROTECTION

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

template <size_t n>
constexpr Menu menu(const MenuItem (&items)[n]) {
  return {items, n};
}

#define OP(f) \
  { #f, f }

// ---- rows -------------------------------------------------------------------

CardRow row(Family f, int index, PageKind page, unsigned size) {
  CardRow r;
  r.card = {f, index};
  r.page = page;
  r.size = size;
  return r;
}

CardRow at24c(int index, unsigned size, Op<ReadFn> rd, Op<WriteFn> wr) {
  CardRow r = row(Family::Atmel, index, PageKind::At24c, size);
  r.read = rd;
  r.write = wr;
  r.write_all = WriteAll::Range;
  r.write_all_length = size;
  return r;
}

CardRow at93c46(int index, Addressing a, Op<ReadFn> rd, Op<WriteFn> wr, Op<DeviceFn> erase) {
  CardRow r = row(Family::Atmel, index, PageKind::At93c46, 128);
  r.addressing = a;
  r.read = rd;
  r.write = wr;
  r.write_all = WriteAll::Range;
  r.write_all_length = 128;
  r.erase = Erase::Whole;
  r.erase_whole = erase;
  return r;
}

CardRow at45d041() {
  CardRow r = row(Family::Atmel, 8, PageKind::At45d041, 2048 * 264);
  r.page_length = 264;
  r.addressing = Addressing::Flash;
  r.zoned_read = OP(srd_45d041);
  r.zoned_write = OP(swr_45d041);
  r.write_all = WriteAll::FlashPage;
  return r;
}

CardRow at88sc(int index, unsigned size, const ZoneTable &zones, const ZoneMap &map, const ZoneWrites &all) {
  CardRow r = row(Family::Atmel, index, PageKind::At88sc, size);
  r.addressing = Addressing::Zoned;
  r.zones = &zones;
  r.zone_map = &map;
  r.write_all = WriteAll::Zones;
  r.write_all_zones = &all;
  r.erase = Erase::ZonedRuns;
  return r;
}

CardRow at88sc102() {
  CardRow r = at88sc(9, 178, kZonesAt88sc102, kMapAt88sc102, kWriteAllAt88sc102);
  r.zoned_read = OP(srd_102);
  r.zoned_write = OP(swr_102);
  r.erase_zoned = OP(ser_102);
  r.menu = menu(kMenuAt88sc102);
  SecurityOps &s = r.security;
  s.verify = OP(csc_102);
  s.tries = OP(rsct_102);
  s.change = OP(wsc_102);
  s.verify_erase_zone = OP(cesc_102);
  s.erase_tries_zone = OP(resct_102);
  s.change_erase_zone = OP(wesc_102);
  s.fuse = OP(fakefus_102);
  s.personalise = OP(psnl_102);
  return r;
}

#define AT88SC1604_ROW(index, size, zones, map, all, sfx)                 \
  [] {                                                                   \
    CardRow r = at88sc(index, size, zones, map, all);                    \
    r.zoned_read = OP(srd_##sfx);                                        \
    r.zoned_write = OP(swr_##sfx);                                       \
    r.erase_zoned = OP(ser_##sfx);                                       \
    r.menu = menu(kMenuAt88sc1604);                                      \
    SecurityOps &s = r.security;                                         \
    s.verify_zone = OP(csc_##sfx);                                       \
    s.tries_zone = OP(rsct_##sfx);                                       \
    s.change_zone = OP(wsc_##sfx);                                       \
    s.verify_erase_zone = OP(cesc_##sfx);                                \
    s.erase_tries_zone = OP(resct_##sfx);                                \
    s.change_erase_zone = OP(wesc_##sfx);                                \
    s.fuse = OP(fakefus_##sfx);                                          \
    s.personalise = OP(psnl_##sfx);                                      \
    return r;                                                            \
  }()

CardRow sle4404() {
  CardRow r = row(Family::Siemens, 0, PageKind::Sle4404, 52);
  r.bit_view = true;
  r.zones = &kZonesSle4404;
  r.read = OP(srd_4404);
  r.write = OP(swr_4404);
  r.erase = Erase::Runs;
  r.erase_run = OP(ser_4404);
  r.menu = menu(kMenuSle4404);
  SecurityOps &s = r.security;
  s.verify = OP(csc_4404);
  s.tries = OP(rsct_4404);
  s.change = OP(wsc_4404);
  s.verify_erase = OP(cesc_4404);
  s.erase_tries = OP(resct_4404);
  s.change_erase = OP(wesc_4404);
  s.fuse = OP(fakefus_4404);
  s.personalise = OP(psnl_4404);
  return r;
}

CardRow sle4406() {
  CardRow r = row(Family::Siemens, 1, PageKind::Sle4404, 13);
  r.bit_view = true;
  r.zones = &kZonesSle4406;
  r.read = OP(srd_4406);
  r.write = OP(swr_4406);
  r.erase = Erase::Starts;
  r.erase_start = OP(eswc_4406);
  r.menu = menu(kMenuSle4406);
  r.security.verify = OP(csc_4406);
  r.security.tries = OP(rsct_4406);
  r.security.change = OP(wsc_4406);
  r.security.personalise = OP(psnl_4406);
  return r;
}

CardRow sle4428(int index, const ZoneTable &zones, const Menu &m, Op<ReadFn> rd, Op<WriteFn> wr,
                Op<ReadFn> rdwpb, Op<WriteFn> wrwpb, Op<WriteFn> pwr) {
  CardRow r = row(Family::Siemens, index, PageKind::Sle4428, 1024);
  r.protection_flags = true;
  r.zones = &zones;
  r.read = rd;
  r.write = wr;
  r.menu = m;
  r.security.read_with_protection = rdwpb;
  r.security.protected_reach = 1021;
  r.security.write_with_protection = wrwpb;
  r.security.write_protection = pwr;
  return r;
}

CardRow sle4442(int index, const Menu &m, Op<ReadFn> rd, Op<WriteFn> wr, Op<FetchFn> prd, Op<WriteFn> pwr) {
  CardRow r = row(Family::Siemens, index, PageKind::Sle4442, 256);
  r.protection_flags = true;
  r.zones = &kZonesSle4442;
  r.read = rd;
  r.write = wr;
  r.write_all = WriteAll::Range;
  r.write_all_first = 32;
  r.write_all_length = 224;
  r.menu = m;
  r.security.read_protection = prd;
  r.security.guarded = 32;
  r.security.write_protection = pwr;
  return r;
}

const std::vector<CardRow> &rows() {
  static const std::vector<CardRow> kRows = [] {
    std::vector<CardRow> v;
    v.push_back(at24c(0, 128, OP(srd_24c01a), OP(swr_24c01a)));
    v.push_back(at24c(1, 256, OP(srd_24c02), OP(swr_24c02)));
    v.push_back(at24c(2, 512, OP(srd_24c04), OP(swr_24c04)));
    v.push_back(at24c(3, 1024, OP(srd_24c08), OP(swr_24c08)));
    v.push_back(at24c(4, 2048, OP(srd_24c16), OP(swr_24c16)));
    v.push_back(at24c(5, 8192, OP(srd_24c64), OP(swr_24c64)));
    v.push_back(at93c46(6, Addressing::Bytes, OP(srd_93c46), OP(swr_93c46), OP(eral_93c46)));
    v.push_back(at93c46(7, Addressing::Words, OP(srd_93c46a), OP(swr_93c46a), OP(eral_93c46a)));
    v.push_back(at45d041());
    v.push_back(at88sc102());
    v.push_back(AT88SC1604_ROW(10, 2007, kZonesAt88sc1604, kMapAt88sc1604, kWriteAllAt88sc1604, 1604));
    v.push_back(AT88SC1604_ROW(11, 2042, kZonesAt88sc1604b, kMapAt88sc1604b, kWriteAllAt88sc1604b, 1604b));
    v.push_back(sle4404());
    v.push_back(sle4406());
    v.push_back(sle4428(2, kZonesSle4418, menu(kMenuSle4418), OP(srd_4418), OP(swr_4418), OP(rdwpb_4418),
                        OP(wrwpb_4418), OP(pwr_4418)));
    CardRow r4428 = sle4428(3, kZonesSle4428, menu(kMenuSle4428), OP(srd_4428), OP(swr_4428), OP(rdwpb_4428),
                            OP(wrwpb_4428), OP(pwr_4428));
    r4428.security.verify = OP(csc_4428);
    r4428.security.tries = OP(rsct_4428);
    r4428.security.change = OP(wsc_4428);
    v.push_back(r4428);
    v.push_back(sle4442(4, menu(kMenuSle4432), OP(srd_4432), OP(swr_4432), OP(prd_4432), OP(pwr_4432)));
    CardRow r4442 = sle4442(5, menu(kMenuSle4442), OP(srd_4442), OP(swr_4442), OP(prd_4442), OP(pwr_4442));
    r4442.security.verify = OP(csc_4442);
    r4442.security.tries = OP(rsct_4442);
    r4442.security.change = OP(wsc_4442);
    r4442.security.read_code = OP(rsc_4442);
    r4442.security.read_error_counter = OP(rsct_4442);
    v.push_back(r4442);
    return v;
  }();
  return kRows;
}

}  // namespace

const CardRow *card_row(CardSelection card) {
  for (const CardRow &r : rows())
    if (r.card == card) return &r;
  return nullptr;
}

const CardRow *card_rows(size_t *count) {
  *count = rows().size();
  return rows().data();
}

}  // namespace demo
