// The Windows build's CPU-card and SAM operations: one reset and one T=1
// exchange for both, the target chosen by an argument, with the count of
// bytes returned.
#include "common/errors.h"
#include "common/flavour.h"
#include "cpu/cpu.h"
#include "cpu/t1.h"

using namespace ktic;
using namespace ktic::cpu;

namespace {

uint8_t target_byte(kt_int target) { return target == 0 ? byte(CardType::Cpu) : byte(CardType::Sam); }

}  // namespace

extern "C" {

kt_int card_reset(int icdev, kt_int target, kt_int *count, unsigned char *atr) try {
  ktic::CallHold call;
  *count = 0;
  size_t n = 0;
  int rc = reset_once(icdev, target_byte(target), atr, n);
  if (rc == 0) *count = static_cast<kt_int>(n);
  return call(rc);
} catch (...) { return ktic::failed_call(); }

kt_int card_protocol(int icdev, kt_int target, kt_int len, const unsigned char *block, kt_int *count,
                     unsigned char *reply) try {
  ktic::CallHold call;
  size_t written = 0;
  int rc = t1_exchange(icdev, {target_byte(target), Check::Whole, Counting::WholeCall}, len, block, reply, written);
  if (rc == 0) *count = static_cast<kt_int>(written);
  return call(rc);
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
