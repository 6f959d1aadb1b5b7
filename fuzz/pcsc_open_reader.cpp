// The PC/SC driver's reader, opened from memory for the IFD fuzz target:
// every exchange goes to the transport the target set, whatever the handle.
#include "fuzz/memory_reader.h"
#include "pcsc/link_open.h"

namespace ktic::pcsc {

int open_reader(const std::string &, long, ktic_reader **out) {
  *out = memory_reader();
  return 0;
}

void close_reader(ktic_reader *reader) { drop_memory_reader(reader); }

}  // namespace ktic::pcsc
