// Which memory card is in the slot: the type tests of the card families in a
// fixed order, the card switched off between them. The first test that
// passes names the card, so the order matters: the I2C tests run from the
// largest chip down, because a smaller chip's test also passes on a larger
// card, while a larger chip's test sees a smaller card's addresses wrap
// around and fails.
#include <cstddef>

#include "common/flavour.h"
#include "ktic.h"
#include "link/ports.h"

namespace {

struct Step {
  kt_int (*test)(int icdev);
  kt_int code;
};

constexpr Step kUnixSteps[] = {
    {chk_4404, 40},   {chk_4406, 41},   {chk_102, 51},    {chk_1604, 52},   {chk_1604b, 53},  {chk_4428, 31},
    {chk_4442, 21},   {chk_45d041, 10}, {chk_93c46a, 60}, {chk_93c46, 61},  {chk_93c57, 62},  {chk_24c64, 7},
    {chk_24c32, 6},   {chk_24c16, 5},   {chk_24c08, 4},   {chk_24c04, 3},   {chk_24c02, 2},   {chk_24c01a, 1},
};

// The Windows build: no AT93C57 and no AT24C32 step; SLE4418 and SLE4432
// steps of its own.
constexpr Step kWindowsSteps[] = {
    {chk_4404, 40}, {chk_4406, 41},   {chk_102, 51},    {chk_1604, 52},  {chk_1604b, 53}, {chk_4428, 31},
    {chk_4418, 30}, {chk_4442, 21},   {chk_4432, 20},   {chk_45d041, 10}, {chk_93c46a, 60}, {chk_93c46, 61},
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
    {chk_24c64, 7, nullptr, nullptr, 0},
    {chk_24c16, 5, srd_24c16, swr_24c16, 2048},
    {chk_24c08, 4, srd_24c08, swr_24c08, 1024},
    {chk_24c04, 3, srd_24c04, swr_24c04, 512},
    {chk_24c02, 2, srd_24c02, swr_24c02, 256},
    {chk_24c01a, 1, srd_24c01a, swr_24c01a, 128},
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

}  // namespace

extern "C" kt_int chk_card(int icdev) {
  // The tests are one operation: no other call on the handle comes between.
  ktic::OperationScope op;
  if constexpr (ktic::kFlavour == ktic::Flavour::Windows)
    return ktic::result(detect_windows(icdev));
  else
    return ktic::result(detect_unix(icdev));
}
