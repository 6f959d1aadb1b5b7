// The PC/SC driver's reader, opened from memory for the IFD fuzz target:
// every exchange goes to the transport the target set, whatever the handle.
#include "pcsc/link_open.h"

namespace ktic::pcsc {

int open_reader(const std::string &, long) { return 1000; }
void close_reader(int) {}

}  // namespace ktic::pcsc
