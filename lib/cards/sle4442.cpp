// SLE4442 and SLE4432 cards: 256 bytes of main memory, a protection bit for
// each of the first 32 bytes and, on the SLE4442, a 3-byte security code
// behind an error counter. Both chips answer to the same card-type byte, and
// each SLE4432 operation is the SLE4442 operation of the same name.
#include <cstring>

#include "cards/security_common.h"
#include "cards/security_facts.h"
#include "common/errors.h"

namespace ktic {

namespace {

using namespace facts::sle4442;
using cards::IdKind;

const BlockTarget kRead{Cmd::Read, kType};
const BlockTarget kWrite{Cmd::Write, kType};

int read_main(int icdev, int addr, int len, uint8_t *buf) {
  if (int rc = check_range(addr, len, kSize - 1, kSize); rc != 0) return rc;
  return read_blocks(icdev, kRead, unsigned(addr), unsigned(len), buf);
}

int write_main(int icdev, int addr, int len, const uint8_t *data) {
  // The address test lets 256 through; the length test then refuses it.
  if (int rc = check_range(addr, len, kSize, kSize); rc != 0) return rc;
  return write_blocks(icdev, kWrite, unsigned(addr), unsigned(len), data);
}

int read_protection(int icdev, int len, uint8_t *buf) {
  if (len != int(kProtectionBytes)) return kErrLength;
  Response r;
  if (int rc = exchange(icdev, Request::read(Cmd::ReadProtection, kType, 0, kProtectionBytes), r); rc != 0) return rc;
  return take(r, buf, kProtectionBytes);
}

// Reads the 4 bytes of the security memory: the counter, then the code.
int read_security(int icdev, Cmd cmd, uint8_t *out) {
  Response r;
  if (int rc = exchange(icdev, Request::read(cmd, kType, 0, kSecurityBytes), r); rc != 0) return rc;
  return take(r, out, kSecurityBytes);
}

// Protects the bytes (the card compares data with what they hold), then
// checks that every bit now reads 0 and the bytes read as the data.
int protect(int icdev, int addr, int len, const uint8_t *data) {
  if (int rc = check_range(addr, len, kGuarded - 1, kGuarded); rc != 0) return rc;
  if (int rc = cards::send_data(icdev, Cmd::WriteProtection, kType, uint32_t(addr), data, size_t(len)); rc != 0)
    return rc;
  uint8_t bits[kProtectionBytes];
  if (read_protection(icdev, kProtectionBytes, bits) != 0) return kErrLead;
  for (int a = addr; a < addr + len; ++a)
    if (bits[prot_byte(unsigned(a))] & prot_mask(unsigned(a))) return kErrSend;
  uint8_t back[kGuarded];
  if (read_main(icdev, addr, len, back) != 0) return kErrLead;
  return std::memcmp(back, data, size_t(len)) == 0 ? kOk : kErrSend;
}

int check_id(int icdev) {
  uint8_t b[sizeof kId];
  if (int rc = read_main(icdev, kIdAddr, sizeof kId, b); rc != 0) return rc;
  return cards::judge_id(IdKind::Sle4442, b, kId, sizeof kId);
}

int code_request(int icdev, Cmd cmd, int len, const uint8_t *code) {
  if (len != int(kCodeSize)) return kErrLength;
  return cards::send_data(icdev, cmd, kType, 0, code, kCodeSize);
}

}  // namespace

}  // namespace ktic

using namespace ktic;

extern "C" {

kt_int srd_4442(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read_main(icdev, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_4442(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_main(icdev, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int prd_4442(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read_protection(icdev, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int pwr_4442(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(protect(icdev, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int chk_4442(int icdev) try {
  ktic::CallHold call; return call(check_id(icdev));
} catch (...) { return ktic::failed_call(); }

kt_int csc_4442(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  return call(code_request(icdev, Cmd::CompareSc, len, code));
} catch (...) { return ktic::failed_call(); }
kt_int wsc_4442(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  return call(code_request(icdev, Cmd::WriteSc, len, code));
} catch (...) { return ktic::failed_call(); }

kt_int rsc_4442(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (len != kt_int(facts::sle4442::kCodeSize)) return call(kErrLength);
  uint8_t sec[facts::sle4442::kSecurityBytes];
  int rc = read_security(icdev, Cmd::ReadSecurity, sec);
  if (rc == 0) std::memcpy(buf, sec + 1, facts::sle4442::kCodeSize);
  return call(rc);
} catch (...) { return ktic::failed_call(); }

kt_int rsct_4442(int icdev, kt_int *count) try {
  ktic::CallHold call;
  return call(cards::read_count([&](uint8_t *b) { return read_security(icdev, Cmd::ReadErrCounter, b); }, 1, 0xFF, count));
} catch (...) { return ktic::failed_call(); }

kt_int srd_4432(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return srd_4442(icdev, addr, len, buf);
} catch (...) { return ktic::failed_call(); }
kt_int swr_4432(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return swr_4442(icdev, addr, len, data);
} catch (...) { return ktic::failed_call(); }
kt_int prd_4432(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return prd_4442(icdev, len, buf);
} catch (...) { return ktic::failed_call(); }
kt_int pwr_4432(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return pwr_4442(icdev, addr, len, data);
} catch (...) { return ktic::failed_call(); }
kt_int chk_4432(int icdev) try {
  ktic::CallHold call; return chk_4442(icdev);
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
