// SLE4428 and SLE4418 cards: 1024 bytes, each with its own protection bit.
// The SLE4428 keeps a 2-byte security code at 1022..1023 behind an error
// counter at 1021, so its writes reach 0..1020 only.
#include "cards/security_common.h"
#include "cards/security_facts.h"
#include "common/errors.h"
#include "link/ports.h"

namespace ktic {

namespace {

using namespace facts::sle4428;
using cards::IdKind;

// One of the two chips: its card-type byte and how far its writes reach.
struct Chip {
  CardType type;
  unsigned write_end;
};
constexpr Chip k4418{kType4418, kSize};
constexpr Chip k4428{kType4428, kWriteEnd4428};

int read_mem(int icdev, const Chip &c, int addr, int len, uint8_t *buf) {
  if (int rc = check_range(addr, len, kSize - 1, kSize); rc != 0) return rc;
  return read_blocks(icdev, {Cmd::Read, c.type}, unsigned(addr), unsigned(len), buf);
}

// swr_, wrwpb_ and pwr_: the same range, one command each.
int write_mem(int icdev, const Chip &c, Cmd cmd, int addr, int len, const uint8_t *data) {
  if (int rc = check_range(addr, len, c.write_end - 1, c.write_end); rc != 0) return rc;
  return write_blocks(icdev, {cmd, c.type}, unsigned(addr), unsigned(len), data);
}

// Two bytes per address come back, data then protection, 72 addresses a
// piece, so that the buffer fills without gaps.
int read_pairs(int icdev, const Chip &c, int addr, int len, uint8_t *buf) {
  if (int rc = check_range(addr, len, c.write_end - 1, c.write_end); rc != 0) return rc;
  BlockTarget t{Cmd::ReadProtectBits, c.type};
  t.piece = kPairPiece;
  t.unit = 2;
  return read_blocks(icdev, t, unsigned(addr), unsigned(len), buf);
}

int check_id(int icdev) {
  uint8_t b[sizeof kId];
  if (int rc = read_mem(icdev, k4428, 0, sizeof kId, b); rc != 0) return rc;
  return cards::judge_id(IdKind::Sle4428, b, kId, sizeof kId);
}

}  // namespace

}  // namespace ktic

using namespace ktic;
using namespace ktic::facts::sle4428;

extern "C" {

kt_int srd_4428(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read_mem(icdev, k4428, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_4428(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_mem(icdev, k4428, Cmd::Write, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int wrwpb_4428(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_mem(icdev, k4428, Cmd::WriteProtectBit, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int pwr_4428(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_mem(icdev, k4428, Cmd::Protect, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int rdwpb_4428(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  return call(read_pairs(icdev, k4428, addr, len, buf));
} catch (...) { return ktic::failed_call(); }

kt_int srd_4418(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read_mem(icdev, k4418, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_4418(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_mem(icdev, k4418, Cmd::Write, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int wrwpb_4418(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_mem(icdev, k4418, Cmd::WriteProtectBit, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int pwr_4418(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(write_mem(icdev, k4418, Cmd::Protect, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int rdwpb_4418(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  return call(read_pairs(icdev, k4418, addr, len, buf));
} catch (...) { return ktic::failed_call(); }

kt_int csc_4428(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (len != kt_int(kCodeSize)) return call(kErrLength);
  return call(cards::send_data(icdev, Cmd::CompareSc, kType4428, 0, code, kCodeSize));
} catch (...) { return ktic::failed_call(); }

// The code is ordinary memory to the reader: a plain write at 1022.
kt_int wsc_4428(int icdev, kt_int len, const unsigned char *code) try {
  ktic::CallHold call;
  if (len != kt_int(kCodeSize)) return call(kErrLength);
  return call(cards::send_data(icdev, Cmd::Write, kType4428, kCodeAddr, code, kCodeSize));
} catch (...) { return ktic::failed_call(); }

kt_int rsc_4428(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (len != kt_int(kCodeSize)) return call(kErrLength);
  return call(read_mem(icdev, k4428, kCodeAddr, kCodeSize, buf));
} catch (...) { return ktic::failed_call(); }

kt_int rsct_4428(int icdev, kt_int *count) try {
  ktic::CallHold call;
  return call(cards::read_count(
      [&](uint8_t *b) {
        Response r;
        int rc = exchange(icdev, Request::read(Cmd::ReadErrCounter, kType4428, 0, 1), r);
        return rc != 0 ? rc : take(r, b, 1);
      },
      1, 0xFF, count));
} catch (...) { return ktic::failed_call(); }

kt_int chk_4428(int icdev) try {
  ktic::CallHold call; return call(check_id(icdev));
} catch (...) { return ktic::failed_call(); }

// The SLE4418 has no identification bytes: the test reaches no card (but
// still refuses a handle that is not open).
kt_int chk_4418(int icdev) try {
  ktic::CallHold call;
  if (int rc = check_port(icdev); rc != 0) return call(rc);
  return call(kUnix ? kOk : kErrBcc);
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
