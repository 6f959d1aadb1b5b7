// AT88SC1604 and AT88SC1604B cards: a configuration area and four user
// zones in one linear byte space, each zone with a security code and an
// erase code and their counters, a flags byte per zone, personalisation and
// a simulated fuse. The caller names an area (0..4) and an address inside
// it; requests carry the chip's variant byte, that area number and the
// absolute card address. The two chips differ only by their tables.
#include "cards/security_common.h"
#include "cards/security_facts.h"

namespace ktic {

namespace {

using facts::Pos;
using facts::at88sc1604::Chip;
using facts::at88sc1604::k1604;
using facts::at88sc1604::k1604b;
using facts::at88sc1604::kCodeSize;
using facts::at88sc1604::kType;
using cards::IdKind;

enum class Op { Read, Write, WriteSc, Erase };

uint32_t param_of(const Chip &c, int area) { return uint32_t(c.variant) << 24 | uint32_t(area) << 16; }

// Highest start address and length limit of an operation in an area. A
// read may run on to the end of the linear space; the others stay inside
// their area, and swr_ short of its code bytes.
void limits(const Chip &c, Op op, int area, unsigned &max, unsigned &limit) {
  const facts::at88sc1604::Area &a = c.areas[area];
  switch (op) {
    case Op::Read:
      max = a.size - 1;
      limit = c.space - a.offset;
      break;
    case Op::Write:
      max = area == 4 && kFlavour == Flavour::Windows ? c.write_max4_win : a.write_max;
      limit = max + 1;
      break;
    case Op::WriteSc:
    case Op::Erase:
      max = a.size - 1;
      limit = a.size;
      break;
  }
}

// The memory operations: srd_ reads into buf, swr_ and swrSC_ write data,
// ser_ erases.
int memory(int icdev, const Chip &c, Op op, int area, int addr, int len, uint8_t *buf, const uint8_t *data) {
  if (len < 1) return kErrLength;
  if (area < 0 || area > 4) return kErrLength;
  unsigned max = 0, limit = 0;
  limits(c, op, area, max, limit);
  if (int rc = check_range(addr, len, max, limit); rc != 0) return rc;
  const unsigned start = c.areas[area].offset + unsigned(addr);
  switch (op) {
    case Op::Read:
      return read_blocks(icdev, {Cmd::Read, kType, param_of(c, area)}, start, unsigned(len), buf);
    case Op::Write:
      return write_blocks(icdev, {Cmd::Write, kType, param_of(c, area), FirstWait::Long}, start, unsigned(len), data);
    case Op::WriteSc:
      return write_blocks(icdev, {Cmd::WriteSc, kType, param_of(c, area)}, start, unsigned(len), data);
    case Op::Erase:
      return cards::erase_blocks(icdev, {Cmd::Erase, kType, param_of(c, area), FirstWait::Long}, start, unsigned(len));
  }
  return kErrLength;
}

int read_at(int icdev, const Chip &c, const Pos &p, unsigned n, uint8_t *buf) {
  return memory(icdev, c, Op::Read, p.area, int(p.addr), int(n), buf, nullptr);
}

bool user_zone(int zone) { return zone >= 1 && zone <= 4; }
bool any_zone(int zone) { return zone >= 0 && zone <= 4; }

// The security code of zone 0..4 (codes) or the erase code of zone 1..4.
int find_code(const Chip &c, bool erase, int zone, int len, Pos &p) {
  if (len != int(kCodeSize)) return kErrLength;
  if (erase ? !user_zone(zone) : !any_zone(zone)) return kErrAddress;
  p = erase ? c.erase[zone] : c.code[zone];
  return kOk;
}

int present(int icdev, const Chip &c, bool erase, int zone, int len, const uint8_t *code) {
  Pos p{};
  if (int rc = find_code(c, erase, zone, len, p); rc != 0) return rc;
  // The area byte names the zone: itself for a security code, zone - 1 for
  // an erase code.
  const uint32_t param = param_of(c, erase ? zone - 1 : zone) | p.abs;
  return cards::send_data(icdev, erase ? Cmd::CompareEsc : Cmd::CompareSc, kType, param, code, kCodeSize);
}

int read_code(int icdev, const Chip &c, bool erase, int zone, int len, uint8_t *buf) {
  Pos p{};
  if (int rc = find_code(c, erase, zone, len, p); rc != 0) return rc;
  return read_at(icdev, c, p, kCodeSize, buf);
}

int write_code(int icdev, const Chip &c, bool erase, int zone, int len, const uint8_t *code) {
  Pos p{};
  if (int rc = find_code(c, erase, zone, len, p); rc != 0) return rc;
  return cards::replace_code(
      [&] { return memory(icdev, c, Op::Erase, p.area, int(p.addr), kCodeSize, nullptr, nullptr); },
      [&] { return memory(icdev, c, Op::WriteSc, p.area, int(p.addr), kCodeSize, nullptr, code); });
}

// The error counter of a security code, or the erase counter of a zone.
int read_counter(int icdev, const Chip &c, bool erase, int zone, kt_int *count) {
  const bool known = erase ? user_zone(zone) : any_zone(zone) && c.code_counter[zone].exists();
  if (!known) return kErrAddress;
  const Pos &p = erase ? c.erase_counter[zone] : c.code_counter[zone];
  return cards::read_count([&](uint8_t *b) { return read_at(icdev, c, p, 1, b); }, 1, 0xFF, count);
}

int clear_zone_flag(int icdev, const Chip &c, int zone, uint8_t bit) {
  if (!user_zone(zone)) return kErrAddress;
  return cards::clear_flag([&](uint8_t *b) { return memory(icdev, c, Op::Read, zone, 0, 1, b, nullptr); },
                           [&](const uint8_t *b) { return memory(icdev, c, Op::Write, zone, 0, 1, nullptr, b); },
                           bit);
}

int personalise(int icdev, const Chip &c) {
  return cards::send_data(icdev, Cmd::Personalise, kType, param_of(c, 0) | c.personalise, nullptr, 0);
}

int check_id(int icdev, const Chip &c, IdKind kind) {
  uint8_t b[sizeof c.id];
  if (int rc = memory(icdev, c, Op::Read, 0, 0, sizeof b, b, nullptr); rc != 0) return rc;
  return cards::judge_id(kind, b, c.id, sizeof c.id);
}

}  // namespace

}  // namespace ktic

using namespace ktic;

// Each exported operation is one of the shared ones on its chip's table.
#define KTIC_1604_OPS(sfx, chip, kind) \
  kt_int srd_##sfx(int icdev, kt_int zone, kt_int addr, kt_int len, unsigned char *buf) try { \
    CallHold call; return call(memory(icdev, chip, Op::Read, zone, addr, len, buf, nullptr)); \
  } catch (...) { return failed_call(); } \
  kt_int swr_##sfx(int icdev, kt_int zone, kt_int addr, kt_int len, const unsigned char *data) try { \
    CallHold call; return call(memory(icdev, chip, Op::Write, zone, addr, len, nullptr, data)); \
  } catch (...) { return failed_call(); } \
  kt_int swrSC_##sfx(int icdev, kt_int zone, kt_int addr, kt_int len, const unsigned char *data) try { \
    CallHold call; return call(memory(icdev, chip, Op::WriteSc, zone, addr, len, nullptr, data)); \
  } catch (...) { return failed_call(); } \
  kt_int ser_##sfx(int icdev, kt_int zone, kt_int addr, kt_int len) try { \
    CallHold call; return call(memory(icdev, chip, Op::Erase, zone, addr, len, nullptr, nullptr)); \
  } catch (...) { return failed_call(); } \
  kt_int csc_##sfx(int icdev, kt_int zone, kt_int len, const unsigned char *code) try { \
    CallHold call; return call(present(icdev, chip, false, zone, len, code)); \
  } catch (...) { return failed_call(); } \
  kt_int cesc_##sfx(int icdev, kt_int zone, kt_int len, const unsigned char *code) try { \
    CallHold call; return call(present(icdev, chip, true, zone, len, code)); \
  } catch (...) { return failed_call(); } \
  kt_int rsc_##sfx(int icdev, kt_int zone, kt_int len, unsigned char *buf) try { \
    CallHold call; return call(read_code(icdev, chip, false, zone, len, buf)); \
  } catch (...) { return failed_call(); } \
  kt_int wsc_##sfx(int icdev, kt_int zone, kt_int len, const unsigned char *code) try { \
    CallHold call; return call(write_code(icdev, chip, false, zone, len, code)); \
  } catch (...) { return failed_call(); } \
  kt_int resc_##sfx(int icdev, kt_int zone, kt_int len, unsigned char *buf) try { \
    CallHold call; return call(read_code(icdev, chip, true, zone, len, buf)); \
  } catch (...) { return failed_call(); } \
  kt_int wesc_##sfx(int icdev, kt_int zone, kt_int len, const unsigned char *code) try { \
    CallHold call; return call(write_code(icdev, chip, true, zone, len, code)); \
  } catch (...) { return failed_call(); } \
  kt_int rsct_##sfx(int icdev, kt_int zone, kt_int *count) try { \
    CallHold call; return call(read_counter(icdev, chip, false, zone, count)); \
  } catch (...) { return failed_call(); } \
  kt_int resct_##sfx(int icdev, kt_int zone, kt_int *count) try { \
    CallHold call; return call(read_counter(icdev, chip, true, zone, count)); \
  } catch (...) { return failed_call(); } \
  kt_int clrpr_##sfx(int icdev, kt_int zone) try { CallHold call; return call(clear_zone_flag(icdev, chip, zone, facts::kFlagPr)); } catch (...) { return failed_call(); } \
  kt_int clrrd_##sfx(int icdev, kt_int zone) try { CallHold call; return call(clear_zone_flag(icdev, chip, zone, facts::kFlagRd)); } catch (...) { return failed_call(); } \
  kt_int fakefus_##sfx(int icdev, kt_int flag) try { \
    CallHold call; return call(cards::fake_fuse(icdev, kType, param_of(chip, 0), flag)); \
  } catch (...) { return failed_call(); } \
  kt_int psnl_##sfx(int icdev) try { CallHold call; return call(personalise(icdev, chip)); } catch (...) { return failed_call(); } \
  kt_int chk_##sfx(int icdev) try { CallHold call; return call(check_id(icdev, chip, kind)); } catch (...) { return failed_call(); }

extern "C" {

KTIC_1604_OPS(1604, k1604, IdKind::At88sc1604)
KTIC_1604_OPS(1604b, k1604b, IdKind::At88sc1604b)

}  // extern "C"
