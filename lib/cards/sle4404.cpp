// SLE4404 (52 bytes: user code with its error counter, erase code with its
// erase counter, a flags byte, personalisation and a simulated fuse) and
// SLE4406 (13 bytes: a security code with its error counter, a
// personalisation bit and the single-address command). Every request is one
// exchange; the code and counter operations are reads and writes of their
// bytes.
#include "cards/security_common.h"
#include "cards/security_facts.h"
#include "common/errors.h"

namespace ktic {

namespace {

using cards::IdKind;

namespace s4 = facts::sle4404;
namespace s6 = facts::sle4406;

// The range check gets kSize - 1 = 51 and kSize = 52 as its limits, and the checked range goes to
// read_blocks under the SLE4404 type.
int read_4404(int icdev, int addr, int len, uint8_t *buf) {
  if (int rc = check_range(addr, len, s4::kSize - 1, s4::kSize); rc != 0) return rc;
  return read_blocks(icdev, {Cmd::Read, s4::kType}, unsigned(addr), unsigned(len), buf);
}

int write_4404(int icdev, int addr, int len, const uint8_t *data) {
  if (int rc = check_range(addr, len, s4::kSize - 1, s4::kSize); rc != 0) return rc;
  return write_blocks(icdev, {Cmd::Write, s4::kType}, unsigned(addr), unsigned(len), data);
}

int erase_4404(int icdev, int addr, int len) {
  // Only the start address is tested against 14..39: a start of 13 or 40 goes on to the range
  // check, while a start of 14 is refused with kErrAddress whatever the length.
  if (addr >= int(s4::kNoEraseFrom) && addr <= int(s4::kNoEraseTo)) return kErrAddress;
  if (int rc = check_range(addr, len, s4::kSize - 1, s4::kSize); rc != 0) return rc;
  return cards::erase_blocks(icdev, {Cmd::Erase, s4::kType}, unsigned(addr), unsigned(len));
}

// A code of n bytes at addr: erased, then written.
int replace_4404(int icdev, unsigned addr, unsigned n, const uint8_t *code) {
  // Both steps run through the range-checked operations, so both the user code at 8 and the erase
  // code at 40 pass the erase's start test.
  return cards::replace_code([&] { return erase_4404(icdev, int(addr), int(n)); },
                             [&] { return write_4404(icdev, int(addr), int(n), code); });
}

// The flags byte at address 14 goes through the plain read and write, and a bit already clear
// costs only the read.
int clear_4404_flag(int icdev, uint8_t bit) {
  return cards::clear_flag([&](uint8_t *b) { return read_4404(icdev, s4::kFlagsAddr, 1, b); },
                           [&](const uint8_t *b) { return write_4404(icdev, s4::kFlagsAddr, 1, b); }, bit);
}

int check_4404(int icdev) {
  uint8_t b[sizeof s4::kId];
  // A failed read returns its own error here, unlike check_4406, which turns it into kErrBcc.
  if (int rc = read_4404(icdev, 0, sizeof b, b); rc != 0) return rc;
  // The other series is accepted on its first two bytes, whatever the third holds, before any
  // reader or registered codes are consulted.
  if (b[0] == s4::kIdOther[0] && b[1] == s4::kIdOther[1]) return kOk;
  // In the Windows build this branch always returns, so the three-byte comparison below runs only
  // in other builds, where address 2 must also read 0xFF.
  if constexpr (kFlavour == Flavour::Windows) {
    // The Windows build looks at the first pair only.
    return cards::judge_id(IdKind::Sle4404, b, s4::kId, 2);
  }
  return cards::judge_id(IdKind::Sle4404, b, s4::kId, sizeof s4::kId);
}

int read_4406(int icdev, int addr, int len, uint8_t *buf) {
  if (int rc = check_range(addr, len, s6::kSize - 1, s6::kSize); rc != 0) return rc;
  return read_blocks(icdev, {Cmd::Read, s6::kType}, unsigned(addr), unsigned(len), buf);
}

int write_4406(int icdev, int addr, int len, const uint8_t *data) {
  if (int rc = check_range(addr, len, s6::kSize - 1, s6::kSize); rc != 0) return rc;
  return write_blocks(icdev, {Cmd::Write, s6::kType}, unsigned(addr), unsigned(len), data);
}

// Presents the code, then reads it back: the card shows its code only to a
// host that presented it.
int present_4406(int icdev, int len, const uint8_t *code) {
  if (len != int(s6::kCodeSize)) return kErrLength;
  // A rejected compare stops here with the exchange's error; otherwise the code is read back from
  // addresses 10..12.
  if (int rc = cards::send_data(icdev, Cmd::CompareSc, s6::kType, 0, code, s6::kCodeSize); rc != 0) return rc;
  uint8_t back[s6::kCodeSize];
  if (int rc = read_4406(icdev, s6::kCodeAddr, s6::kCodeSize, back); rc != 0) return rc;
  // Any byte that differs from what was presented yields kErrSend, so a wrong code fails even when
  // the compare request itself succeeded.
  for (unsigned i = 0; i < s6::kCodeSize; ++i)
    if (back[i] != code[i]) return kErrSend;
  return kOk;
}

int check_4406(int icdev) {
  uint8_t b[3];
  // A card that cannot be read is not this card.
  if (read_4406(icdev, 0, sizeof b, b) != 0) return kErrBcc;
  // A third byte of 0x22 is enough on its own, and then neither the first pair nor any registered
  // code is looked at.
  if (b[2] == s6::kIdThird) return kOk;
  // Otherwise the first two bytes must be 0x98 0x20, or a code registered on the reader object or,
  // in the Windows build, through set_idcode.
  return cards::judge_id(IdKind::Sle4406, b, s6::kIdPair, sizeof s6::kIdPair);
}

int single_4406(int icdev, int addr) {
  const bool win = kFlavour == Flavour::Windows;
  // The reach differs per build: address 12 passes on Windows and is refused elsewhere, address 0
  // the other way round, and 8 to 11 pass in both.
  const int lo = int(win ? s6::kSingleWinMin : s6::kSingleUnixMin);
  const int hi = int(win ? s6::kSingleWinMax : s6::kSingleUnixMax);
  if (addr < lo || addr > hi) return kErrAddress;
  return cards::send_data(icdev, Cmd::Sle4406Single, s6::kType, uint32_t(addr), nullptr, 0);
}

}  // namespace

}  // namespace ktic

using namespace ktic;
namespace s4 = ktic::facts::sle4404;
namespace s6 = ktic::facts::sle4406;

extern "C" {

// ---- SLE4404 ----

kt_int srd_4404(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  // Each exported function builds a CallHold first and returns its result through it; an exception
  // from any step becomes failed_call()'s return.
  ktic::CallHold call; return call(read_4404(icdev, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_4404(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_4404(icdev, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int ser_4404(int icdev, kt_int addr, kt_int len) try {
  ktic::CallHold call; return call(erase_4404(icdev, addr, len));
} catch (...) { return ktic::failed_call(); }

kt_int csc_4404(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  // The length must equal the 2-byte code, and unlike csc_4406 there is no read-back, so only the
  // exchange's result reports success.
  if (len != kt_int(s4::kCodeSize)) return call(kErrLength);
  return call(cards::send_data(icdev, Cmd::CompareSc, s4::kType, 0, code, s4::kCodeSize));
} catch (...) { return ktic::failed_call(); }
kt_int cesc_4404(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (len != kt_int(s4::kEraseCodeSize)) return call(kErrLength);
  return call(cards::send_data(icdev, Cmd::CompareEsc, s4::kType, 0, code, s4::kEraseCodeSize));
} catch (...) { return ktic::failed_call(); }

kt_int rsc_4404(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (len != kt_int(s4::kCodeSize)) return call(kErrLength);
  return call(read_4404(icdev, s4::kCodeAddr, s4::kCodeSize, buf));
} catch (...) { return ktic::failed_call(); }
kt_int wsc_4404(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (len != kt_int(s4::kCodeSize)) return call(kErrLength);
  return call(replace_4404(icdev, s4::kCodeAddr, s4::kCodeSize, code));
} catch (...) { return ktic::failed_call(); }
kt_int resc_4404(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (len != kt_int(s4::kEraseCodeSize)) return call(kErrLength);
  return call(read_4404(icdev, s4::kEraseCodeAddr, s4::kEraseCodeSize, buf));
} catch (...) { return ktic::failed_call(); }
kt_int wesc_4404(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (len != kt_int(s4::kEraseCodeSize)) return call(kErrLength);
  // This is the same erase-then-write as wsc_4404, over the four erase-code bytes at 40..43.
  return call(replace_4404(icdev, s4::kEraseCodeAddr, s4::kEraseCodeSize, code));
} catch (...) { return ktic::failed_call(); }

kt_int rsct_4404(int icdev, kt_int *count) try {
  ktic::CallHold call;
  // Only bits 4 to 7 of byte 10 count: 0xB7 masks to 0xB0, which has bits 7, 5 and 4 set, a count
  // of 3.
  return call(cards::read_count([&](uint8_t *b) { return read_4404(icdev, s4::kCounterAddr, 1, b); }, 1,
                                  s4::kCounterMask, count));
} catch (...) { return ktic::failed_call(); }
kt_int resct_4404(int icdev, kt_int *count) try {
  ktic::CallHold call;
  // The erase counter is the eight bytes at 44..51 with every bit counted, so the count runs from
  // 0 to 64 and the bytes fit read_count's 16-byte buffer.
  return call(cards::read_count(
      [&](uint8_t *b) { return read_4404(icdev, s4::kEraseCounterAddr, s4::kEraseCounterSize, b); },
      s4::kEraseCounterSize, 0xFF, count));
} catch (...) { return ktic::failed_call(); }

// PR is bit 7 (0x80) of the flags byte and RD is bit 6 (0x40).
kt_int clrpr_4404(int icdev) try {
  ktic::CallHold call; return call(clear_4404_flag(icdev, facts::kFlagPr));
} catch (...) { return ktic::failed_call(); }
kt_int clrrd_4404(int icdev) try {
  ktic::CallHold call; return call(clear_4404_flag(icdev, facts::kFlagRd));
} catch (...) { return ktic::failed_call(); }

kt_int fakefus_4404(int icdev, kt_int flag) try {
  ktic::CallHold call;
  // Any nonzero flag sends 0xFF and zero sends 0x00.
  return call(cards::fake_fuse(icdev, s4::kType, 0, flag));
} catch (...) { return ktic::failed_call(); }
kt_int psnl_4404(int icdev) try {
  ktic::CallHold call;
  return call(cards::send_data(icdev, Cmd::Personalise4404, s4::kType, 0, nullptr, 0));
} catch (...) { return ktic::failed_call(); }
kt_int chk_4404(int icdev) try {
  ktic::CallHold call; return call(check_4404(icdev));
} catch (...) { return ktic::failed_call(); }

// ---- SLE4406 ----

kt_int srd_4406(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read_4406(icdev, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_4406(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_4406(icdev, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int eswc_4406(int icdev, kt_int addr) try {
  ktic::CallHold call; return call(single_4406(icdev, addr));
} catch (...) { return ktic::failed_call(); }
kt_int csc_4406(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call; return call(present_4406(icdev, len, code));
} catch (...) { return ktic::failed_call(); }

// The code is written over as it stands: no erase step.
kt_int wsc_4406(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  // The length must be 3, and the bytes go to addresses 10..12 through the range-checked write.
  if (len != kt_int(s6::kCodeSize)) return call(kErrLength);
  return call(write_4406(icdev, s6::kCodeAddr, s6::kCodeSize, code));
} catch (...) { return ktic::failed_call(); }
kt_int rsc_4406(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (len != kt_int(s6::kCodeSize)) return call(kErrLength);
  return call(read_4406(icdev, s6::kCodeAddr, s6::kCodeSize, buf));
} catch (...) { return ktic::failed_call(); }
kt_int rsct_4406(int icdev, kt_int *count) try {
  ktic::CallHold call;
  return call(
      cards::read_count([&](uint8_t *b) { return read_4406(icdev, s6::kCounterAddr, 1, b); }, 1, 0xFF, count));
} catch (...) { return ktic::failed_call(); }
kt_int psnl_4406(int icdev) try {
  ktic::CallHold call;
  // Bit 7 of the control byte at 8 marks a card not yet personalised; an already personalised card
  // returns kOk with no write.
  return call(cards::clear_flag([&](uint8_t *b) { return read_4406(icdev, s6::kControlAddr, 1, b); },
                                  [&](const uint8_t *b) { return write_4406(icdev, s6::kControlAddr, 1, b); },
                                  0x80));
} catch (...) { return ktic::failed_call(); }
kt_int chk_4406(int icdev) try {
  ktic::CallHold call; return call(check_4406(icdev));
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
