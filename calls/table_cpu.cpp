// Rows of the microprocessor-card, SAM and card-detection operations.
#include "calls/table_rows.h"

namespace ktic::calls {

void add_cpu_rows(std::vector<Call> &r) {
  r.push_back({KTIC_OP(cpu_reset, "ho"), -1, KT_ATR_MAX, KTIC_THUNK(cpu_reset), "reset the CPU card (answer to reset)"});
  r.push_back({KTIC_OP(cpu_protocol, "hnxo"), -1, KT_T1_REPLY_MAX, KTIC_THUNK(cpu_protocol),
               "T=1 block to the CPU card, with follow-up (length, block)"});
  r.push_back({KTIC_OP(cpu_transmit, "hxnonr"), 4, 0, KTIC_THUNK(cpu_transmit),
               "APDU to the CPU card, T=1 spoken by the library (APDU, length, reply size)", "@2"});
  r.push_back({KTIC_OP(sam_transmit, "hxnonr"), 4, 0, KTIC_THUNK(sam_transmit),
               "APDU to the SAM, T=1 spoken by the library (APDU, length, reply size)", "@2"});
  r.push_back({KTIC_OP(chk_card, "h"), -1, 0, KTIC_THUNK(chk_card), "which memory card is in the slot (code, 0 none)"});
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
  r.push_back({KTIC_OP(card_reset, "hnro"), -1, KT_ATR_MAX, KTIC_THUNK(card_reset),
               "reset the CPU card (target 0) or the SAM"});
  r.push_back({KTIC_OP(card_protocol, "hnnxro"), -1, KT_T1_REPLY_MAX, KTIC_THUNK(card_protocol),
               "T=1 block to the CPU card (target 0) or the SAM (target, length, block)"});
#else
  r.push_back({KTIC_OP(sam_reset, "hro"), -1, KT_ATR_MAX, KTIC_THUNK(sam_reset), "reset the SAM (length, answer to reset)"});
  r.push_back({KTIC_OP(cpu_comres, "hnxo"), -1, KT_APDU_REPLY_MAX, KTIC_THUNK(cpu_comres),
               "raw command bytes to the CPU card (length, bytes)"});
  r.push_back({KTIC_OP(sam_comres, "hnxo"), -1, KT_APDU_REPLY_MAX, KTIC_THUNK(sam_comres),
               "raw command bytes to the SAM (length, bytes)"});
  r.push_back({KTIC_OP(sam_protocol, "hnxo"), -1, KT_T1_REPLY_MAX, KTIC_THUNK(sam_protocol),
               "T=1 block to the SAM, with follow-up (length, block)"});
  r.push_back({KTIC_OP(set_card_baud, "hnn"), -1, 0, KTIC_THUNK(set_card_baud),
               "card speed byte (target 0 card, else SAM; value)"});
  r.push_back({KTIC_OP(sam_select, "hn"), -1, 0, KTIC_THUNK(sam_select), "select a SAM"});
  r.push_back({KTIC_OP(sam_power_on, "h"), -1, 0, KTIC_THUNK(sam_power_on), "switch the SAM on"});
  r.push_back({KTIC_OP(sam_power_down, "h"), -1, 0, KTIC_THUNK(sam_power_down), "switch the SAM off"});
#endif
}

}  // namespace ktic::calls
