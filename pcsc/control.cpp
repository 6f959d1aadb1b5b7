#include "control.h"

extern "C" {
#include <PCSC/wintypes.h>
#include <PCSC/reader.h>
}

#include "ktic.h"

namespace ktic::pcsc {

namespace {

// Feature tags from 0x80 on are the vendor's.
struct Feature {
  uint8_t tag;
  unsigned long code;
};
// beep: one optional byte, the beep's length in the reader's units (as
// ktic_beep takes it; none: the reader's short beep). eject: no data.
constexpr Feature kBeep = {0x80, SCARD_CTL_CODE(3500)};
constexpr Feature kEject = {0x81, SCARD_CTL_CODE(3501)};
constexpr Feature kFeatures[] = {kBeep, kEject};

constexpr int kShortBeep = 10;

}  // namespace

ControlResult control(ktic_reader *reader, unsigned long code, const uint8_t *in, size_t n, std::vector<uint8_t> &out) {
  out.clear();
  if (code == CM_IOCTL_GET_FEATURE_REQUEST) {
    for (const Feature &f : kFeatures) {
      out.push_back(f.tag);
      out.push_back(4);
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(f.code >> shift));
    }
    return ControlResult::Done;
  }
  if (code == kBeep.code) {
    if (n > 1) return ControlResult::BadInput;
    return ktic_beep(reader, n ? in[0] : kShortBeep) == 0 ? ControlResult::Done : ControlResult::ReaderFailed;
  }
  if (code == kEject.code) {
    if (n) return ControlResult::BadInput;
    return ktic_eject(reader) == 0 ? ControlResult::Done : ControlResult::ReaderFailed;
  }
  return ControlResult::NotSupported;
}

}  // namespace ktic::pcsc
