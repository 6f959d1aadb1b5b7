// AT88SC101 cards (not in the Windows build): 172 bytes with one security
// code and its error counter, one erase code and its erase counter, a flags
// byte, personalisation and a simulated fuse. Addresses are absolute card
// addresses; transfers go in pieces of 144 bytes.
#include "cards/security_common.h"
#include "cards/security_facts.h"
#include "common/errors.h"

namespace ktic {

namespace {

using namespace facts::at88sc101;

// srd_, swr_, swrSC_ and ser_ share their range checks.
int check(int addr, int len) { return check_range(addr, len, kSize - 1, kSize); }

// Checks the absolute range first, so nothing is sent for a bad address or length; otherwise reads
// with Cmd::Read straight from the card address.
int read_101(int icdev, int addr, int len, uint8_t *buf) {
  if (int rc = check(addr, len); rc != 0) return rc;
  return read_blocks(icdev, {Cmd::Read, kType}, unsigned(addr), unsigned(len), buf);
}

// The caller picks the command: Cmd::Write for plain data and the flags byte, Cmd::WriteSc for
// swrSC_101 and code replacement. Both take the same whole-card range check, so a WriteSc write
// may name any card address.
int write_101(int icdev, Cmd cmd, int addr, int len, const uint8_t *data) {
  if (int rc = check(addr, len); rc != 0) return rc;
  return write_blocks(icdev, {cmd, kType}, unsigned(addr), unsigned(len), data);
}

// Erases through cards::erase_blocks after the same range check as reads and writes.
int erase_101(int icdev, int addr, int len) {
  if (int rc = check(addr, len); rc != 0) return rc;
  return cards::erase_blocks(icdev, {Cmd::Erase, kType}, unsigned(addr), unsigned(len));
}

// Hands cards::replace_code two steps over the same n bytes at addr: an erase, and a Cmd::WriteSc
// write of the new code. How the erase's result governs the write is up to replace_code.
int replace_101(int icdev, unsigned addr, unsigned n, const uint8_t *code) {
  return cards::replace_code([&] { return erase_101(icdev, int(addr), int(n)); },
                             [&] { return write_101(icdev, Cmd::WriteSc, int(addr), int(n), code); });
}

// The flags byte is read and rewritten as one byte at kFlagsAddr; cards::clear_flag is given the
// bit to clear between the read and the write.
int clear_101_flag(int icdev, uint8_t bit) {
  return cards::clear_flag([&](uint8_t *b) { return read_101(icdev, kFlagsAddr, 1, b); },
                           [&](const uint8_t *b) { return write_101(icdev, Cmd::Write, kFlagsAddr, 1, b); }, bit);
}

// Reads n counter bytes at addr and lets cards::read_count turn them into count, with 0xFF as its
// mask.
int count_101(int icdev, unsigned addr, unsigned n, kt_int *count) {
  return cards::read_count([&](uint8_t *b) { return read_101(icdev, int(addr), int(n), b); }, n, 0xFF, count);
}

}  // namespace

}  // namespace ktic

using namespace ktic;
using namespace ktic::facts::at88sc101;

extern "C" {

// addr is an absolute card address from 0 to kSize - 1; a range past the end fails before any
// exchange.
kt_int srd_101(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read_101(icdev, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_101(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_101(icdev, Cmd::Write, addr, len, data));
} catch (...) { return ktic::failed_call(); }
// Same range and pieces as swr_101, but sent as Cmd::WriteSc.
kt_int swrSC_101(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_101(icdev, Cmd::WriteSc, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int ser_101(int icdev, kt_int addr, kt_int len) try {
  ktic::CallHold call; return call(erase_101(icdev, addr, len));
} catch (...) { return ktic::failed_call(); }

// The length must equal kCodeSize exactly; any other value is a length error and nothing is sent.
// The code goes out with parameter 0.
kt_int csc_101(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (len != kt_int(kCodeSize)) return call(kErrLength);
  return call(cards::send_data(icdev, Cmd::CompareSc, kType, 0, code, kCodeSize));
} catch (...) { return ktic::failed_call(); }
// Same as csc_101 for the erase code, whose length must be kEraseCodeSize.
kt_int cesc_101(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (len != kt_int(kEraseCodeSize)) return call(kErrLength);
  return call(cards::send_data(icdev, Cmd::CompareEsc, kType, 0, code, kEraseCodeSize));
} catch (...) { return ktic::failed_call(); }

// len only has to match kCodeSize; the bytes always come from kCodeAddr.
kt_int rsc_101(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (len != kt_int(kCodeSize)) return call(kErrLength);
  return call(read_101(icdev, kCodeAddr, kCodeSize, buf));
} catch (...) { return ktic::failed_call(); }
// Replaces the security code by an erase and a WriteSc write at kCodeAddr, after the same
// exact-length check.
kt_int wsc_101(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (len != kt_int(kCodeSize)) return call(kErrLength);
  return call(replace_101(icdev, kCodeAddr, kCodeSize, code));
} catch (...) { return ktic::failed_call(); }
kt_int resc_101(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (len != kt_int(kEraseCodeSize)) return call(kErrLength);
  return call(read_101(icdev, kEraseCodeAddr, kEraseCodeSize, buf));
} catch (...) { return ktic::failed_call(); }
kt_int wesc_101(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (len != kt_int(kEraseCodeSize)) return call(kErrLength);
  return call(replace_101(icdev, kEraseCodeAddr, kEraseCodeSize, code));
} catch (...) { return ktic::failed_call(); }

// The error counter is one byte at kCounterAddr.
kt_int rsct_101(int icdev, kt_int *count) try {
  ktic::CallHold call; return call(count_101(icdev, kCounterAddr, 1, count));
} catch (...) { return ktic::failed_call(); }
// The erase counter spans kEraseCounterSize bytes, all passed to read_count together.
kt_int resct_101(int icdev, kt_int *count) try {
  ktic::CallHold call;
  return call(count_101(icdev, kEraseCounterAddr, kEraseCounterSize, count));
} catch (...) { return ktic::failed_call(); }

// Clears the kFlagPr bit of the flags byte by read, change and write.
kt_int clrpr_101(int icdev) try {
  ktic::CallHold call; return call(clear_101_flag(icdev, facts::kFlagPr));
} catch (...) { return ktic::failed_call(); }
kt_int clrrd_101(int icdev) try {
  ktic::CallHold call; return call(clear_101_flag(icdev, facts::kFlagRd));
} catch (...) { return ktic::failed_call(); }

// flag is passed on unchanged with parameter 0; its meaning lies in cards::fake_fuse.
kt_int fakefus_101(int icdev, kt_int flag) try {
  ktic::CallHold call; return call(cards::fake_fuse(icdev, kType, 0, flag));
} catch (...) { return ktic::failed_call(); }
// Personalisation carries no data and parameter 0.
kt_int psnl_101(int icdev) try {
  ktic::CallHold call; return call(cards::send_data(icdev, Cmd::Personalise, kType, 0, nullptr, 0));
} catch (...) { return ktic::failed_call(); }

// Reads the first sizeof kId bytes from address 0 and compares them one by one with kId. A read
// fault is returned as it is; the first byte that differs gives kErrBcc.
kt_int chk_101(int icdev) try {
  ktic::CallHold call;
  uint8_t b[sizeof kId];
  if (int rc = read_101(icdev, 0, sizeof b, b); rc != 0) return call(rc);
  for (size_t i = 0; i < sizeof kId; ++i)
    if (b[i] != kId[i]) return call(kErrBcc);
  return call(kOk);
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
