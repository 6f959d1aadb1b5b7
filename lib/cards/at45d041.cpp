// The AT45D041 flash card: 2048 pages of 264 bytes. Transfers check that a
// card answers, then move the bytes in blocks that never cross a page end
// and never exceed 144 bytes.
#include "cards/at45d041.h"

#include "common/errors.h"
#include "common/flavour.h"
#include "link/exchange.h"

namespace ktic::eeprom::at45 {

int check(long page, long offset, long len) {
  if (len < 1) return kErrLength;
  if (page < 0 || page >= long(kPages) || offset < 0 || offset >= long(kPageSize)) return kErrAddress;
  if (len > (long(kPages) - page) * long(kPageSize) - offset) return kErrLength;
  return kOk;
}

namespace {

// The status byte: the read-status frame goes out four times in a row, and
// the last reply's first data byte is the chip's status. The reader needs
// the earlier rounds to wake the chip up, so they are sent even when the
// first reply already carries a good status.
int read_status(int dev, uint8_t &status) {
  const Request req(kReadStatus, kType);
  for (int i = 0; i < kStatusReads; ++i) {
    Response r;
    if (int rc = exchange(dev, req, r); rc != 0) return rc;
    if (i + 1 == kStatusReads) return take(r, &status, 1);
  }
  return kOk;
}

// A card answers when a status read gives anything but 0x00 or 0xFF (the
// data line held down or left high); three tries.
int present(int dev) {
  for (int i = 0; i < kPresenceTries; ++i) {
    uint8_t s = 0;
    if (int rc = read_status(dev, s); rc != 0) return rc;
    if (!no_card(s)) return kOk;
  }
  return kErrBcc;
}

int read(int dev, long page, long offset, long len, uint8_t *buf) {
  if (int rc = check(page, offset, len); rc != 0) return rc;
  if (present(dev) != 0) return kErrLead;
  return read_blocks(dev, target(kRead), linear(page, offset), unsigned(len), buf);
}

int write(int dev, long page, long offset, long len, const uint8_t *data) {
  if (int rc = check(page, offset, len); rc != 0) return rc;
  if (present(dev) != 0) return kErrSend;
  return write_blocks(dev, target(kWrite), linear(page, offset), unsigned(len), data);
}

}  // namespace

}  // namespace ktic::eeprom::at45

using namespace ktic;
namespace at45 = ktic::eeprom::at45;

extern "C" {

kt_int srd_45d041(int icdev, kt_int page, kt_int offset, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  return call(at45::read(icdev, page, offset, len, buf));
} catch (...) { return ktic::failed_call(); }

kt_int swr_45d041(int icdev, kt_int page, kt_int offset, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(at45::write(icdev, page, offset, len, data));
} catch (...) { return ktic::failed_call(); }

kt_int rdstrg_45d041(int icdev, unsigned char *status) try {
  ktic::CallHold call;
  uint8_t s = 0;
  int rc = at45::read_status(icdev, s);
  if (rc == 0) *status = s;
  return call(rc);
} catch (...) { return ktic::failed_call(); }

kt_int chk_45d041(int icdev) try {
  ktic::CallHold call; return call(at45::present(icdev));
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
