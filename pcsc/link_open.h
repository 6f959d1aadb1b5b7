// Opening the reader's line, by the device's exact path (no configuration
// file): the one place that knows how.
#pragma once

#include <string>

namespace ktic::pcsc {

// The library's handle (> 0), or its negative code.
int open_reader(const std::string &device, long speed);

}  // namespace ktic::pcsc
