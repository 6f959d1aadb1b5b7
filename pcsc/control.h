// IFDHControl: the reader's own services as vendor control codes, and the
// list of them that CM_IOCTL_GET_FEATURE_REQUEST returns (tag, length 4,
// the control code most significant byte first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ktic.h"

namespace ktic::pcsc {

enum class ControlResult { Done, NotSupported, BadInput, ReaderFailed };

// Carries out one control code on the reader; out receives the answer.
ControlResult control(ktic_reader *reader, unsigned long code, const uint8_t *in, size_t n, std::vector<uint8_t> &out);

}  // namespace ktic::pcsc
