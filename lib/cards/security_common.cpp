/*
 * Helpers shared by the security card families: a single send of data bytes, a piecewise erase
 * sent as count-carrying requests, the fuse-simulation request and a masked bit count.
 */
#include "cards/security_common.h"

#include "cards/security_facts.h"

namespace ktic::cards {

int send_data(int icdev, Cmd cmd, CardType type, uint32_t param, const uint8_t *data, size_t n, FirstWait wait) {
  Request req(cmd, type, param);
  if (n) req.add(data, n);
  return exchange(icdev, req, wait);
}

int erase_blocks(int icdev, const BlockTarget &t, unsigned addr, unsigned len) {
  return for_each_block(t, addr, len, [&](const Block &b) {
    return exchange(icdev, Request::read(t.cmd, t.type, b.param, b.count), t.wait);
  });
}

int fake_fuse(int icdev, CardType type, uint32_t param, int flag) {
  const uint8_t f = flag ? facts::kFuseOn : facts::kFuseOff;
  return send_data(icdev, Cmd::FakeFuse, type, param, &f, 1);
}

int ones(const uint8_t *p, size_t n, uint8_t mask) {
  int count = 0;
  // Each pass clears the lowest set bit, so the inner loop runs once per 1 bit: 0xB0 becomes 0xA0,
  // then 0x80, then 0, for a count of 3.
  for (size_t i = 0; i < n; ++i)
    for (uint8_t b = static_cast<uint8_t>(p[i] & mask); b; b = static_cast<uint8_t>(b & (b - 1))) ++count;
  return count;
}

}  // namespace ktic::cards
