// Which classic call does each operation of each memory chip: one row per
// chip, read by the reader object's card table (object/card_table.h) and by
// the demo's card pages, so that the two can never name different calls
// for one operation. Header-only and over the public header alone, as
// card_names.h: a program reads the table without the library exporting
// anything more. The AT88SC101, which the Windows build lacks, has its row
// beside the reader object's (object/card_101_unix.cpp).
//
// Each operation has the shape its chip's call has: plain, or with a zone
// (area, page) before the rest; an Either holds whichever the chip has.
#pragma once

#include <string_view>

#include "ktic.h"

namespace ktic::cards {

// A classic call and the name it goes by (the call text records it so).
template <class F>
struct Call {
  const char *name = nullptr;
  F fn = nullptr;
  explicit operator bool() const { return fn != nullptr; }
};

template <class F>
constexpr Call<F> call_of(const char *name, F fn) {
  return Call<F>{name, fn};
}
#define KTIC_CALL(f) ::ktic::cards::call_of(#f, &f)

using ReadFn = kt_int (*)(int, kt_int, kt_int, unsigned char *);         // (address, length, buffer)
using WriteFn = kt_int (*)(int, kt_int, kt_int, const unsigned char *);  // (address, length, data)
using ZonedReadFn = kt_int (*)(int, kt_int, kt_int, kt_int, unsigned char *);
using ZonedWriteFn = kt_int (*)(int, kt_int, kt_int, kt_int, const unsigned char *);
using EraseFn = kt_int (*)(int, kt_int, kt_int);  // (address, length)
using ZonedEraseFn = kt_int (*)(int, kt_int, kt_int, kt_int);
using DeviceFn = kt_int (*)(int);
using ValueFn = kt_int (*)(int, kt_int);                  // a zone, a flag or an address
using CodeFn = kt_int (*)(int, kt_int, const unsigned char *);  // (length, code)
using ZonedCodeFn = kt_int (*)(int, kt_int, kt_int, const unsigned char *);
using FetchFn = kt_int (*)(int, kt_int, unsigned char *);  // (length, buffer)
using ZonedFetchFn = kt_int (*)(int, kt_int, kt_int, unsigned char *);
using CountFn = kt_int (*)(int, kt_int *);
using ZonedCountFn = kt_int (*)(int, kt_int, kt_int *);
using ByteOutFn = kt_int (*)(int, unsigned char *);

// One operation in the shape its chip gives it: plain or zoned (a call with
// a zone first), whichever is assigned.
template <class Plain, class Zoned>
struct Either {
  Call<Plain> plain;
  Call<Zoned> zoned;
  explicit operator bool() const { return plain || zoned; }
  Either &operator=(Call<Plain> c) {
    plain = c;
    return *this;
  }
  Either &operator=(Call<Zoned> c) {
    zoned = c;
    return *this;
  }
};

struct ChipCalls {
  const char *card = nullptr;  // the short name of card_names.h
  Either<ReadFn, ZonedReadFn> read;
  Either<WriteFn, ZonedWriteFn> write;
  Either<WriteFn, ZonedWriteFn> write_sc;  // the write of a chip's security area
  Either<EraseFn, ZonedEraseFn> erase;
  Call<DeviceFn> erase_all;  // the whole chip
  Call<DeviceFn> write_all;
  // By which code: [KTIC_CODE_SECURITY], [KTIC_CODE_ERASE].
  Either<CodeFn, ZonedCodeFn> present[2];
  Either<CodeFn, ZonedCodeFn> change[2];
  Either<FetchFn, ZonedFetchFn> read_code[2];
  Either<CountFn, ZonedCountFn> counter[2];  // the tries left
  Call<FetchFn> read_protection;             // the protection bits
  Call<WriteFn> protect;
  Call<ReadFn> read_with_protection;  // each byte with its protection bit
  Call<WriteFn> write_with_protection;
  // By which flag: [KTIC_FLAG_PROTECT], [KTIC_FLAG_READ].
  Either<DeviceFn, ValueFn> clear_flag[2];
  Call<ValueFn> fuse;  // simulate the blown fuse (flag), or cancel it
  Call<DeviceFn> personalise;
  Call<ValueFn> single;  // write one address (the SLE4406's counter bits)
  Call<ByteOutFn> flash_status;
  Call<DeviceFn> check;  // the chip's type test
};

// The calls every chip of the security families has, by their suffix.
#define KTIC_CODE_CALLS(c, sfx)                                       \
  do {                                                                \
    (c).present[KTIC_CODE_SECURITY] = KTIC_CALL(csc_##sfx);           \
    (c).change[KTIC_CODE_SECURITY] = KTIC_CALL(wsc_##sfx);            \
    (c).read_code[KTIC_CODE_SECURITY] = KTIC_CALL(rsc_##sfx);         \
    (c).counter[KTIC_CODE_SECURITY] = KTIC_CALL(rsct_##sfx);          \
  } while (0)
#define KTIC_ERASE_CODE_CALLS(c, sfx)                                 \
  do {                                                                \
    (c).present[KTIC_CODE_ERASE] = KTIC_CALL(cesc_##sfx);             \
    (c).change[KTIC_CODE_ERASE] = KTIC_CALL(wesc_##sfx);              \
    (c).read_code[KTIC_CODE_ERASE] = KTIC_CALL(resc_##sfx);           \
    (c).counter[KTIC_CODE_ERASE] = KTIC_CALL(resct_##sfx);            \
    (c).clear_flag[KTIC_FLAG_PROTECT] = KTIC_CALL(clrpr_##sfx);       \
    (c).clear_flag[KTIC_FLAG_READ] = KTIC_CALL(clrrd_##sfx);          \
    (c).fuse = KTIC_CALL(fakefus_##sfx);                              \
    (c).personalise = KTIC_CALL(psnl_##sfx);                          \
  } while (0)
// The chips with an erase code: data, codes, flags, fuse.
#define KTIC_FUSE_CHIP_CALLS(c, sfx)               \
  do {                                             \
    (c).read = KTIC_CALL(srd_##sfx);               \
    (c).write = KTIC_CALL(swr_##sfx);              \
    (c).erase = KTIC_CALL(ser_##sfx);              \
    (c).check = KTIC_CALL(chk_##sfx);              \
    KTIC_CODE_CALLS(c, sfx);                       \
    KTIC_ERASE_CODE_CALLS(c, sfx);                 \
  } while (0)

namespace chip_rows {

inline ChipCalls plain(const char *card, Call<ReadFn> read, Call<WriteFn> write, Call<DeviceFn> check) {
  ChipCalls c;
  c.card = card;
  c.read = read;
  c.write = write;
  c.check = check;
  return c;
}

inline ChipCalls three_wire(const char *card, Call<ReadFn> read, Call<WriteFn> write, Call<DeviceFn> erase_all,
                            Call<DeviceFn> write_all, Call<DeviceFn> check) {
  ChipCalls c = plain(card, read, write, check);
  c.erase_all = erase_all;
  c.write_all = write_all;
  return c;
}
#define KTIC_I2C_ROW(n) ::ktic::cards::chip_rows::plain(#n, KTIC_CALL(srd_##n), KTIC_CALL(swr_##n), KTIC_CALL(chk_##n))
#define KTIC_THREE_WIRE_ROW(n)                                                                                  \
  ::ktic::cards::chip_rows::three_wire(#n, KTIC_CALL(srd_##n), KTIC_CALL(swr_##n), KTIC_CALL(eral_##n),        \
                                       KTIC_CALL(wral_##n), KTIC_CALL(chk_##n))

// SLE4442 and SLE4432 (the SLE4432 is the SLE4442 without a code).
#define KTIC_SLE4442_ROW(n, with_code)                                      \
  [] {                                                                      \
    ChipCalls c = plain(#n, KTIC_CALL(srd_##n), KTIC_CALL(swr_##n), KTIC_CALL(chk_##n)); \
    c.read_protection = KTIC_CALL(prd_##n);                                 \
    c.protect = KTIC_CALL(pwr_##n);                                         \
    if (with_code) KTIC_CODE_CALLS(c, 4442);                                \
    return c;                                                               \
  }()
// SLE4428 and SLE4418 (the SLE4418 is the SLE4428 without a code).
#define KTIC_SLE4428_ROW(n, with_code)                                      \
  [] {                                                                      \
    ChipCalls c = plain(#n, KTIC_CALL(srd_##n), KTIC_CALL(swr_##n), KTIC_CALL(chk_##n)); \
    c.protect = KTIC_CALL(pwr_##n);                                         \
    c.read_with_protection = KTIC_CALL(rdwpb_##n);                          \
    c.write_with_protection = KTIC_CALL(wrwpb_##n);                         \
    if (with_code) KTIC_CODE_CALLS(c, 4428);                                \
    return c;                                                               \
  }()

inline ChipCalls sle4406() {
  ChipCalls c = plain("4406", KTIC_CALL(srd_4406), KTIC_CALL(swr_4406), KTIC_CALL(chk_4406));
  KTIC_CODE_CALLS(c, 4406);
  c.single = KTIC_CALL(eswc_4406);
  c.personalise = KTIC_CALL(psnl_4406);
  return c;
}

#define KTIC_FUSE_CHIP_ROW(n)   \
  [] {                          \
    ChipCalls c;                \
    c.card = #n;                \
    KTIC_FUSE_CHIP_CALLS(c, n); \
    return c;                   \
  }()
#define KTIC_ZONED_FUSE_CHIP_ROW(n)    \
  [] {                                 \
    ChipCalls c;                       \
    c.card = #n;                       \
    KTIC_FUSE_CHIP_CALLS(c, n);        \
    c.write_sc = KTIC_CALL(swrSC_##n); \
    return c;                          \
  }()

inline ChipCalls at45d041() {
  ChipCalls c;
  c.card = "45d041";
  c.read = KTIC_CALL(srd_45d041);
  c.write = KTIC_CALL(swr_45d041);
  c.flash_status = KTIC_CALL(rdstrg_45d041);
  c.check = KTIC_CALL(chk_45d041);
  return c;
}

// Every chip that every build has.
inline const ChipCalls *all(size_t &count) {
  static const ChipCalls rows[] = {
      KTIC_SLE4442_ROW(4442, true),      KTIC_SLE4442_ROW(4432, false),     KTIC_SLE4428_ROW(4428, true),
      KTIC_SLE4428_ROW(4418, false),     sle4406(),                         KTIC_FUSE_CHIP_ROW(4404),
      KTIC_ZONED_FUSE_CHIP_ROW(102),     KTIC_ZONED_FUSE_CHIP_ROW(1604),    KTIC_ZONED_FUSE_CHIP_ROW(1604b),
      KTIC_I2C_ROW(24c01a),              KTIC_I2C_ROW(24c02),               KTIC_I2C_ROW(24c04),
      KTIC_I2C_ROW(24c08),               KTIC_I2C_ROW(24c16),               KTIC_I2C_ROW(24c32),
      KTIC_I2C_ROW(24c64),               KTIC_THREE_WIRE_ROW(93c46a),       KTIC_THREE_WIRE_ROW(93c46),
      KTIC_THREE_WIRE_ROW(93c57),        KTIC_THREE_WIRE_ROW(93c66),        at45d041(),
  };
  count = sizeof rows / sizeof rows[0];
  return rows;
}

}  // namespace chip_rows

// The calls of a chip by its short name ("4442"); nullptr for a name no
// row has (the AT88SC101's is the reader object's own).
inline const ChipCalls *chip_calls(std::string_view card) {
  size_t n = 0;
  const ChipCalls *rows = chip_rows::all(n);
  for (size_t i = 0; i < n; ++i)
    if (card == rows[i].card) return &rows[i];
  return nullptr;
}

}  // namespace ktic::cards
