// Rows of the operations only the Unix builds have.
#include "calls/table_rows.h"

namespace ktic::calls {

void add_build_rows(std::vector<Call> &r) {
  r.push_back({"val_inc", "hn", kUnix, -1, 0, KTIC_THUNK(val_inc), "add to the counter"});
  r.push_back({"val_dec", "hn", kUnix, -1, 0, KTIC_THUNK(val_dec), "subtract from the counter (never below 0)"});
  r.push_back({"chk_baud", "s", kUnix, -1, 0, KTIC_THUNK(chk_baud), "find the reader's speed (config file)"});
  r.push_back({"ic_init_dev", "sn", kUnix, -1, 0, KTIC_THUNK(ic_init_dev), "open a serial device by its path at a speed"});
  r.push_back({"lib_ver", "o", kUnix, -1, 20, KTIC_THUNK(lib_ver), "library version"});
}

}  // namespace ktic::calls
