// The CPU-card and SAM operations of the Unix builds: the SAM's reset,
// exchanges and power, raw exchanges, and the card speed and SAM selection.
#include "common/errors.h"
#include "common/flavour.h"
#include "cpu/cpu.h"
#include "cpu/t1.h"

using namespace ktic;
using namespace ktic::cpu;

namespace {

// The target bytes that the frames name the card and the SAM by.
constexpr uint8_t kCard = byte(CardType::Cpu);
constexpr uint8_t kSam = byte(CardType::Sam);

}  // namespace

extern "C" {

kt_int sam_reset(int icdev, kt_int *count, unsigned char *atr) try {
  ktic::CallHold call;
  *count = 0;
  size_t n = 0;
  // One attempt. *count stays 0 on failure; on success the SAM's block-protocol state also starts
  // afresh.
  int rc = reset_once(icdev, kSam, atr, n);
  if (rc == 0) *count = static_cast<kt_int>(n);
  return call(rc);
} catch (...) { return ktic::failed_call(); }

kt_int cpu_comres(int icdev, kt_int len, const unsigned char *command, unsigned char *reply) try {
  ktic::CallHold call;
  // The card's raw frame ends in the whole-frame XOR, and the SAM's in the header-only XOR; both
  // get three attempts.
  return call(cpu::command(icdev, kCard, len, command, reply, Check::Whole));
} catch (...) { return ktic::failed_call(); }

kt_int sam_comres(int icdev, kt_int len, const unsigned char *command, unsigned char *reply) try {
  ktic::CallHold call;
  return call(cpu::command(icdev, kSam, len, command, reply, Check::Header));
} catch (...) { return ktic::failed_call(); }

kt_int sam_protocol(int icdev, kt_int len, const unsigned char *block, unsigned char *reply) try {
  ktic::CallHold call;
  size_t written = 0;
  // Failures count against the limit across the whole call, GET RESPONSE blocks included; the
  // reply's length in written is not passed back to the caller.
  return call(t1_exchange(icdev, {kSam, Check::Whole, Counting::WholeCall}, len, block, reply, written));
} catch (...) { return ktic::failed_call(); }

kt_int set_card_baud(int icdev, kt_int target, unsigned char value) try {
  ktic::CallHold call;
  // Only the low byte decides: 0 picks the card, anything else the SAM. For example, 0x100 picks
  // the card and 1 picks the SAM.
  const uint8_t tt = (target & 0xFF) == 0 ? kCard : kSam;
  return call(simple(icdev, Cmd::CardBaud, 0x00, tt, &value, 1));
} catch (...) { return ktic::failed_call(); }

kt_int sam_select(int icdev, unsigned char value) try {
  ktic::CallHold call;
  return call(simple(icdev, Cmd::SamSelect, 0x00, kSam, &value, 1));
} catch (...) { return ktic::failed_call(); }

kt_int sam_power_on(int icdev) try {
  // One attempt with no data bytes; the reply's data is not needed.
  ktic::CallHold call; return call(simple(icdev, Cmd::PowerOn, 0x00, kSam, nullptr, 0));
} catch (...) { return ktic::failed_call(); }

kt_int sam_power_down(int icdev) try {
  ktic::CallHold call; return call(simple(icdev, Cmd::PowerOff, 0x00, kSam, nullptr, 0));
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
