// Rows of the operations only the Unix builds have.
#include "calls/table_rows.h"

namespace ktic::calls {

void add_build_rows(std::vector<Call> &r) {
  r.push_back({KTIC_OP(val_inc, "hn"), -1, 0, KTIC_THUNK(val_inc), "add to the counter"});
  r.push_back({KTIC_OP(val_dec, "hn"), -1, 0, KTIC_THUNK(val_dec), "subtract from the counter (never below 0)"});
  r.push_back({KTIC_OP(chk_baud, "s"), -1, 0, KTIC_THUNK(chk_baud), "find the reader's speed (config file)"});
  r.push_back({KTIC_OP(ic_init_dev, "sn"), -1, 0, KTIC_THUNK(ic_init_dev), "open a serial device by its path at a speed"});
  r.push_back({KTIC_OP(lib_ver, "o"), -1, 20, KTIC_THUNK(lib_ver), "library version"});
}

}  // namespace ktic::calls
