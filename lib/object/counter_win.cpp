// The Windows build has no increase or decrease of the reader's counter.
#include "common/errors.h"
#include "object/reader.h"

namespace ktic::object {

int counter_add(int, int32_t) { return kErrUnsupported; }

}  // namespace ktic::object
