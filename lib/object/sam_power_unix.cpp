// The SAM's supply: the Unix builds have sam_power_on and sam_power_down.
#include "object/reader.h"

namespace ktic::object {

int sam_power(int dev, bool on) { return on ? sam_power_on(dev) : sam_power_down(dev); }

}  // namespace ktic::object
