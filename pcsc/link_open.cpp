#include "link_open.h"

#include "ktic.h"

namespace ktic::pcsc {

int open_reader(const std::string &device, long speed) {
  // By its exact path: any length, blanks included. The presence poll asks
  // the reader whether it answers.
  return ic_init_dev(device.c_str(), static_cast<kt_long>(speed));
}

void close_reader(int dev) { ic_exit(dev); }

}  // namespace ktic::pcsc
