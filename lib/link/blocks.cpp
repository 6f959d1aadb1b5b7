#include "link/blocks.h"

#include "common/errors.h"
#include "common/pieces.h"
#include "link/exchange.h"

namespace ktic {

int read_blocks(int icdev, const BlockTarget &t, unsigned addr, unsigned len, uint8_t *out) {
  return for_each_piece(
      len,
      [&](unsigned off, unsigned count) {
        Response r;
        int rc = exchange(icdev, Request::read(t.cmd, t.type, t.param_base + addr + off, count), r, t.wait);
        return rc != 0 ? rc : take(r, out + off, count);
      },
      t.piece);
}

int write_blocks(int icdev, const BlockTarget &t, unsigned addr, unsigned len, const uint8_t *data) {
  return for_each_piece(
      len,
      [&](unsigned off, unsigned count) {
        Request req(t.cmd, t.type, t.param_base + addr + off);
        return exchange(icdev, req.add(data + off, count), t.wait);
      },
      t.piece);
}

int check_range(long addr, long len, long addr_max, long end) {
  if (addr < 0 || addr > addr_max) return kErrAddress;
  if (len < 1 || len > end - addr) return kErrLength;
  return kOk;
}

}  // namespace ktic
