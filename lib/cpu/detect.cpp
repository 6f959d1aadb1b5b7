// Which memory card is in the slot: the type tests of the card families in a
// fixed order, the card switched off between them. The first test that
// passes names the card, so the order matters: the I2C tests run from the
// largest chip down, because a smaller chip's test also passes on a larger
// card, while a larger chip's test sees a smaller card's addresses wrap
// around and fails.
#include "common/errors.h"
#include "cpu/detect.h"

#include <cstddef>
#include <cstring>

#include "common/flavour.h"
#include "cpu/cpu.h"
#include "ktic.h"
#include "link/ports.h"

namespace {

using ktic::ReadDetection;

// chk_card's codes of the card kinds.
enum Code : kt_int {
  kAt24c01a = 1, kAt24c02 = 2, kAt24c04 = 3, kAt24c08 = 4, kAt24c16 = 5, kAt24c32 = 6, kAt24c64 = 7,
  kAt45d041 = 10, kSle4432 = 20, kSle4442 = 21, kSle4418 = 30, kSle4428 = 31, kSle4404 = 40,
  kSle4406 = 41, kAt88sc102 = 51, kAt88sc1604 = 52, kAt88sc1604b = 53, kAt93c46a = 60, kAt93c46 = 61,
  kAt93c57 = 62,
};

struct Step {
  kt_int (*test)(int icdev);
  kt_int code;
};

constexpr Step kUnixSteps[] = {
    {chk_4404, kSle4404}, {chk_4406, kSle4406}, {chk_102, kAt88sc102}, {chk_1604, kAt88sc1604},
    {chk_1604b, kAt88sc1604b}, {chk_4428, kSle4428}, {chk_4442, kSle4442}, {chk_45d041, kAt45d041},
    {chk_93c46a, kAt93c46a}, {chk_93c46, kAt93c46}, {chk_93c57, kAt93c57}, {chk_24c64, kAt24c64},
    {chk_24c32, kAt24c32}, {chk_24c16, kAt24c16}, {chk_24c08, kAt24c08}, {chk_24c04, kAt24c04},
    {chk_24c02, kAt24c02}, {chk_24c01a, kAt24c01a},
};

// The steps before the AT45D041 read the card's identification bytes and
// write nothing.
constexpr size_t kReadingSteps = 7;
static_assert(kUnixSteps[kReadingSteps - 1].code == kSle4442 && kUnixSteps[kReadingSteps].code == kAt45d041);

// The Windows build: no AT93C57 and no AT24C32 step; SLE4418 and SLE4432
// steps of its own.
constexpr Step kWindowsSteps[] = {
    {chk_4404, kSle4404}, {chk_4406, kSle4406}, {chk_102, kAt88sc102}, {chk_1604, kAt88sc1604},
    {chk_1604b, kAt88sc1604b}, {chk_4428, kSle4428}, {chk_4418, kSle4418}, {chk_4442, kSle4442},
    {chk_4432, kSle4432}, {chk_45d041, kAt45d041}, {chk_93c46a, kAt93c46a}, {chk_93c46, kAt93c46},
};

// The Windows build's I2C steps. Before them it reads the start of the card
// as each of these chips sees it, and when one of them names the card, it
// writes that chip's bytes back before answering (the AT24C64 step saves
// nothing).
struct I2cStep {
  kt_int (*test)(int icdev);
  kt_int code;
  kt_int (*read)(int icdev, kt_int addr, kt_int len, unsigned char *buf);
  kt_int (*write)(int icdev, kt_int addr, kt_int len, const unsigned char *data);
  kt_int size;  // bytes saved and written back
};

constexpr I2cStep kWindowsI2c[] = {
    {chk_24c64, kAt24c64, nullptr, nullptr, 0},
    {chk_24c16, kAt24c16, srd_24c16, swr_24c16, 2048},
    {chk_24c08, kAt24c08, srd_24c08, swr_24c08, 1024},
    {chk_24c04, kAt24c04, srd_24c04, swr_24c04, 512},
    {chk_24c02, kAt24c02, srd_24c02, swr_24c02, 256},
    {chk_24c01a, kAt24c01a, srd_24c01a, swr_24c01a, 128},
};

// A test that failed because the reader gave no good answer says nothing
// about the card: detection stops there with the link's code.
int stopped() { return ktic::link_failure(); }

kt_int detect_unix(int icdev) {
  for (const Step &s : kUnixSteps) {
    if (s.test(icdev) == 0) return s.code;
    if (int rc = stopped(); rc != 0) return rc;
    turn_off(icdev);
  }
  return 0;
}

kt_int detect_windows(int icdev) {
  for (const Step &s : kWindowsSteps) {
    turn_off(icdev);
    if (int rc = stopped(); rc != 0) return rc;
    if (s.test(icdev) == 0) return s.code;
    if (int rc = stopped(); rc != 0) return rc;
  }
  unsigned char saved[2048 + 1024 + 512 + 256 + 128];
  unsigned char *area[sizeof kWindowsI2c / sizeof kWindowsI2c[0]] = {};
  unsigned char *next = saved;
  for (size_t i = 0; i < sizeof kWindowsI2c / sizeof kWindowsI2c[0]; ++i) {
    const I2cStep &s = kWindowsI2c[i];
    if (!s.read) continue;
    area[i] = next;
    next += s.size;
    s.read(icdev, 0, s.size, area[i]);
  }
  if (int rc = stopped(); rc != 0) return rc;
  for (size_t i = 0; i < sizeof kWindowsI2c / sizeof kWindowsI2c[0]; ++i) {
    const I2cStep &s = kWindowsI2c[i];
    turn_off(icdev);
    if (int rc = stopped(); rc != 0) return rc;
    if (s.test(icdev) != 0) {
      if (int rc = stopped(); rc != 0) return rc;
      continue;
    }
    if (s.write) s.write(icdev, 0, s.size, area[i]);
    return s.code;
  }
  turn_off(icdev);
  return 0;
}

// The I2C chips that take device-select bits as address bits answer a read
// whose select bits a smaller chip does not take: each at its last byte,
// largest first.
struct SelectStep {
  kt_int (*read)(int icdev, kt_int addr, kt_int len, unsigned char *buf);
  kt_int top;
  int code;
};
constexpr SelectStep kSelectSteps[] = {
    {srd_24c16, 2047, kAt24c16}, {srd_24c08, 1023, kAt24c08}, {srd_24c04, 511, kAt24c04}};

// Bytes compared where contents tell the chips apart.
constexpr kt_int kWindow = 16;

// The I2C chips without select bits, by how their contents repeat. Read
// with one word-address byte, a chip that takes two sees the byte as the
// high half and starts at 0; read with two, a chip that takes one takes the
// second as data and starts one further on. So the two reads agree on a
// two-byte chip and are one byte apart on a one-byte chip; a window of equal
// bytes (a blank card) says neither. The size then shows where the chip
// folds an address onto the start.
void i2c_unselected(int icdev, ReadDetection &out) {
  uint8_t one[kWindow + 1], two[kWindow], high[kWindow];
  if (srd_24c02(icdev, 0, kWindow + 1, one) != 0 || srd_24c64(icdev, 0, kWindow, two) != 0) {
    out.i2c_size_unknown = true;
    return;
  }
  const bool same = std::memcmp(one, two, kWindow) == 0;
  const bool shifted = std::memcmp(one + 1, two, kWindow) == 0;
  if (same == shifted) {
    out.i2c_size_unknown = true;
    return;
  }
  if (shifted) {
    // An AT24C01A reads address 128 as 0.
    if (srd_24c02(icdev, 128, kWindow, high) != 0) out.i2c_size_unknown = true;
    else out.code = std::memcmp(high, one, kWindow) != 0 ? kAt24c02 : kAt24c01a;
  } else {
    // An AT24C32 reads address 4096 as 0.
    if (srd_24c64(icdev, 4096, kWindow, high) != 0) out.i2c_size_unknown = true;
    else out.code = std::memcmp(high, two, kWindow) != 0 ? kAt24c64 : kAt24c32;
  }
}

int detect_reading(int icdev, ReadDetection &out) {
  for (size_t i = 0; i < kReadingSteps; ++i) {
    if (kUnixSteps[i].test(icdev) == 0) {
      out.code = kUnixSteps[i].code;
      return 0;
    }
    if (int rc = stopped(); rc != 0) return rc;
  }
  turn_off(icdev);
  uint8_t b;
  if (srd_24c02(icdev, 0, 1, &b) == 0) {
    for (const SelectStep &s : kSelectSteps) {
      if (s.read(icdev, s.top, 1, &b) == 0) {
        out.code = s.code;
        return 0;
      }
      if (int rc = stopped(); rc != 0) return rc;
    }
    i2c_unselected(icdev, out);
    return stopped();
  }
  if (int rc = stopped(); rc != 0) return rc;
  if (chk_45d041(icdev) == 0) {
    out.code = kAt45d041;
    return 0;
  }
  if (int rc = stopped(); rc != 0) return rc;
  turn_off(icdev);
  return 0;
}

}  // namespace

namespace ktic {

int cpu_reset_once(int icdev, uint8_t *atr, size_t &count) {
  // One operation: no other call on the handle comes between the tries.
  ktic::CallHold call;
  int rc = 0;
  for (int i = 0; i < cpu::attempts_of("cpu_reset"); ++i) {
    rc = cpu::reset_once(icdev, byte(CardType::Cpu), atr, count);
    // A refusal is the reader's answer; a lost exchange is tried again.
    if (rc == 0 || link_failure() == 0) break;
  }
  return call(rc);
}

int detect_by_reads(int icdev, ReadDetection &out) {
  // One operation: no other call on the handle comes between the tries.
  ktic::CallHold call;
  out = ReadDetection{};
  return call(detect_reading(icdev, out));
}

}  // namespace ktic

extern "C" kt_int chk_card(int icdev) try {
  // The tests are one operation: no other call on the handle comes between.
  ktic::CallHold call;
  if constexpr (ktic::kFlavour == ktic::Flavour::Windows)
    return call(detect_windows(icdev));
  else
    return call(detect_unix(icdev));
} catch (...) { return ktic::failed_call(); }
