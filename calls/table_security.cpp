// Rows of the security memory card operations.
#include "calls/table_rows.h"
#include "cards/security_facts.h"

namespace ktic::calls {

// Appends the security memory card rows to r in a fixed order. First come the SLE and AT88SC102
// rows, then the AT88SC1604 and AT88SC1604B rows built by a macro, then the AT88SC101 rows or, in
// the Windows flavour, the set_idcode row. KTIC_OP checks every row at compile time, so each group
// compiles only where the build declares its functions with parameters that fit its letters. In
// the letters, h and n are integers, x a const byte pointer, o a writable byte buffer, and r a
// pointer to a 16- or 32-bit integer the call fills.
void add_security_rows(std::vector<Call> &r) {
  // The read rows give the position of their length argument after the letters. That is 2 for
  // (handle, address, length, buffer), 1 for the code and protection reads that take only a
  // length, and -1 elsewhere. Only the data writes name a read row in card_write; code,
  // protection, erase and fuse writes name none. The two rdwpb rows use read_two_per_unit, which
  // fills a data byte and its protection bit per byte: a length of 10 gets a 20-byte buffer. Both
  // rows bound the length by facts::sle4428::kSize, and a longer length leaves the buffer unsized.
  const std::vector<Call> rows = {
      // SLE4442 and SLE4432: 256 bytes, protection over 0-31.
      {KTIC_OP(srd_4442, "hnno"), 2, 0, KTIC_THUNK(srd_4442), "read an SLE4442 (address, length)"},
      card_write({KTIC_OP(swr_4442, "hnnx"), -1, 0, KTIC_THUNK(swr_4442), "write an SLE4442 (address, length, data)"}, "srd_4442"),
      {KTIC_OP(prd_4442, "hno"), 1, 0, KTIC_THUNK(prd_4442), "read the SLE4442 protection bits (length 4)"},
      card_write({KTIC_OP(pwr_4442, "hnnx"), -1, 0, KTIC_THUNK(pwr_4442), "protect SLE4442 bytes 0-31 (address, length, their data)"}),
      {KTIC_OP(csc_4442, "hnx"), -1, 0, KTIC_THUNK(csc_4442), "present the SLE4442 code (length 3, code)"},
      card_write({KTIC_OP(wsc_4442, "hnx"), -1, 0, KTIC_THUNK(wsc_4442), "change the SLE4442 code (length 3, code)"}),
      {KTIC_OP(rsc_4442, "hno"), 1, 0, KTIC_THUNK(rsc_4442), "read the SLE4442 code (length 3)"},
      {KTIC_OP(rsct_4442, "hr"), -1, 0, KTIC_THUNK(rsct_4442), "SLE4442 code tries left"},
      {KTIC_OP(chk_4442, "h"), -1, 0, KTIC_THUNK(chk_4442), "is it an SLE4442"},
      {KTIC_OP(srd_4432, "hnno"), 2, 0, KTIC_THUNK(srd_4432), "read an SLE4432 (address, length)"},
      card_write({KTIC_OP(swr_4432, "hnnx"), -1, 0, KTIC_THUNK(swr_4432), "write an SLE4432 (address, length, data)"}, "srd_4432"),
      {KTIC_OP(prd_4432, "hno"), 1, 0, KTIC_THUNK(prd_4432), "read the SLE4432 protection bits (length 4)"},
      card_write({KTIC_OP(pwr_4432, "hnnx"), -1, 0, KTIC_THUNK(pwr_4432), "protect SLE4432 bytes 0-31 (address, length, their data)"}),
      {KTIC_OP(chk_4432, "h"), -1, 0, KTIC_THUNK(chk_4432), "is it an SLE4432"},

      // SLE4428 and SLE4418: 1024 bytes, a protection bit each.
      {KTIC_OP(srd_4428, "hnno"), 2, 0, KTIC_THUNK(srd_4428), "read an SLE4428 (address, length)"},
      card_write({KTIC_OP(swr_4428, "hnnx"), -1, 0, KTIC_THUNK(swr_4428), "write an SLE4428 (address, length, data)"}, "srd_4428"),
      card_write({KTIC_OP(wrwpb_4428, "hnnx"), -1, 0, KTIC_THUNK(wrwpb_4428), "write and protect SLE4428 bytes (address, length, data)"}, "srd_4428"),
      card_write({KTIC_OP(pwr_4428, "hnnx"), -1, 0, KTIC_THUNK(pwr_4428), "protect SLE4428 bytes (address, length, their data)"}),
      {KTIC_OP(rdwpb_4428, "hnno"), -1, 0, read_two_per_unit<rdwpb_4428, facts::sle4428::kSize>, "read SLE4428 bytes with protection (address, length)"},
      {KTIC_OP(csc_4428, "hnx"), -1, 0, KTIC_THUNK(csc_4428), "present the SLE4428 code (length 2, code)"},
      card_write({KTIC_OP(wsc_4428, "hnx"), -1, 0, KTIC_THUNK(wsc_4428), "change the SLE4428 code (length 2, code)"}),
      {KTIC_OP(rsc_4428, "hno"), 1, 0, KTIC_THUNK(rsc_4428), "read the SLE4428 code (length 2)"},
      {KTIC_OP(rsct_4428, "hr"), -1, 0, KTIC_THUNK(rsct_4428), "SLE4428 code tries left"},
      {KTIC_OP(chk_4428, "h"), -1, 0, KTIC_THUNK(chk_4428), "is it an SLE4428"},
      {KTIC_OP(srd_4418, "hnno"), 2, 0, KTIC_THUNK(srd_4418), "read an SLE4418 (address, length)"},
      card_write({KTIC_OP(swr_4418, "hnnx"), -1, 0, KTIC_THUNK(swr_4418), "write an SLE4418 (address, length, data)"}, "srd_4418"),
      card_write({KTIC_OP(wrwpb_4418, "hnnx"), -1, 0, KTIC_THUNK(wrwpb_4418), "write and protect SLE4418 bytes (address, length, data)"}, "srd_4418"),
      card_write({KTIC_OP(pwr_4418, "hnnx"), -1, 0, KTIC_THUNK(pwr_4418), "protect SLE4418 bytes (address, length, their data)"}),
      {KTIC_OP(rdwpb_4418, "hnno"), -1, 0, read_two_per_unit<rdwpb_4418, facts::sle4428::kSize>, "read SLE4418 bytes with protection (address, length)"},
      {KTIC_OP(chk_4418, "h"), -1, 0, KTIC_THUNK(chk_4418), "is it an SLE4418 (no card access)"},

      // SLE4404: 52 bytes.
      {KTIC_OP(srd_4404, "hnno"), 2, 0, KTIC_THUNK(srd_4404), "read an SLE4404 (address, length)"},
      card_write({KTIC_OP(swr_4404, "hnnx"), -1, 0, KTIC_THUNK(swr_4404), "write an SLE4404 (address, length, data)"}, "srd_4404"),
      card_write({KTIC_OP(ser_4404, "hnn"), -1, 0, KTIC_THUNK(ser_4404), "erase SLE4404 bytes (address, length)"}),
      {KTIC_OP(csc_4404, "hnx"), -1, 0, KTIC_THUNK(csc_4404), "present the SLE4404 user code (length 2, code)"},
      {KTIC_OP(cesc_4404, "hnx"), -1, 0, KTIC_THUNK(cesc_4404), "present the SLE4404 erase code (length 4, code)"},
      {KTIC_OP(rsc_4404, "hno"), 1, 0, KTIC_THUNK(rsc_4404), "read the SLE4404 user code (length 2)"},
      card_write({KTIC_OP(wsc_4404, "hnx"), -1, 0, KTIC_THUNK(wsc_4404), "change the SLE4404 user code (length 2, code)"}),
      {KTIC_OP(resc_4404, "hno"), 1, 0, KTIC_THUNK(resc_4404), "read the SLE4404 erase code (length 4)"},
      card_write({KTIC_OP(wesc_4404, "hnx"), -1, 0, KTIC_THUNK(wesc_4404), "change the SLE4404 erase code (length 4, code)"}),
      {KTIC_OP(rsct_4404, "hr"), -1, 0, KTIC_THUNK(rsct_4404), "SLE4404 user code tries left"},
      {KTIC_OP(resct_4404, "hr"), -1, 0, KTIC_THUNK(resct_4404), "SLE4404 erases left"},
      {KTIC_OP(clrpr_4404, "h"), -1, 0, KTIC_THUNK(clrpr_4404), "clear the SLE4404 PR flag"},
      {KTIC_OP(clrrd_4404, "h"), -1, 0, KTIC_THUNK(clrrd_4404), "clear the SLE4404 RD flag"},
      card_write({KTIC_OP(fakefus_4404, "hn"), -1, 0, KTIC_THUNK(fakefus_4404), "SLE4404 simulated fuse (1 on, 0 off)"}),
      card_write({KTIC_OP(psnl_4404, "h"), -1, 0, KTIC_THUNK(psnl_4404), "personalise an SLE4404"}),
      {KTIC_OP(chk_4404, "h"), -1, 0, KTIC_THUNK(chk_4404), "is it an SLE4404"},

      // SLE4406: 13 bytes.
      {KTIC_OP(srd_4406, "hnno"), 2, 0, KTIC_THUNK(srd_4406), "read an SLE4406 (address, length)"},
      card_write({KTIC_OP(swr_4406, "hnnx"), -1, 0, KTIC_THUNK(swr_4406), "write an SLE4406 (address, length, data)"}, "srd_4406"),
      card_write({KTIC_OP(eswc_4406, "hn"), -1, 0, KTIC_THUNK(eswc_4406), "SLE4406 single-address command (address)"}),
      {KTIC_OP(csc_4406, "hnx"), -1, 0, KTIC_THUNK(csc_4406), "present the SLE4406 code (length 3, code)"},
      card_write({KTIC_OP(wsc_4406, "hnx"), -1, 0, KTIC_THUNK(wsc_4406), "change the SLE4406 code (length 3, code)"}),
      {KTIC_OP(rsc_4406, "hno"), 1, 0, KTIC_THUNK(rsc_4406), "read the SLE4406 code (length 3)"},
      {KTIC_OP(rsct_4406, "hr"), -1, 0, KTIC_THUNK(rsct_4406), "SLE4406 code tries left"},
      card_write({KTIC_OP(psnl_4406, "h"), -1, 0, KTIC_THUNK(psnl_4406), "personalise an SLE4406"}),
      {KTIC_OP(chk_4406, "h"), -1, 0, KTIC_THUNK(chk_4406), "is it an SLE4406"},

      // AT88SC102: zones 0-2, addresses inside the zone.
      {KTIC_OP(srd_102, "hnnno"), 3, 0, KTIC_THUNK(srd_102), "read an AT88SC102 (zone, address, length)"},
      card_write({KTIC_OP(swr_102, "hnnnx"), -1, 0, KTIC_THUNK(swr_102), "write an AT88SC102 (zone, address, length, data)"}, "srd_102"),
      card_write({KTIC_OP(swrSC_102, "hnnnx"), -1, 0, KTIC_THUNK(swrSC_102), "write AT88SC102 code bytes (zone, address, length, data)"}),
      card_write({KTIC_OP(ser_102, "hnnn"), -1, 0, KTIC_THUNK(ser_102), "erase AT88SC102 bytes (zone, address, length)"}),
      {KTIC_OP(csc_102, "hnx"), -1, 0, KTIC_THUNK(csc_102), "present the AT88SC102 code (length 2, code)"},
      {KTIC_OP(cesc_102, "hnnx"), -1, 0, KTIC_THUNK(cesc_102), "present an AT88SC102 erase code (zone, length, code)"},
      {KTIC_OP(rsc_102, "hno"), 1, 0, KTIC_THUNK(rsc_102), "read the AT88SC102 code (length 2)"},
      card_write({KTIC_OP(wsc_102, "hnx"), -1, 0, KTIC_THUNK(wsc_102), "change the AT88SC102 code (length 2, code)"}),
      {KTIC_OP(resc_102, "hnno"), 2, 0, KTIC_THUNK(resc_102), "read an AT88SC102 erase code (zone, length)"},
      card_write({KTIC_OP(wesc_102, "hnnx"), -1, 0, KTIC_THUNK(wesc_102), "change an AT88SC102 erase code (zone, length, code)"}),
      {KTIC_OP(rsct_102, "hr"), -1, 0, KTIC_THUNK(rsct_102), "AT88SC102 code tries left"},
      {KTIC_OP(resct_102, "hnr"), -1, 0, KTIC_THUNK(resct_102), "AT88SC102 erases left (zone 2)"},
      {KTIC_OP(clrpr_102, "hn"), -1, 0, KTIC_THUNK(clrpr_102), "clear an AT88SC102 zone's PR flag (zone)"},
      {KTIC_OP(clrrd_102, "hn"), -1, 0, KTIC_THUNK(clrrd_102), "clear an AT88SC102 zone's RD flag (zone)"},
      card_write({KTIC_OP(fakefus_102, "hn"), -1, 0, KTIC_THUNK(fakefus_102), "AT88SC102 simulated fuse (1 on, 0 off)"}),
      card_write({KTIC_OP(psnl_102, "h"), -1, 0, KTIC_THUNK(psnl_102), "personalise an AT88SC102"}),
      {KTIC_OP(chk_102, "h"), -1, 0, KTIC_THUNK(chk_102), "is it an AT88SC102"},
  };
  // These rows are copied onto r's end before the macro rows are built, so the AT88SC1604 rows
  // follow the AT88SC102 ones. Rows already in r keep their places.
  r.insert(r.end(), rows.begin(), rows.end());

  // AT88SC1604 and AT88SC1604B: areas 0-4, addresses inside the area.
#define KTIC_1604_ROWS(sfx, chip)                                                                              \
  {KTIC_OP(srd_##sfx, "hnnno"), 3, 0, KTIC_THUNK(srd_##sfx), "read an " chip " (area, address, length)"},       \
      card_write({KTIC_OP(swr_##sfx, "hnnnx"), -1, 0, KTIC_THUNK(swr_##sfx),                                  \
                  "write an " chip " (area, address, length, data)"},                                         \
                 "srd_" #sfx),                                                                                \
      card_write({KTIC_OP(swrSC_##sfx, "hnnnx"), -1, 0, KTIC_THUNK(swrSC_##sfx),                              \
                  "write " chip " code bytes (area, address, length, data)"}),                                \
      card_write({KTIC_OP(ser_##sfx, "hnnn"), -1, 0, KTIC_THUNK(ser_##sfx),                                   \
                  "erase " chip " bytes (area, address, length)"}),                                           \
      {KTIC_OP(csc_##sfx, "hnnx"), -1, 0, KTIC_THUNK(csc_##sfx), "present an " chip " code (zone, length 2, code)"}, \
      {KTIC_OP(cesc_##sfx, "hnnx"), -1, 0, KTIC_THUNK(cesc_##sfx),                                             \
       "present an " chip " erase code (zone, length 2, code)"},                                               \
      {KTIC_OP(rsc_##sfx, "hnno"), 2, 0, KTIC_THUNK(rsc_##sfx), "read an " chip " code (zone, length 2)"},      \
      card_write({KTIC_OP(wsc_##sfx, "hnnx"), -1, 0, KTIC_THUNK(wsc_##sfx),                                   \
                  "change an " chip " code (zone, length 2, code)"}),                                         \
      {KTIC_OP(resc_##sfx, "hnno"), 2, 0, KTIC_THUNK(resc_##sfx), "read an " chip " erase code (zone, length 2)"}, \
      card_write({KTIC_OP(wesc_##sfx, "hnnx"), -1, 0, KTIC_THUNK(wesc_##sfx),                                 \
                  "change an " chip " erase code (zone, length 2, code)"}),                                   \
      {KTIC_OP(rsct_##sfx, "hnr"), -1, 0, KTIC_THUNK(rsct_##sfx), chip " code tries left (zone)"},              \
      {KTIC_OP(resct_##sfx, "hnr"), -1, 0, KTIC_THUNK(resct_##sfx), chip " erase code tries left (zone)"},      \
      {KTIC_OP(clrpr_##sfx, "hn"), -1, 0, KTIC_THUNK(clrpr_##sfx), "clear an " chip " zone's PR flag (zone)"},  \
      {KTIC_OP(clrrd_##sfx, "hn"), -1, 0, KTIC_THUNK(clrrd_##sfx), "clear an " chip " zone's RD flag (zone)"},  \
      card_write({KTIC_OP(fakefus_##sfx, "hn"), -1, 0, KTIC_THUNK(fakefus_##sfx),                             \
                  chip " simulated fuse (1 on, 0 off)"}),                                                     \
      card_write({KTIC_OP(psnl_##sfx, "h"), -1, 0, KTIC_THUNK(psnl_##sfx), "personalise an " chip}),          \
      {KTIC_OP(chk_##sfx, "h"), -1, 0, KTIC_THUNK(chk_##sfx), "is it an " chip }
  // Each expansion of KTIC_1604_ROWS yields the same 17 rows for one chip. sfx is pasted onto each
  // operation name, so 1604b gives srd_1604b through chk_1604b. "srd_" #sfx becomes the string
  // "srd_1604b" that names the write row's read row. chip is joined to the neighbouring string
  // literals in each description. Both expansions sit in one braced list, so the AT88SC1604 rows
  // precede the AT88SC1604B rows. Unlike the AT88SC102 rows, the code and tries-left rows here
  // take a zone first, which puts the code reads' length at position 2.
  const std::vector<Call> at1604 = {KTIC_1604_ROWS(1604, "AT88SC1604"), KTIC_1604_ROWS(1604b, "AT88SC1604B")};
#undef KTIC_1604_ROWS
  // The 34 rows go after the AT88SC102 rows, followed by either the AT88SC101 rows or set_idcode.
  r.insert(r.end(), at1604.begin(), at1604.end());

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
  // AT88SC101: 172 bytes (not in the Windows build).
  const std::vector<Call> at101 = {
      {KTIC_OP(srd_101, "hnno"), 2, 0, KTIC_THUNK(srd_101), "read an AT88SC101 (address, length)"},
      card_write({KTIC_OP(swr_101, "hnnx"), -1, 0, KTIC_THUNK(swr_101), "write an AT88SC101 (address, length, data)"}, "srd_101"),
      card_write({KTIC_OP(swrSC_101, "hnnx"), -1, 0, KTIC_THUNK(swrSC_101), "write AT88SC101 code bytes (address, length, data)"}),
      card_write({KTIC_OP(ser_101, "hnn"), -1, 0, KTIC_THUNK(ser_101), "erase AT88SC101 bytes (address, length)"}),
      {KTIC_OP(csc_101, "hnx"), -1, 0, KTIC_THUNK(csc_101), "present the AT88SC101 code (length 2, code)"},
      {KTIC_OP(cesc_101, "hnx"), -1, 0, KTIC_THUNK(cesc_101), "present the AT88SC101 erase code (length 4, code)"},
      {KTIC_OP(rsc_101, "hno"), 1, 0, KTIC_THUNK(rsc_101), "read the AT88SC101 code (length 2)"},
      card_write({KTIC_OP(wsc_101, "hnx"), -1, 0, KTIC_THUNK(wsc_101), "change the AT88SC101 code (length 2, code)"}),
      {KTIC_OP(resc_101, "hno"), 1, 0, KTIC_THUNK(resc_101), "read the AT88SC101 erase code (length 4)"},
      card_write({KTIC_OP(wesc_101, "hnx"), -1, 0, KTIC_THUNK(wesc_101), "change the AT88SC101 erase code (length 4, code)"}),
      {KTIC_OP(rsct_101, "hr"), -1, 0, KTIC_THUNK(rsct_101), "AT88SC101 code tries left"},
      {KTIC_OP(resct_101, "hr"), -1, 0, KTIC_THUNK(resct_101), "AT88SC101 erases left"},
      {KTIC_OP(clrpr_101, "h"), -1, 0, KTIC_THUNK(clrpr_101), "clear the AT88SC101 PR flag"},
      {KTIC_OP(clrrd_101, "h"), -1, 0, KTIC_THUNK(clrrd_101), "clear the AT88SC101 RD flag"},
      card_write({KTIC_OP(fakefus_101, "hn"), -1, 0, KTIC_THUNK(fakefus_101), "AT88SC101 simulated fuse (1 on, 0 off)"}),
      card_write({KTIC_OP(psnl_101, "h"), -1, 0, KTIC_THUNK(psnl_101), "personalise an AT88SC101"}),
      {KTIC_OP(chk_101, "h"), -1, 0, KTIC_THUNK(chk_101), "is it an AT88SC101"},
  };
  // Only flavours other than Windows reach this append, so there the AT88SC101 rows close the
  // security group. The AT88SC101 takes no zone, and its user and erase codes have lengths 2 and
  // 4, as in the SLE4404 rows.
  r.insert(r.end(), at101.begin(), at101.end());
#else
  // The Windows flavour adds set_idcode instead. It is the one row in this group whose letters do
  // not begin with h, since its first argument is a kind from 0 to 8. It has no length position, a
  // 0 size and no card_write wrapper.
  r.push_back({KTIC_OP(set_idcode, "nnnx"), -1, 0, KTIC_THUNK(set_idcode),
               "extra identification codes (kind 0-8, count, length, codes)"});
#endif
}

}  // namespace ktic::calls
