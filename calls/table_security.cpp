// Rows of the security memory card operations.
#include "calls/table_rows.h"
#include "cards/security_facts.h"

namespace ktic::calls {

void add_security_rows(std::vector<Call> &r) {
  const std::vector<Call> rows = {
      // SLE4442 and SLE4432: 256 bytes, protection over 0-31.
      {"srd_4442", "hnno", kAll, 2, 0, KTIC_THUNK(srd_4442), "read an SLE4442 (address, length)"},
      {"swr_4442", "hnnx", kAll, -1, 0, KTIC_THUNK(swr_4442), "write an SLE4442 (address, length, data)"},
      {"prd_4442", "hno", kAll, 1, 0, KTIC_THUNK(prd_4442), "read the SLE4442 protection bits (length 4)"},
      {"pwr_4442", "hnnx", kAll, -1, 0, KTIC_THUNK(pwr_4442), "protect SLE4442 bytes 0-31 (address, length, their data)"},
      {"csc_4442", "hnx", kAll, -1, 0, KTIC_THUNK(csc_4442), "present the SLE4442 code (length 3, code)"},
      {"wsc_4442", "hnx", kAll, -1, 0, KTIC_THUNK(wsc_4442), "change the SLE4442 code (length 3, code)"},
      {"rsc_4442", "hno", kAll, 1, 0, KTIC_THUNK(rsc_4442), "read the SLE4442 code (length 3)"},
      {"rsct_4442", "hr", kAll, -1, 0, KTIC_THUNK(rsct_4442), "SLE4442 code tries left"},
      {"chk_4442", "h", kAll, -1, 0, KTIC_THUNK(chk_4442), "is it an SLE4442"},
      {"srd_4432", "hnno", kAll, 2, 0, KTIC_THUNK(srd_4432), "read an SLE4432 (address, length)"},
      {"swr_4432", "hnnx", kAll, -1, 0, KTIC_THUNK(swr_4432), "write an SLE4432 (address, length, data)"},
      {"prd_4432", "hno", kAll, 1, 0, KTIC_THUNK(prd_4432), "read the SLE4432 protection bits (length 4)"},
      {"pwr_4432", "hnnx", kAll, -1, 0, KTIC_THUNK(pwr_4432), "protect SLE4432 bytes 0-31 (address, length, their data)"},
      {"chk_4432", "h", kAll, -1, 0, KTIC_THUNK(chk_4432), "is it an SLE4432"},

      // SLE4428 and SLE4418: 1024 bytes, a protection bit each.
      {"srd_4428", "hnno", kAll, 2, 0, KTIC_THUNK(srd_4428), "read an SLE4428 (address, length)"},
      {"swr_4428", "hnnx", kAll, -1, 0, KTIC_THUNK(swr_4428), "write an SLE4428 (address, length, data)"},
      {"wrwpb_4428", "hnnx", kAll, -1, 0, KTIC_THUNK(wrwpb_4428), "write and protect SLE4428 bytes (address, length, data)"},
      {"pwr_4428", "hnnx", kAll, -1, 0, KTIC_THUNK(pwr_4428), "protect SLE4428 bytes (address, length, their data)"},
      {"rdwpb_4428", "hnno", kAll, -1, 0, read_two_per_unit<rdwpb_4428, facts::sle4428::kSize>, "read SLE4428 bytes with protection (address, length)"},
      {"csc_4428", "hnx", kAll, -1, 0, KTIC_THUNK(csc_4428), "present the SLE4428 code (length 2, code)"},
      {"wsc_4428", "hnx", kAll, -1, 0, KTIC_THUNK(wsc_4428), "change the SLE4428 code (length 2, code)"},
      {"rsc_4428", "hno", kAll, 1, 0, KTIC_THUNK(rsc_4428), "read the SLE4428 code (length 2)"},
      {"rsct_4428", "hr", kAll, -1, 0, KTIC_THUNK(rsct_4428), "SLE4428 code tries left"},
      {"chk_4428", "h", kAll, -1, 0, KTIC_THUNK(chk_4428), "is it an SLE4428"},
      {"srd_4418", "hnno", kAll, 2, 0, KTIC_THUNK(srd_4418), "read an SLE4418 (address, length)"},
      {"swr_4418", "hnnx", kAll, -1, 0, KTIC_THUNK(swr_4418), "write an SLE4418 (address, length, data)"},
      {"wrwpb_4418", "hnnx", kAll, -1, 0, KTIC_THUNK(wrwpb_4418), "write and protect SLE4418 bytes (address, length, data)"},
      {"pwr_4418", "hnnx", kAll, -1, 0, KTIC_THUNK(pwr_4418), "protect SLE4418 bytes (address, length, their data)"},
      {"rdwpb_4418", "hnno", kAll, -1, 0, read_two_per_unit<rdwpb_4418, facts::sle4428::kSize>, "read SLE4418 bytes with protection (address, length)"},
      {"chk_4418", "h", kAll, -1, 0, KTIC_THUNK(chk_4418), "is it an SLE4418 (no card access)"},

      // SLE4404: 52 bytes.
      {"srd_4404", "hnno", kAll, 2, 0, KTIC_THUNK(srd_4404), "read an SLE4404 (address, length)"},
      {"swr_4404", "hnnx", kAll, -1, 0, KTIC_THUNK(swr_4404), "write an SLE4404 (address, length, data)"},
      {"ser_4404", "hnn", kAll, -1, 0, KTIC_THUNK(ser_4404), "erase SLE4404 bytes (address, length)"},
      {"csc_4404", "hnx", kAll, -1, 0, KTIC_THUNK(csc_4404), "present the SLE4404 user code (length 2, code)"},
      {"cesc_4404", "hnx", kAll, -1, 0, KTIC_THUNK(cesc_4404), "present the SLE4404 erase code (length 4, code)"},
      {"rsc_4404", "hno", kAll, 1, 0, KTIC_THUNK(rsc_4404), "read the SLE4404 user code (length 2)"},
      {"wsc_4404", "hnx", kAll, -1, 0, KTIC_THUNK(wsc_4404), "change the SLE4404 user code (length 2, code)"},
      {"resc_4404", "hno", kAll, 1, 0, KTIC_THUNK(resc_4404), "read the SLE4404 erase code (length 4)"},
      {"wesc_4404", "hnx", kAll, -1, 0, KTIC_THUNK(wesc_4404), "change the SLE4404 erase code (length 4, code)"},
      {"rsct_4404", "hr", kAll, -1, 0, KTIC_THUNK(rsct_4404), "SLE4404 user code tries left"},
      {"resct_4404", "hr", kAll, -1, 0, KTIC_THUNK(resct_4404), "SLE4404 erases left"},
      {"clrpr_4404", "h", kAll, -1, 0, KTIC_THUNK(clrpr_4404), "clear the SLE4404 PR flag"},
      {"clrrd_4404", "h", kAll, -1, 0, KTIC_THUNK(clrrd_4404), "clear the SLE4404 RD flag"},
      {"fakefus_4404", "hn", kAll, -1, 0, KTIC_THUNK(fakefus_4404), "SLE4404 simulated fuse (1 on, 0 off)"},
      {"psnl_4404", "h", kAll, -1, 0, KTIC_THUNK(psnl_4404), "personalise an SLE4404"},
      {"chk_4404", "h", kAll, -1, 0, KTIC_THUNK(chk_4404), "is it an SLE4404"},

      // SLE4406: 13 bytes.
      {"srd_4406", "hnno", kAll, 2, 0, KTIC_THUNK(srd_4406), "read an SLE4406 (address, length)"},
      {"swr_4406", "hnnx", kAll, -1, 0, KTIC_THUNK(swr_4406), "write an SLE4406 (address, length, data)"},
      {"eswc_4406", "hn", kAll, -1, 0, KTIC_THUNK(eswc_4406), "SLE4406 single-address command (address)"},
      {"csc_4406", "hnx", kAll, -1, 0, KTIC_THUNK(csc_4406), "present the SLE4406 code (length 3, code)"},
      {"wsc_4406", "hnx", kAll, -1, 0, KTIC_THUNK(wsc_4406), "change the SLE4406 code (length 3, code)"},
      {"rsc_4406", "hno", kAll, 1, 0, KTIC_THUNK(rsc_4406), "read the SLE4406 code (length 3)"},
      {"rsct_4406", "hr", kAll, -1, 0, KTIC_THUNK(rsct_4406), "SLE4406 code tries left"},
      {"psnl_4406", "h", kAll, -1, 0, KTIC_THUNK(psnl_4406), "personalise an SLE4406"},
      {"chk_4406", "h", kAll, -1, 0, KTIC_THUNK(chk_4406), "is it an SLE4406"},

      // AT88SC102: zones 0-2, addresses inside the zone.
      {"srd_102", "hnnno", kAll, 3, 0, KTIC_THUNK(srd_102), "read an AT88SC102 (zone, address, length)"},
      {"swr_102", "hnnnx", kAll, -1, 0, KTIC_THUNK(swr_102), "write an AT88SC102 (zone, address, length, data)"},
      {"swrSC_102", "hnnnx", kAll, -1, 0, KTIC_THUNK(swrSC_102), "write AT88SC102 code bytes (zone, address, length, data)"},
      {"ser_102", "hnnn", kAll, -1, 0, KTIC_THUNK(ser_102), "erase AT88SC102 bytes (zone, address, length)"},
      {"csc_102", "hnx", kAll, -1, 0, KTIC_THUNK(csc_102), "present the AT88SC102 code (length 2, code)"},
      {"cesc_102", "hnnx", kAll, -1, 0, KTIC_THUNK(cesc_102), "present an AT88SC102 erase code (zone, length, code)"},
      {"rsc_102", "hno", kAll, 1, 0, KTIC_THUNK(rsc_102), "read the AT88SC102 code (length 2)"},
      {"wsc_102", "hnx", kAll, -1, 0, KTIC_THUNK(wsc_102), "change the AT88SC102 code (length 2, code)"},
      {"resc_102", "hnno", kAll, 2, 0, KTIC_THUNK(resc_102), "read an AT88SC102 erase code (zone, length)"},
      {"wesc_102", "hnnx", kAll, -1, 0, KTIC_THUNK(wesc_102), "change an AT88SC102 erase code (zone, length, code)"},
      {"rsct_102", "hr", kAll, -1, 0, KTIC_THUNK(rsct_102), "AT88SC102 code tries left"},
      {"resct_102", "hnr", kAll, -1, 0, KTIC_THUNK(resct_102), "AT88SC102 erases left (zone 2)"},
      {"clrpr_102", "hn", kAll, -1, 0, KTIC_THUNK(clrpr_102), "clear an AT88SC102 zone's PR flag (zone)"},
      {"clrrd_102", "hn", kAll, -1, 0, KTIC_THUNK(clrrd_102), "clear an AT88SC102 zone's RD flag (zone)"},
      {"fakefus_102", "hn", kAll, -1, 0, KTIC_THUNK(fakefus_102), "AT88SC102 simulated fuse (1 on, 0 off)"},
      {"psnl_102", "h", kAll, -1, 0, KTIC_THUNK(psnl_102), "personalise an AT88SC102"},
      {"chk_102", "h", kAll, -1, 0, KTIC_THUNK(chk_102), "is it an AT88SC102"},
  };
  r.insert(r.end(), rows.begin(), rows.end());

  // AT88SC1604 and AT88SC1604B: areas 0-4, addresses inside the area.
#define KTIC_1604_ROWS(sfx, chip)                                                                                   \
  {"srd_" #sfx, "hnnno", kAll, 3, 0, KTIC_THUNK(srd_##sfx), "read an " chip " (area, address, length)"},            \
      {"swr_" #sfx, "hnnnx", kAll, -1, 0, KTIC_THUNK(swr_##sfx), "write an " chip " (area, address, length, data)"}, \
      {"swrSC_" #sfx, "hnnnx", kAll, -1, 0, KTIC_THUNK(swrSC_##sfx),                                               \
       "write " chip " code bytes (area, address, length, data)"},                                                  \
      {"ser_" #sfx, "hnnn", kAll, -1, 0, KTIC_THUNK(ser_##sfx), "erase " chip " bytes (area, address, length)"},    \
      {"csc_" #sfx, "hnnx", kAll, -1, 0, KTIC_THUNK(csc_##sfx), "present an " chip " code (zone, length 2, code)"}, \
      {"cesc_" #sfx, "hnnx", kAll, -1, 0, KTIC_THUNK(cesc_##sfx),                                                  \
       "present an " chip " erase code (zone, length 2, code)"},                                                    \
      {"rsc_" #sfx, "hnno", kAll, 2, 0, KTIC_THUNK(rsc_##sfx), "read an " chip " code (zone, length 2)"},           \
      {"wsc_" #sfx, "hnnx", kAll, -1, 0, KTIC_THUNK(wsc_##sfx), "change an " chip " code (zone, length 2, code)"},  \
      {"resc_" #sfx, "hnno", kAll, 2, 0, KTIC_THUNK(resc_##sfx), "read an " chip " erase code (zone, length 2)"},   \
      {"wesc_" #sfx, "hnnx", kAll, -1, 0, KTIC_THUNK(wesc_##sfx),                                                  \
       "change an " chip " erase code (zone, length 2, code)"},                                                     \
      {"rsct_" #sfx, "hnr", kAll, -1, 0, KTIC_THUNK(rsct_##sfx), chip " code tries left (zone)"},                   \
      {"resct_" #sfx, "hnr", kAll, -1, 0, KTIC_THUNK(resct_##sfx), chip " erase code tries left (zone)"},           \
      {"clrpr_" #sfx, "hn", kAll, -1, 0, KTIC_THUNK(clrpr_##sfx), "clear an " chip " zone's PR flag (zone)"},       \
      {"clrrd_" #sfx, "hn", kAll, -1, 0, KTIC_THUNK(clrrd_##sfx), "clear an " chip " zone's RD flag (zone)"},       \
      {"fakefus_" #sfx, "hn", kAll, -1, 0, KTIC_THUNK(fakefus_##sfx), chip " simulated fuse (1 on, 0 off)"},       \
      {"psnl_" #sfx, "h", kAll, -1, 0, KTIC_THUNK(psnl_##sfx), "personalise an " chip},                             \
      {"chk_" #sfx, "h", kAll, -1, 0, KTIC_THUNK(chk_##sfx), "is it an " chip }
  const std::vector<Call> at1604 = {KTIC_1604_ROWS(1604, "AT88SC1604"), KTIC_1604_ROWS(1604b, "AT88SC1604B")};
#undef KTIC_1604_ROWS
  r.insert(r.end(), at1604.begin(), at1604.end());

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
  // AT88SC101: 172 bytes (not in the Windows build).
  const std::vector<Call> at101 = {
      {"srd_101", "hnno", kUnix, 2, 0, KTIC_THUNK(srd_101), "read an AT88SC101 (address, length)"},
      {"swr_101", "hnnx", kUnix, -1, 0, KTIC_THUNK(swr_101), "write an AT88SC101 (address, length, data)"},
      {"swrSC_101", "hnnx", kUnix, -1, 0, KTIC_THUNK(swrSC_101), "write AT88SC101 code bytes (address, length, data)"},
      {"ser_101", "hnn", kUnix, -1, 0, KTIC_THUNK(ser_101), "erase AT88SC101 bytes (address, length)"},
      {"csc_101", "hnx", kUnix, -1, 0, KTIC_THUNK(csc_101), "present the AT88SC101 code (length 2, code)"},
      {"cesc_101", "hnx", kUnix, -1, 0, KTIC_THUNK(cesc_101), "present the AT88SC101 erase code (length 4, code)"},
      {"rsc_101", "hno", kUnix, 1, 0, KTIC_THUNK(rsc_101), "read the AT88SC101 code (length 2)"},
      {"wsc_101", "hnx", kUnix, -1, 0, KTIC_THUNK(wsc_101), "change the AT88SC101 code (length 2, code)"},
      {"resc_101", "hno", kUnix, 1, 0, KTIC_THUNK(resc_101), "read the AT88SC101 erase code (length 4)"},
      {"wesc_101", "hnx", kUnix, -1, 0, KTIC_THUNK(wesc_101), "change the AT88SC101 erase code (length 4, code)"},
      {"rsct_101", "hr", kUnix, -1, 0, KTIC_THUNK(rsct_101), "AT88SC101 code tries left"},
      {"resct_101", "hr", kUnix, -1, 0, KTIC_THUNK(resct_101), "AT88SC101 erases left"},
      {"clrpr_101", "h", kUnix, -1, 0, KTIC_THUNK(clrpr_101), "clear the AT88SC101 PR flag"},
      {"clrrd_101", "h", kUnix, -1, 0, KTIC_THUNK(clrrd_101), "clear the AT88SC101 RD flag"},
      {"fakefus_101", "hn", kUnix, -1, 0, KTIC_THUNK(fakefus_101), "AT88SC101 simulated fuse (1 on, 0 off)"},
      {"psnl_101", "h", kUnix, -1, 0, KTIC_THUNK(psnl_101), "personalise an AT88SC101"},
      {"chk_101", "h", kUnix, -1, 0, KTIC_THUNK(chk_101), "is it an AT88SC101"},
  };
  r.insert(r.end(), at101.begin(), at101.end());
#else
  r.push_back({"set_idcode", "nnnx", kWindows, -1, 0, KTIC_THUNK(set_idcode),
               "extra identification codes (kind 0-8, count, length, codes)"});
#endif
}

}  // namespace ktic::calls
