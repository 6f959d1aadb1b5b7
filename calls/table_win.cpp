// Rows of the operations only the Windows build has (none yet beyond the
// shared ones; the COM-port and card issues add theirs here).
#include "calls/table_rows.h"

namespace ktic::calls {

void add_build_rows(std::vector<Call> &r) {
  r.push_back({KTIC_OP(chk_baud, "n"), -1, 0, KTIC_THUNK(chk_baud), "find the reader's speed (port number)"});
}

}  // namespace ktic::calls
