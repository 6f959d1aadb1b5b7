#include "link_open.h"

#include <cstring>

namespace ktic::pcsc {

int open_reader(const std::string &device, long speed, ktic_reader **out) {
  // By its exact path: any length, blanks included. Nothing is asked of the
  // reader here; the presence poll asks whether it answers.
  ktic_options o;
  std::memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.baud = static_cast<int32_t>(speed);
  return ktic_open(device.c_str(), &o, out);
}

void close_reader(ktic_reader *reader) { ktic_close(reader); }

}  // namespace ktic::pcsc
