#pragma once

#include <vector>

#include "calls/calls.h"
#include "calls/thunk.h"
#include "ktic.h"

namespace ktic::calls {

// Appends the rows of operations that only this build has.
void add_build_rows(std::vector<Call> &rows);

}  // namespace ktic::calls
