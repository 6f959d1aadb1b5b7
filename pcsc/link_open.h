// Opening the reader's line. The library takes a link configuration file;
// the driver writes one to an anonymous memory file so that nothing lands on
// disk. This is the one place that knows that: when the library opens by
// path directly, only this function changes.
#pragma once

#include <string>

namespace ktic::pcsc {

// The library's handle (> 0), or its negative code.
int open_reader(const std::string &device, long speed);

}  // namespace ktic::pcsc
