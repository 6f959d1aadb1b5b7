#pragma once

#include <cstddef>
#include <cstdint>

namespace ktic {

// Called with every version string read; the Unix builds set Reader_Type.
void note_version(const uint8_t *version, size_t len);

// Line-speed code that set_baud writes for a requested speed in this build.
int baud_code(long bps);

}  // namespace ktic
