// The Windows build has no command for the SAM's supply.
#include "common/errors.h"
#include "object/reader.h"

namespace ktic::object {

int sam_power(int, bool) { return kErrUnsupported; }

}  // namespace ktic::object
