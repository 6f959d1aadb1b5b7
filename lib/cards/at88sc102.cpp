// AT88SC102 cards: 178 bytes in three zones (configuration, application
// zones 1 and 2), a security code with its error counter, an erase code per
// application zone, the erase counter of zone 2, a flags byte per
// application zone, personalisation and a simulated fuse. The caller names
// a zone and an address inside it; requests carry the zone byte and the
// absolute card address.
#include "cards/security_common.h"
#include "cards/security_facts.h"
#include "common/errors.h"

namespace ktic {

namespace {

using namespace facts::at88sc102;
using cards::IdKind;

// Zone 0 is configuration, 1 and 2 the application zones; anything else is rejected before a
// request is built.
bool known_zone(int zone) { return zone >= 0 && zone <= 2; }

// The zone number sits from bit 16 up in the request parameter, e.g. zone 2 gives 0x20000, leaving
// the low bits free for an address (see cesc_102).
uint32_t zone_param(int zone) { return uint32_t(zone) << 16; }

// Reads and erases may run on past their zone to the end of the card; an
// unknown zone is an address error for a read and a length error for an
// erase.
int check_span(int zone, int addr, int len, int bad_zone) {
  // The length is tested before the zone, so len 0 with an unknown zone reports a length error.
  if (len < 1) return kErrLength;
  // The caller picks the code for an unknown zone: read_102 passes kErrAddress, erase_102
  // kErrLength.
  if (!known_zone(zone)) return bad_zone;
  const Zone &z = kZones[zone];
  // The bounds come from the zone's row, whose read limits let a span continue past the zone
  // toward the card's end.
  return check_range(addr, len, z.read_max, z.read_limit);
}

// Writes stay inside their zone.
int check_write(int zone, int addr, int len) {
  if (len < 1) return kErrLength;
  // Unlike reads, an unknown zone in a write is always a length error.
  if (!known_zone(zone)) return kErrLength;
  const Zone &z = kZones[zone];
  // The zone's write bounds, not its read bounds, keep a write inside the zone.
  return check_range(addr, len, z.write_max, z.write_limit);
}

// addr is relative to the zone; abs_addr turns it into the card address the blocks are counted
// from, while the parameter still carries the zone.
int read_102(int icdev, int zone, int addr, int len, uint8_t *buf) {
  if (int rc = check_span(zone, addr, len, kErrAddress); rc != 0) return rc;
  return read_blocks(icdev, {Cmd::Read, kType, zone_param(zone)}, abs_addr(unsigned(zone), unsigned(addr)), unsigned(len), buf);
}

// An unknown zone here is a length error, as check_span is given kErrLength.
int erase_102(int icdev, int zone, int addr, int len) {
  if (int rc = check_span(zone, addr, len, kErrLength); rc != 0) return rc;
  return cards::erase_blocks(icdev, {Cmd::Erase, kType, zone_param(zone)}, abs_addr(unsigned(zone), unsigned(addr)),
                             unsigned(len));
}

// cmd is Cmd::Write for data and flags, Cmd::WriteSc for swrSC_102 and code replacement.
int write_102(int icdev, Cmd cmd, int zone, int addr, int len, const uint8_t *data) {
  if (int rc = check_write(zone, addr, len); rc != 0) return rc;
  return write_blocks(icdev, {cmd, kType, zone_param(zone)}, abs_addr(unsigned(zone), unsigned(addr)), unsigned(len), data);
}

// The erase code of zone 1 (6 bytes) or 2 (4 bytes).
int check_erase_code(int zone, int len) {
  // Order matters for the code returned: a length below 1 first, then a zone other than 1 or 2
  // (address error), then the exact size of that zone's code. Zone 1 with len 4 gives kErrLength.
  if (len < 1) return kErrLength;
  if (zone != 1 && zone != 2) return kErrAddress;
  return len == int(kEraseCodeSize[zone]) ? kOk : kErrLength;
}

// Zone 0 with kCodeAddr replaces the security code; zones 1 and 2 with kEraseCodeOffset replace an
// erase code.
int replace_102(int icdev, int zone, unsigned addr, unsigned n, const uint8_t *code) {
  return cards::replace_code([&] { return erase_102(icdev, zone, int(addr), int(n)); },
                             [&] { return write_102(icdev, Cmd::WriteSc, zone, int(addr), int(n), code); });
}

int clear_102_flag(int icdev, int zone, uint8_t bit) {
  // Only the application zones have a flags byte, found at address 0 of the zone.
  if (zone != 1 && zone != 2) return kErrAddress;
  return cards::clear_flag([&](uint8_t *b) { return read_102(icdev, zone, 0, 1, b); },
                           [&](const uint8_t *b) { return write_102(icdev, Cmd::Write, zone, 0, 1, b); }, bit);
}

// Reads the identification bytes from the start of zone 0.
int check_id(int icdev) {
  uint8_t b[sizeof kId];
  if (int rc = read_102(icdev, 0, 0, sizeof b, b); rc != 0) return rc;
  // The Windows build accepts a card whose first two bytes match kIdWin before the general
  // judgement is made.
  if constexpr (kFlavour == Flavour::Windows) {
    if (b[0] == kIdWin[0] && b[1] == kIdWin[1]) return kOk;
  }
  // Otherwise cards::judge_id decides, told that the card is an AT88SC102.
  return cards::judge_id(IdKind::At88sc102, b, kId, sizeof kId);
}

}  // namespace

}  // namespace ktic

using namespace ktic;
using namespace ktic::facts::at88sc102;

extern "C" {

// zone is checked before addr and len are measured against it; a read may run on past the zone.
kt_int srd_102(int icdev, kt_int zone, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  return call(read_102(icdev, zone, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int ser_102(int icdev, kt_int zone, kt_int addr, kt_int len) try {
  ktic::CallHold call; return call(erase_102(icdev, zone, addr, len));
} catch (...) { return ktic::failed_call(); }
kt_int swr_102(int icdev, kt_int zone, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_102(icdev, Cmd::Write, zone, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int swrSC_102(int icdev, kt_int zone, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_102(icdev, Cmd::WriteSc, zone, addr, len, data));
} catch (...) { return ktic::failed_call(); }

// The security code is sent with kCodeAddr as its parameter, and its length must be exactly
// kCodeSize.
kt_int csc_102(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (len != kt_int(kCodeSize)) return call(kErrLength);
  return call(cards::send_data(icdev, Cmd::CompareSc, kType, kCodeAddr, code, kCodeSize));
} catch (...) { return ktic::failed_call(); }
kt_int cesc_102(int icdev, kt_int zone, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (int rc = check_erase_code(zone, len); rc != 0) return call(rc);
  // The parameter joins the zone (bits 16 and up) with the absolute address of that zone's erase
  // code in the low bits.
  const uint32_t param = zone_param(zone) | abs_addr(unsigned(zone), kEraseCodeOffset);
  // len is already proven equal to this zone's erase code size.
  return call(cards::send_data(icdev, Cmd::CompareEsc, kType, param, code, size_t(len)));
} catch (...) { return ktic::failed_call(); }

kt_int rsc_102(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (len != kt_int(kCodeSize)) return call(kErrLength);
  return call(read_102(icdev, 0, kCodeAddr, kCodeSize, buf));
} catch (...) { return ktic::failed_call(); }
kt_int wsc_102(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (len != kt_int(kCodeSize)) return call(kErrLength);
  return call(replace_102(icdev, 0, kCodeAddr, kCodeSize, code));
} catch (...) { return ktic::failed_call(); }
// The erase code lies at kEraseCodeOffset inside the named zone, and its length was checked
// against that zone.
kt_int resc_102(int icdev, kt_int zone, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (int rc = check_erase_code(zone, len); rc != 0) return call(rc);
  return call(read_102(icdev, zone, kEraseCodeOffset, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int wesc_102(int icdev, kt_int zone, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (int rc = check_erase_code(zone, len); rc != 0) return call(rc);
  return call(replace_102(icdev, zone, kEraseCodeOffset, unsigned(len), code));
} catch (...) { return ktic::failed_call(); }

// The security code's error counter is one byte of zone 0, masked with kCounterMask.
kt_int rsct_102(int icdev, kt_int *count) try {
  ktic::CallHold call;
  return call(cards::read_count([&](uint8_t *b) { return read_102(icdev, 0, kCounterAddr, 1, b); }, 1,
                                  kCounterMask, count));
} catch (...) { return ktic::failed_call(); }
kt_int resct_102(int icdev, kt_int zone, kt_int *count) try {
  ktic::CallHold call;
  // Only zone 2 has an erase counter; any other zone is an address error.
  if (zone != 2) return call(kErrAddress);
  return call(cards::read_count(
      [&](uint8_t *b) { return read_102(icdev, 2, kEraseCounterOffset, kEraseCounterSize, b); }, kEraseCounterSize,
      0xFF, count));
} catch (...) { return ktic::failed_call(); }

// The zone is checked in clear_102_flag: only 1 or 2.
kt_int clrpr_102(int icdev, kt_int zone) try {
  ktic::CallHold call; return call(clear_102_flag(icdev, zone, facts::kFlagPr));
} catch (...) { return ktic::failed_call(); }
kt_int clrrd_102(int icdev, kt_int zone) try {
  ktic::CallHold call; return call(clear_102_flag(icdev, zone, facts::kFlagRd));
} catch (...) { return ktic::failed_call(); }

kt_int fakefus_102(int icdev, kt_int flag) try {
  ktic::CallHold call; return call(cards::fake_fuse(icdev, kType, 0, flag));
} catch (...) { return ktic::failed_call(); }
// Personalisation carries no data, only kPersonaliseAddr as its parameter.
kt_int psnl_102(int icdev) try {
  ktic::CallHold call;
  return call(cards::send_data(icdev, Cmd::Personalise, kType, kPersonaliseAddr, nullptr, 0));
} catch (...) { return ktic::failed_call(); }
// The Windows build may accept the card on two bytes alone (see check_id).
kt_int chk_102(int icdev) try {
  ktic::CallHold call; return call(check_id(icdev));
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
