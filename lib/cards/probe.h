// The byte probe that the EEPROM type tests and size probes share: save the
// byte at a probe address, write a value there that differs from the byte at
// each reference address, check that the probe address keeps it while the
// references do not take it, and put the saved byte back. A chip smaller
// than the probe address folds it onto a lower address; when that is a
// reference address, the reference takes the value and the probe fails.
#pragma once

#include <cstdint>

namespace ktic::eeprom {

// One card type's one-byte reads and writes, through its public operations'
// checks and frames.
struct ByteIo {
  int dev;
  int chip;  // index into the family's table
  int (*read)(int dev, int chip, long addr, long len, uint8_t *buf);
  int (*write)(int dev, int chip, long addr, long len, const uint8_t *data);

  bool get(unsigned addr, uint8_t &v) const { return read(dev, chip, long(addr), 1, &v) == 0; }
  bool put(unsigned addr, uint8_t v) const { return write(dev, chip, long(addr), 1, &v) == 0; }
};

class Probe {
 public:
  // refs: 0, 1 or 2 reference addresses. With none the probe value is the
  // saved byte plus one; with two, it also differs from the second.
  Probe(const ByteIo &io, unsigned at, unsigned nrefs, unsigned ref0 = 0, unsigned ref1 = 0)
      : io_(io), at_(at), nrefs_(nrefs), refs_{ref0, ref1} {}

  // Reads the byte at the probe address and the references and picks the
  // probe value. Nothing is written yet.
  bool begin() {
    if (!io_.get(at_, saved_)) return false;
    if (nrefs_ == 0) {
      value_ = uint8_t(saved_ + 1);
      return true;
    }
    uint8_t v;
    if (!io_.get(refs_[0], v)) return false;
    value_ = uint8_t(v + 1);
    if (nrefs_ == 2) {
      uint8_t u;
      if (!io_.get(refs_[1], u)) return false;
      if (value_ == u) value_ = uint8_t(v + 2);
    }
    return true;
  }

  // Writes the probe value, reads it back at the probe address, reads the
  // references (none may hold it), and puts the saved byte back. Every
  // failure after the write first tries to put the saved byte back.
  bool finish() {
    if (!io_.put(at_, value_)) return restore_and_fail();
    uint8_t x;
    if (!io_.get(at_, x) || x != value_) return restore_and_fail();
    for (unsigned k = 0; k < nrefs_; ++k) {
      uint8_t y;
      if (!io_.get(refs_[k], y) || y == value_) return restore_and_fail();
    }
    return io_.put(at_, saved_);
  }

  bool run() { return begin() && finish(); }
  uint8_t value() const { return value_; }

 private:
  bool restore_and_fail() {
    io_.put(at_, saved_);
    return false;
  }

  ByteIo io_;
  unsigned at_;
  unsigned nrefs_;
  unsigned refs_[2];
  uint8_t saved_ = 0;
  uint8_t value_ = 0;
};

}  // namespace ktic::eeprom
