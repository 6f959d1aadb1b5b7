// IFDHControl: the reader's own services as vendor control codes, and the
// list of them that CM_IOCTL_GET_FEATURE_REQUEST returns (tag, length 4,
// the control code most significant byte first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ktic::pcsc {

enum class ControlResult { Done, NotSupported, BadInput, ReaderFailed };

// Carries out one control code on the reader handle dev; out receives the
// answer.
ControlResult control(int dev, unsigned long code, const uint8_t *in, size_t n, std::vector<uint8_t> &out);

}  // namespace ktic::pcsc
