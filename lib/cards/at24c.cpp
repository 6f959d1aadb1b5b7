// The I2C EEPROM cards AT24C01A to AT24C64: checked reads and writes in
// blocks of at most 144 bytes, the size probes and the type tests. The seven
// cards differ only by their row of the chip table.
#include "cards/eeprom_facts.h"
#include "cards/probe.h"
#include "common/errors.h"
#include "common/flavour.h"
#include "link/blocks.h"

namespace ktic {

namespace {

using namespace eeprom;

int check(int chip, long addr, long len, bool write) {
  const I2cChip &c = kI2c[chip];
  int rc = check_range(addr, len, long(c.capacity) - 1, long(c.capacity));
  // The AT24C04 write has always reported a range that runs past the end of
  // the card as an address fault; callers may test for that code.
  if (rc == kErrLength && len >= 1 && write && chip == k24c04) rc = kErrAddress;
  return rc;
}

int read(int dev, int chip, long addr, long len, uint8_t *buf) {
  if (int rc = check(chip, addr, len, false); rc != 0) return rc;
  return read_blocks(dev, {kI2cRead, kI2c[chip].type}, unsigned(addr), unsigned(len), buf);
}

int write(int dev, int chip, long addr, long len, const uint8_t *data) {
  if (int rc = check(chip, addr, len, true); rc != 0) return rc;
  return write_blocks(dev, {kI2cWrite, kI2c[chip].type}, unsigned(addr), unsigned(len), data);
}

// Each type's probe: the last byte of the chip, against a byte that a chip
// half the size folds it onto. The AT24C32's reference is 3840 (0x0F00)
// rather than 2047: a smaller chip that takes one word-address byte sees
// 0x0F of both 4095 and 3840 as its word address, and so reads one cell for
// both. The AT24C64 also guards against 7936 (0x1F00), the cell that a
// one-byte word address 0xFF reaches on a two-byte chip.
struct ProbeRow {
  unsigned at;
  unsigned nrefs;
  unsigned ref0, ref1;
};
constexpr ProbeRow kProbes[kI2cCount] = {
    {127, 0, 0, 0},      {255, 1, 127, 0},     {511, 1, 255, 0},     {1023, 1, 511, 0},
    {2047, 1, 1023, 0},  {4095, 1, 3840, 0},   {8191, 2, 4095, 7936},
};

Probe probe_of(int dev, int chip) {
  const ProbeRow &p = kProbes[chip];
  return Probe(ByteIo{dev, chip, read, write}, p.at, p.nrefs, p.ref0, p.ref1);
}

int fails() { return kErrBcc; }
int verdict(bool ok) { return ok ? kOk : kErrBcc; }

// A probe through the two-byte word addresses of the AT24C32 and AT24C64
// reaches a chip that takes one word-address byte at the high byte of the
// probe address (15 for 0x0FFF, 31 for 0x1FFF) and writes the low byte, 0xFF,
// there as data. That byte is saved with the smallest card's read before
// the probe and put back after it, so that no type test leaves a smaller
// card changed. On a two-byte chip the put-back only sets its address.
bool probe(int dev, int chip) {
  if (kI2c[chip].word_bytes == 1) return probe_of(dev, chip).run();
  const unsigned stray = kProbes[chip].at >> 8;
  uint8_t keep;
  const bool kept = read(dev, k24c01a, stray, 1, &keep) == 0;
  const bool ok = probe_of(dev, chip).run();
  if (kept) write(dev, k24c01a, stray, 1, &keep);
  return ok;
}

int up(int dev, int chip) { return verdict(probe(dev, chip)); }

// A card of this size: its own probe passes and the next size's fails.
int chk_with_next(int dev, int chip, int (*next)(int)) {
  if (!probe(dev, chip)) return fails();
  return verdict(next(dev) != 0);
}

int chk_64(int dev) { return up(dev, k24c64); }

int chk_16(int dev) {
  // The AT24C32-sized probe that follows reaches this card with one byte of
  // word address: the high byte of 4095 and 3840, 0x0F, becomes the word
  // address and the low byte is written there as data. Byte 15 is saved
  // before anything is written and put back whatever the outcome.
  Probe p = probe_of(dev, k24c16);
  if (!p.begin()) return fails();
  uint8_t b15;
  if (read(dev, k24c16, 15, 1, &b15) != 0) return fails();
  if (!p.finish()) return fails();
  const bool larger = up(dev, k24c32) == 0;
  const bool restored = write(dev, k24c16, 15, 1, &b15) == 0;
  return verdict(!larger && restored);
}

}  // namespace

}  // namespace ktic

using namespace ktic;
using namespace ktic::eeprom;

extern "C" {

kt_int srd_24c01a(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read(icdev, k24c01a, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_24c01a(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call; return call(write(icdev, k24c01a, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int srd_24c02(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read(icdev, k24c02, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_24c02(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call; return call(write(icdev, k24c02, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int srd_24c04(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read(icdev, k24c04, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_24c04(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call; return call(write(icdev, k24c04, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int srd_24c08(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read(icdev, k24c08, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_24c08(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call; return call(write(icdev, k24c08, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int srd_24c16(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read(icdev, k24c16, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_24c16(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call; return call(write(icdev, k24c16, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int srd_24c32(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read(icdev, k24c32, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_24c32(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call; return call(write(icdev, k24c32, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int srd_24c64(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read(icdev, k24c64, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_24c64(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call; return call(write(icdev, k24c64, addr, len, data));
} catch (...) { return ktic::failed_call(); }

kt_int chk_up02(int icdev) try {
  ktic::CallHold call; return call(up(icdev, k24c02));
} catch (...) { return ktic::failed_call(); }
kt_int chk_up04(int icdev) try {
  ktic::CallHold call; return call(up(icdev, k24c04));
} catch (...) { return ktic::failed_call(); }
kt_int chk_up08(int icdev) try {
  ktic::CallHold call; return call(up(icdev, k24c08));
} catch (...) { return ktic::failed_call(); }
kt_int chk_up16(int icdev) try {
  ktic::CallHold call; return call(up(icdev, k24c16));
} catch (...) { return ktic::failed_call(); }
kt_int chk_up32(int icdev) try {
  ktic::CallHold call; return call(up(icdev, k24c32));
} catch (...) { return ktic::failed_call(); }

kt_int chk_24c64(int icdev) try {
  ktic::CallHold call; return call(chk_64(icdev));
} catch (...) { return ktic::failed_call(); }
kt_int chk_24c32(int icdev) try {
  ktic::CallHold call; return call(chk_with_next(icdev, k24c32, chk_64));
} catch (...) { return ktic::failed_call(); }
kt_int chk_24c16(int icdev) try {
  ktic::CallHold call; return call(chk_16(icdev));
} catch (...) { return ktic::failed_call(); }
kt_int chk_24c08(int icdev) try {
  ktic::CallHold call; return call(chk_with_next(icdev, k24c08, [](int d) { return up(d, k24c16); }));
} catch (...) { return ktic::failed_call(); }
kt_int chk_24c04(int icdev) try {
  ktic::CallHold call; return call(chk_with_next(icdev, k24c04, [](int d) { return up(d, k24c08); }));
} catch (...) { return ktic::failed_call(); }
kt_int chk_24c02(int icdev) try {
  ktic::CallHold call; return call(chk_with_next(icdev, k24c02, [](int d) { return up(d, k24c04); }));
} catch (...) { return ktic::failed_call(); }
kt_int chk_24c01a(int icdev) try {
  ktic::CallHold call; return call(chk_with_next(icdev, k24c01a, [](int d) { return up(d, k24c02); }));
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
