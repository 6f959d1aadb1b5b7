// Rows of the operations only the Unix builds have.
#include "calls/apdu.h"
#include "calls/table_rows.h"

namespace ktic::calls {

// Unix rows, appended one by one; chk_baud takes a config-file path string here, not a port
// number.
void add_build_rows(std::vector<Call> &r) {
  r.push_back({KTIC_OP(val_inc, "hn"), -1, 0, KTIC_THUNK(val_inc), "add to the counter"});
  r.push_back({KTIC_OP(val_dec, "hn"), -1, 0, KTIC_THUNK(val_dec), "subtract from the counter (never below 0)"});
  r.push_back({KTIC_OP(chk_baud, "s"), -1, 0, KTIC_THUNK(chk_baud), "find the reader's speed (config file)"});
  r.push_back({KTIC_OP(ic_init_dev, "sn"), -1, 0, KTIC_THUNK(ic_init_dev), "open a serial device by its path at a speed"});
  r.push_back({KTIC_OP(lib_ver, "o"), -1, 20, KTIC_THUNK(lib_ver), "library version"});
}

// Resets the SAM into a KT_ATR_MAX buffer, then keeps only count bytes (e.g. 13) when the call
// succeeds with 1 to KT_ATR_MAX of them; otherwise atr ends empty.
long long reset_sam(int icdev, std::vector<uint8_t> &atr) {
  atr.assign(KT_ATR_MAX, 0);
  kt_int count = 0;
  const int rc = sam_reset(icdev, &count, atr.data());
  atr.resize(rc == 0 && count > 0 && count <= KT_ATR_MAX ? size_t(count) : 0);
  return rc;
}

}  // namespace ktic::calls
