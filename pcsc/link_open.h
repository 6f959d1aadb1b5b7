// Opening and closing the reader's line, by the device's exact path (no
// configuration file): the one place that knows how (the IFD fuzz target
// puts a reader in memory in its place).
#pragma once

#include <string>

namespace ktic::pcsc {

// The library's handle (> 0), or its negative code.
int open_reader(const std::string &device, long speed);

// Closes a handle open_reader gave.
void close_reader(int dev);

}  // namespace ktic::pcsc
