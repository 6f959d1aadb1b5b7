// The three-wire EEPROM cards AT93C46A (16-bit words), AT93C46, AT93C57 and
// AT93C66 (bytes): checked reads and writes, erase-all, write-all, the size
// probe and the type tests.
#include "cards/eeprom_facts.h"
#include "cards/probe.h"
#include "common/errors.h"
#include "common/flavour.h"
#include "link/blocks.h"
#include "link/exchange.h"

namespace ktic {

namespace {

using namespace eeprom;

BlockTarget target(int chip, Cmd cmd) {
  BlockTarget t{cmd, kThreeWire[chip].type};
  t.unit = kThreeWire[chip].unit;
  return t;
}

int check(int chip, long addr, long len, bool read) {
  const ThreeWireChip &c = kThreeWire[chip];
  int rc = check_range(addr, len, long(c.units) - 1, long(c.units));
  // The AT93C57 read has always reported a range that runs past the end of
  // the card as an address fault; callers may test for that code.
  if (rc == kErrLength && len >= 1 && read && chip == k93c57) rc = kErrAddress;
  return rc;
}

// Addresses and lengths in the chip's units; the buffer holds unit bytes
// for each, in the order they travel.
int read(int dev, int chip, long addr, long len, uint8_t *buf) {
  if (int rc = check(chip, addr, len, true); rc != 0) return rc;
  return read_blocks(dev, target(chip, kThreeWireRead), unsigned(addr), unsigned(len), buf);
}

int write(int dev, int chip, long addr, long len, const uint8_t *data) {
  if (int rc = check(chip, addr, len, false); rc != 0) return rc;
  return write_blocks(dev, target(chip, kThreeWire[chip].write), unsigned(addr), unsigned(len), data);
}

int whole_chip(int dev, int chip, Cmd cmd) { return exchange(dev, Request(cmd, kThreeWire[chip].type)); }

int verdict(bool ok) { return ok ? kOk : kErrBcc; }

ByteIo io(int dev, int chip) { return ByteIo{dev, chip, read, write}; }

// The byte-organised probe: the last byte of the chip against a byte that a
// chip half the size folds it onto. The byte at the probe address must also
// read back as written: a card that keeps nothing must not pass.
bool size_probe(int dev, int chip, unsigned at, unsigned ref) { return Probe(io(dev, chip), at, 1, ref).run(); }

int up57(int dev) { return verdict(size_probe(dev, k93c57, 255, 127)); }
int chk_66(int dev) { return verdict(size_probe(dev, k93c66, 511, 255)); }

int chk_57(int dev) {
  if (!size_probe(dev, k93c57, 255, 127)) return kErrBcc;
  return verdict(chk_66(dev) != 0);
}

int chk_46(int dev) {
  if (!Probe(io(dev, k93c46), 127, 0).run()) return kErrBcc;
  return verdict(up57(dev) != 0);
}

// The word-organised chip stands alone: its last word takes each byte plus
// one, and the first byte must read back as written.
int chk_46a(int dev) {
  uint8_t saved[2], probe[2], back[2];
  if (read(dev, k93c46a, 63, 1, saved) != 0) return kErrBcc;
  probe[0] = uint8_t(saved[0] + 1);
  probe[1] = uint8_t(saved[1] + 1);
  auto restore_and_fail = [&] {
    write(dev, k93c46a, 63, 1, saved);
    return kErrBcc;
  };
  if (write(dev, k93c46a, 63, 1, probe) != 0) return restore_and_fail();
  if (read(dev, k93c46a, 63, 1, back) != 0 || back[0] != probe[0]) return restore_and_fail();
  return verdict(write(dev, k93c46a, 63, 1, saved) == 0);
}

}  // namespace

}  // namespace ktic

using namespace ktic;
using namespace ktic::eeprom;

extern "C" {

kt_int srd_93c46a(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read(icdev, k93c46a, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_93c46a(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call; return call(write(icdev, k93c46a, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int eral_93c46a(int icdev) try {
  ktic::CallHold call; return call(whole_chip(icdev, k93c46a, kEraseAll));
} catch (...) { return ktic::failed_call(); }
kt_int wral_93c46a(int icdev) try {
  ktic::CallHold call; return call(whole_chip(icdev, k93c46a, kWriteAll));
} catch (...) { return ktic::failed_call(); }
kt_int chk_93c46a(int icdev) try {
  ktic::CallHold call; return call(chk_46a(icdev));
} catch (...) { return ktic::failed_call(); }

kt_int srd_93c46(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read(icdev, k93c46, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_93c46(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call; return call(write(icdev, k93c46, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int eral_93c46(int icdev) try {
  ktic::CallHold call; return call(whole_chip(icdev, k93c46, kEraseAll));
} catch (...) { return ktic::failed_call(); }
kt_int wral_93c46(int icdev) try {
  ktic::CallHold call; return call(whole_chip(icdev, k93c46, kWriteAll));
} catch (...) { return ktic::failed_call(); }
kt_int chk_93c46(int icdev) try {
  ktic::CallHold call; return call(chk_46(icdev));
} catch (...) { return ktic::failed_call(); }

kt_int srd_93c57(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read(icdev, k93c57, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_93c57(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call; return call(write(icdev, k93c57, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int eral_93c57(int icdev) try {
  ktic::CallHold call; return call(whole_chip(icdev, k93c57, kEraseAll));
} catch (...) { return ktic::failed_call(); }
kt_int wral_93c57(int icdev) try {
  ktic::CallHold call; return call(whole_chip(icdev, k93c57, kWriteAll));
} catch (...) { return ktic::failed_call(); }
kt_int chk_93c57(int icdev) try {
  ktic::CallHold call; return call(chk_57(icdev));
} catch (...) { return ktic::failed_call(); }

kt_int srd_93c66(int icdev, kt_int addr, kt_int len, unsigned char *buf) try {
  ktic::CallHold call; return call(read(icdev, k93c66, addr, len, buf));
} catch (...) { return ktic::failed_call(); }
kt_int swr_93c66(int icdev, kt_int addr, kt_int len, const unsigned char *data) try {
  ktic::CallHold call; return call(write(icdev, k93c66, addr, len, data));
} catch (...) { return ktic::failed_call(); }
kt_int eral_93c66(int icdev) try {
  ktic::CallHold call; return call(whole_chip(icdev, k93c66, kEraseAll));
} catch (...) { return ktic::failed_call(); }
kt_int wral_93c66(int icdev) try {
  ktic::CallHold call; return call(whole_chip(icdev, k93c66, kWriteAll));
} catch (...) { return ktic::failed_call(); }
kt_int chk_93c66(int icdev) try {
  ktic::CallHold call; return call(chk_66(icdev));
} catch (...) { return ktic::failed_call(); }

kt_int chk_up57(int icdev) try {
  ktic::CallHold call; return call(up57(icdev));
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
