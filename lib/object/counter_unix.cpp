// Adding to the reader's counter: the Unix builds have val_inc and val_dec.
#include <cstdint>

#include "common/errors.h"
#include "object/reader.h"

namespace ktic::object {

int counter_add(int dev, int32_t delta) {
  if (delta == INT32_MIN) return kErrArgument;  // its opposite is no 32-bit amount
  return delta >= 0 ? val_inc(dev, delta) : val_dec(dev, -delta);
}

}  // namespace ktic::object
