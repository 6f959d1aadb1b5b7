#include "link/blocks.h"

#include "common/errors.h"
#include "link/exchange.h"

namespace ktic {

int read_blocks(int icdev, const BlockTarget &t, unsigned addr, unsigned len, uint8_t *out) {
  return for_each_block(t, addr, len, [&](const Block &b) {
    Response r;
    int rc = exchange(icdev, Request::read(t.cmd, t.type, b.param, b.count), r, t.wait);
    return rc != 0 ? rc : take(r, out + size_t(b.offset) * t.unit, size_t(b.count) * t.unit);
  });
}

int write_blocks(int icdev, const BlockTarget &t, unsigned addr, unsigned len, const uint8_t *data) {
  return for_each_block(t, addr, len, [&](const Block &b) {
    Request req(t.cmd, t.type, b.param);
    return exchange(icdev, req.add(data + size_t(b.offset) * t.unit, size_t(b.count) * t.unit), t.wait);
  });
}

int check_range(long addr, long len, long addr_max, long end) {
  if (addr < 0 || addr > addr_max) return kErrAddress;
  if (len < 1 || len > end - addr) return kErrLength;
  return kOk;
}

}  // namespace ktic
