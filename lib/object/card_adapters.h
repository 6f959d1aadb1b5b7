// Entries of the card table (object/card_table.h) made from a chip's own
// calls. `zoned` gives a call the area or zone argument when its chip has
// one; a chip without takes only 0 there (anything else would name a zone
// it does not have). The macros spell an entry of each shape.
#pragma once

#include <type_traits>

#include "common/errors.h"
#include "object/card_table.h"

namespace ktic::object {

template <auto F, class... A>
int zoned(int dev, int zone, A... a) {
  if constexpr (std::is_invocable_v<decltype(F), int, kt_int, A...>) {
    // A zone the interface's integer cannot carry is no zone of the chip.
    if (zone != static_cast<kt_int>(zone)) return kErrAddress;
    return F(dev, static_cast<kt_int>(zone), a...);
  } else {
    if (zone != 0) return kErrArgument;
    return F(dev, a...);
  }
}

template <auto F, class... A>
int same(int dev, A... a) {
  return F(dev, a...);
}

}  // namespace ktic::object

#define KTIC_READ(f) (&ktic::object::zoned<f, kt_int, kt_int, unsigned char *>)
#define KTIC_WRITE(f) (&ktic::object::zoned<f, kt_int, kt_int, const unsigned char *>)
#define KTIC_ERASE(f) (&ktic::object::zoned<f, kt_int, kt_int>)
#define KTIC_CODE_IN(f) (&ktic::object::zoned<f, kt_int, const unsigned char *>)
#define KTIC_CODE_OUT(f) (&ktic::object::zoned<f, kt_int, unsigned char *>)
#define KTIC_COUNTER(f) (&ktic::object::zoned<f, kt_int *>)
#define KTIC_ZONE(f) (&ktic::object::zoned<f>)
#define KTIC_DEV(f) (&ktic::object::same<f>)
#define KTIC_FLAG(f) (&ktic::object::same<f, kt_int>)
#define KTIC_FLAT_READ(f) (&ktic::object::same<f, kt_int, kt_int, unsigned char *>)
#define KTIC_FLAT_WRITE(f) (&ktic::object::same<f, kt_int, kt_int, const unsigned char *>)
#define KTIC_BYTE_OUT(f) (&ktic::object::same<f, unsigned char *>)
