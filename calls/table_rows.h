#pragma once

#include <vector>

#include "calls/calls.h"
#include "calls/thunk.h"
#include "ktic.h"

namespace ktic::calls {

// Appends the rows of operations that only this build has.
void add_build_rows(std::vector<Call> &rows);
// Rows of each group of card operations (a row whose operation a build
// lacks is left out of that build's table).
void add_security_rows(std::vector<Call> &rows);  // table_security.cpp
void add_eeprom_rows(std::vector<Call> &rows);    // table_eeprom.cpp
void add_cpu_rows(std::vector<Call> &rows);       // table_cpu.cpp

}  // namespace ktic::calls
