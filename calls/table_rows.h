#pragma once

#include <vector>

#include "calls/calls.h"
#include "calls/thunk.h"
#include "ktic.h"

namespace ktic::calls {

// Appends the rows of operations that only this build has.
void add_build_rows(std::vector<Call> &rows);

// A read that fills two bytes per unit it counts (16-bit words, or a data
// byte and its protection bit), which a row's sizing (one byte per unit)
// cannot say: arguments (handle, address, units, buffer).
template <kt_int (*Read)(int, kt_int, kt_int, unsigned char *), long long kMaxUnits>
long long read_two_per_unit(std::vector<Value> &v) {
  if (v.size() != 4) return KT_ERR_LENGTH;
  const long long len = v[2].num;
  if (len >= 1 && len <= kMaxUnits) v[3].bytes.assign(size_t(2 * len), 0);
  return Read(int(v[0].num), kt_int(v[1].num), kt_int(len), v[3].bytes.data());
}
// Rows of each group of card operations (a row whose operation a build
// lacks is left out of that build's table).
void add_security_rows(std::vector<Call> &rows);  // table_security.cpp
void add_eeprom_rows(std::vector<Call> &rows);    // table_eeprom.cpp
void add_cpu_rows(std::vector<Call> &rows);       // table_cpu.cpp

}  // namespace ktic::calls
