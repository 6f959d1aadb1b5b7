// Opening and closing the reader's line, by the device's exact path (no
// configuration file): the one place that knows how (the IFD fuzz target
// puts a reader in memory in its place).
#pragma once

#include <string>

#include "ktic.h"

namespace ktic::pcsc {

// Opens the reader object of the device at speed; 0 and *out, or the
// library's negative code.
int open_reader(const std::string &device, long speed, ktic_reader **out);

// Closes a reader open_reader gave.
void close_reader(ktic_reader *reader);

}  // namespace ktic::pcsc
