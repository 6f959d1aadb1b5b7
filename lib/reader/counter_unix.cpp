// Counter increase and decrease (Unix builds): the counter is read, then
// written, then read back, all in one operation on the handle (the reader
// itself knows no increase). The sums are 32-bit and wrap.
#include <cstdint>

#include "common/errors.h"
#include "common/flavour.h"
#include "link/ports.h"

using namespace ktic;

namespace {

int add_to_counter(int icdev, uint32_t amount, bool refuse_negative) {
  // One operation: no other thread's call on this handle comes between the
  // read and the write.
  OperationScope op;
  kt_long old = 0;
  if (int rc = val_read(icdev, &old); rc != 0) return rc;
  const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(old) + amount);
  if (refuse_negative && next < 0) return kErrNegative;
  return val_set(icdev, next);
}

}  // namespace

extern "C" {

kt_int val_inc(int icdev, kt_long amount) try {
  ktic::CallHold call;
  return call(add_to_counter(icdev, static_cast<uint32_t>(amount), false));
} catch (...) { return ktic::failed_call(); }

kt_int val_dec(int icdev, kt_long amount) try {
  ktic::CallHold call;
  return call(add_to_counter(icdev, 0u - static_cast<uint32_t>(amount), true));
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
