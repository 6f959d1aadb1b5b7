// Rows of the operations only the Windows build has (none yet beyond the
// shared ones; the COM-port and card issues add theirs here).
#include "calls/apdu.h"
#include "calls/table_rows.h"

namespace ktic::calls {

void add_build_rows(std::vector<Call> &r) {
  r.push_back({KTIC_OP(chk_baud, "n"), -1, 0, KTIC_THUNK(chk_baud), "find the reader's speed (port number)"});
}

// The Windows build resets the SAM as target 1 of card_reset.
long long reset_sam(int icdev, std::vector<uint8_t> &atr) {
  atr.assign(KT_ATR_MAX, 0);
  kt_int count = 0;
  const int rc = card_reset(icdev, 1, &count, atr.data());
  atr.resize(rc == 0 && count > 0 && count <= KT_ATR_MAX ? size_t(count) : 0);
  return rc;
}

}  // namespace ktic::calls
