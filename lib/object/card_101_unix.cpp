// The AT88SC101's row of the card table: the Unix builds have the chip.
#include "cards/security_facts.h"
#include "object/card_adapters.h"

namespace ktic::object {

const CardOps *at88sc101_row() {
  static const CardOps row = [] {
    namespace f = ktic::facts::at88sc101;
    CardOps c;
    c.name = "101";
    c.capacity = f::kSize;
    c.read = KTIC_READ(srd_101);
    c.write = KTIC_WRITE(swr_101);
    c.write_sc = KTIC_WRITE(swrSC_101);
    c.erase = KTIC_ERASE(ser_101);
    c.code_size = f::kCodeSize;
    c.erase_code_size = f::kEraseCodeSize;
    c.present[KTIC_CODE_SECURITY] = KTIC_CODE_IN(csc_101);
    c.present[KTIC_CODE_ERASE] = KTIC_CODE_IN(cesc_101);
    c.change[KTIC_CODE_SECURITY] = KTIC_CODE_IN(wsc_101);
    c.change[KTIC_CODE_ERASE] = KTIC_CODE_IN(wesc_101);
    c.read_code[KTIC_CODE_SECURITY] = KTIC_CODE_OUT(rsc_101);
    c.read_code[KTIC_CODE_ERASE] = KTIC_CODE_OUT(resc_101);
    c.counter[KTIC_CODE_SECURITY] = KTIC_COUNTER(rsct_101);
    c.counter[KTIC_CODE_ERASE] = KTIC_COUNTER(resct_101);
    c.clear_flag[KTIC_FLAG_PROTECT] = KTIC_ZONE(clrpr_101);
    c.clear_flag[KTIC_FLAG_READ] = KTIC_ZONE(clrrd_101);
    c.fuse = KTIC_FLAG(fakefus_101);
    c.personalise = KTIC_DEV(psnl_101);
    c.check = KTIC_DEV(chk_101);
    return c;
  }();
  return &row;
}

}  // namespace ktic::object
