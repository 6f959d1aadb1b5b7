// The Windows build's page transfers of the AT45D041: no presence check,
// blocks that run to the end of the page, and every exchange tried up to
// four times. A block is also never longer than one frame carries (250 data
// bytes in a request, 255 in a reply), so that the reply of a whole page
// cannot overrun a receive buffer.
#include "cards/at45d041.h"

#include "common/errors.h"
#include "common/flavour.h"
#include "link/exchange.h"

namespace ktic::eeprom::at45 {

namespace {

constexpr int kAttempts = 4;
constexpr unsigned kWritePiece = kMaxRequestData;
constexpr unsigned kReadPiece = kMaxResponseData;
static_assert(kWritePiece < kPageSize && kReadPiece < kPageSize, "a page takes two blocks at most");

// One exchange with its attempts: a failed send or receive, or a non-zero
// status, is tried again; after the last attempt its code is the result.
int attempts(int dev, const Request &req, Response &r) {
  int rc = 0;
  for (int i = 0; i < kAttempts; ++i)
    if ((rc = exchange(dev, req, r)) == 0) break;
  return rc;
}

// Each block's request goes out twice, each time with its own attempts; the
// data of the first reply are the result. The second reply is not compared
// with the first: the first is returned whatever the second says.
int read(int dev, long page, long offset, long len, uint8_t *buf) {
  if (int rc = check(page, offset, len); rc != 0) return rc;
  return for_each_block(target(kRead, kReadPiece), linear(page, offset), unsigned(len), [&](const Block &b) {
    const Request req = Request::read(kRead, kType, b.param, b.count);
    Response first, again;
    if (int rc = attempts(dev, req, first); rc != 0) return rc;
    if (int rc = attempts(dev, req, again); rc != 0) return rc;
    return take(first, buf + b.offset, b.count);
  });
}

int write(int dev, long page, long offset, long len, const uint8_t *data) {
  if (int rc = check(page, offset, len); rc != 0) return rc;
  return for_each_block(target(kWrite, kWritePiece), linear(page, offset), unsigned(len), [&](const Block &b) {
    Request req(kWrite, kType, b.param);
    req.add(data + b.offset, b.count);
    Response r;
    return attempts(dev, req, r);
  });
}

}  // namespace

}  // namespace ktic::eeprom::at45

using namespace ktic;
namespace at45 = ktic::eeprom::at45;

extern "C" {

kt_int write_45(int icdev, kt_int page, kt_int offset, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(at45::write(icdev, page, offset, len, data));
} catch (...) { return ktic::failed_call(); }

kt_int read_45(int icdev, kt_int page, kt_int offset, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  return call(at45::read(icdev, page, offset, len, buf));
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
