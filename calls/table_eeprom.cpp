// Rows of the EEPROM and flash card operations.
#include "calls/table_rows.h"
#include "cards/eeprom_facts.h"

namespace ktic::calls {

namespace {

// The AT93C46A counts 16-bit words: its buffers hold two bytes per word,
// which the row's sizing (one byte per unit) cannot say.
constexpr long long kWords46a = eeprom::kThreeWire[eeprom::k93c46a].units;

// Hand-written thunk for the AT93C46A write row. It is needed because the data holds two bytes per
// word while the length argument counts words. The arguments are (handle, word address, words,
// data).
long long write_words(std::vector<Value> &v) {
  // Any argument count other than four is refused with KT_ERR_LENGTH before a value is read, so
  // v[2] and v[3] below always exist.
  if (v.size() != 4) return KT_ERR_LENGTH;
  // The length counts 16-bit words, so the check below doubles it: 3 words need 6 data bytes, and
  // a 5-byte buffer is refused.
  const long long len = v[2].num;
  // Data for fewer words than the length says would be read past its end.
  if (len >= 1 && v[3].bytes.size() < size_t(2 * len)) return KT_ERR_LENGTH;
  // The handle goes to swr_93c46a as int, the address and length as kt_int, and the data as a
  // pointer into v[3]'s bytes. A length below 1 skips the size check above and is passed on as it
  // is.
  return swr_93c46a(int(v[0].num), kt_int(v[1].num), kt_int(len), v[3].bytes.data());
}

}  // namespace

// Appends this group's rows to r in the order listed, after any rows r already holds. Each row
// pairs a name and argument letters with a thunk and a description, and KTIC_OP checks the letters
// against the function's parameters at compile time.
void add_eeprom_rows(std::vector<Call> &r) {
  // In the read rows, the number after the letters is the position of the length argument: 2 in
  // hnno, 3 in hnnno. The read_two_per_unit row and the rows without a length carry -1 there. The
  // next number is 0 except for rdstrg_45d041, whose one status byte gets 1. Write rows go through
  // card_write, and those with a matching read row name it, such as srd_24c01a.
  const std::vector<Call> rows = {
      // I2C EEPROM cards: (address, length) in bytes.
      {KTIC_OP(srd_24c01a, "hnno"), 2, 0, KTIC_THUNK(srd_24c01a), "read an AT24C01A (address, length)"},
      card_write({KTIC_OP(swr_24c01a, "hnnx"), -1, 0, KTIC_THUNK(swr_24c01a), "write an AT24C01A (address, length, data)"}, "srd_24c01a"),
      {KTIC_OP(chk_24c01a, "h"), -1, 0, KTIC_THUNK(chk_24c01a), "is it an AT24C01A"},
      {KTIC_OP(srd_24c02, "hnno"), 2, 0, KTIC_THUNK(srd_24c02), "read an AT24C02 (address, length)"},
      card_write({KTIC_OP(swr_24c02, "hnnx"), -1, 0, KTIC_THUNK(swr_24c02), "write an AT24C02 (address, length, data)"}, "srd_24c02"),
      {KTIC_OP(chk_24c02, "h"), -1, 0, KTIC_THUNK(chk_24c02), "is it an AT24C02"},
      {KTIC_OP(srd_24c04, "hnno"), 2, 0, KTIC_THUNK(srd_24c04), "read an AT24C04 (address, length)"},
      card_write({KTIC_OP(swr_24c04, "hnnx"), -1, 0, KTIC_THUNK(swr_24c04), "write an AT24C04 (address, length, data)"}, "srd_24c04"),
      {KTIC_OP(chk_24c04, "h"), -1, 0, KTIC_THUNK(chk_24c04), "is it an AT24C04"},
      {KTIC_OP(srd_24c08, "hnno"), 2, 0, KTIC_THUNK(srd_24c08), "read an AT24C08 (address, length)"},
      card_write({KTIC_OP(swr_24c08, "hnnx"), -1, 0, KTIC_THUNK(swr_24c08), "write an AT24C08 (address, length, data)"}, "srd_24c08"),
      {KTIC_OP(chk_24c08, "h"), -1, 0, KTIC_THUNK(chk_24c08), "is it an AT24C08"},
      {KTIC_OP(srd_24c16, "hnno"), 2, 0, KTIC_THUNK(srd_24c16), "read an AT24C16 (address, length)"},
      card_write({KTIC_OP(swr_24c16, "hnnx"), -1, 0, KTIC_THUNK(swr_24c16), "write an AT24C16 (address, length, data)"}, "srd_24c16"),
      {KTIC_OP(chk_24c16, "h"), -1, 0, KTIC_THUNK(chk_24c16), "is it an AT24C16"},
      {KTIC_OP(srd_24c32, "hnno"), 2, 0, KTIC_THUNK(srd_24c32), "read an AT24C32 (address, length)"},
      card_write({KTIC_OP(swr_24c32, "hnnx"), -1, 0, KTIC_THUNK(swr_24c32), "write an AT24C32 (address, length, data)"}, "srd_24c32"),
      {KTIC_OP(chk_24c32, "h"), -1, 0, KTIC_THUNK(chk_24c32), "is it an AT24C32"},
      {KTIC_OP(srd_24c64, "hnno"), 2, 0, KTIC_THUNK(srd_24c64), "read an AT24C64 (address, length)"},
      card_write({KTIC_OP(swr_24c64, "hnnx"), -1, 0, KTIC_THUNK(swr_24c64), "write an AT24C64 (address, length, data)"}, "srd_24c64"),
      {KTIC_OP(chk_24c64, "h"), -1, 0, KTIC_THUNK(chk_24c64), "is it an AT24C64"},
      {KTIC_OP(chk_up02, "h"), -1, 0, KTIC_THUNK(chk_up02), "is the I2C card at least 256 bytes"},
      {KTIC_OP(chk_up04, "h"), -1, 0, KTIC_THUNK(chk_up04), "is the I2C card at least 512 bytes"},
      {KTIC_OP(chk_up08, "h"), -1, 0, KTIC_THUNK(chk_up08), "is the I2C card at least 1 KiB"},
      {KTIC_OP(chk_up16, "h"), -1, 0, KTIC_THUNK(chk_up16), "is the I2C card at least 2 KiB"},
      {KTIC_OP(chk_up32, "h"), -1, 0, KTIC_THUNK(chk_up32), "is the I2C card at least 4 KiB"},
      // Three-wire EEPROM cards: the AT93C46A counts 16-bit words.
      {KTIC_OP(srd_93c46a, "hnno"), -1, 0, read_two_per_unit<srd_93c46a, kWords46a>, "read an AT93C46A (word address, words)"},
      card_write({KTIC_OP(swr_93c46a, "hnnx"), -1, 0, write_words, "write an AT93C46A (word address, words, 2 bytes a word)"}, "srd_93c46a"),
      card_write({KTIC_OP(eral_93c46a, "h"), -1, 0, KTIC_THUNK(eral_93c46a), "erase a whole AT93C46A"}),
      card_write({KTIC_OP(wral_93c46a, "h"), -1, 0, KTIC_THUNK(wral_93c46a), "write-all an AT93C46A"}),
      {KTIC_OP(chk_93c46a, "h"), -1, 0, KTIC_THUNK(chk_93c46a), "is it an AT93C46A"},
      {KTIC_OP(srd_93c46, "hnno"), 2, 0, KTIC_THUNK(srd_93c46), "read an AT93C46 (address, length)"},
      card_write({KTIC_OP(swr_93c46, "hnnx"), -1, 0, KTIC_THUNK(swr_93c46), "write an AT93C46 (address, length, data)"}, "srd_93c46"),
      card_write({KTIC_OP(eral_93c46, "h"), -1, 0, KTIC_THUNK(eral_93c46), "erase a whole AT93C46"}),
      card_write({KTIC_OP(wral_93c46, "h"), -1, 0, KTIC_THUNK(wral_93c46), "write-all an AT93C46"}),
      {KTIC_OP(chk_93c46, "h"), -1, 0, KTIC_THUNK(chk_93c46), "is it an AT93C46"},
      {KTIC_OP(srd_93c57, "hnno"), 2, 0, KTIC_THUNK(srd_93c57), "read an AT93C57 (address, length)"},
      card_write({KTIC_OP(swr_93c57, "hnnx"), -1, 0, KTIC_THUNK(swr_93c57), "write an AT93C57 (address, length, data)"}, "srd_93c57"),
      card_write({KTIC_OP(eral_93c57, "h"), -1, 0, KTIC_THUNK(eral_93c57), "erase a whole AT93C57"}),
      card_write({KTIC_OP(wral_93c57, "h"), -1, 0, KTIC_THUNK(wral_93c57), "write-all an AT93C57"}),
      {KTIC_OP(chk_93c57, "h"), -1, 0, KTIC_THUNK(chk_93c57), "is it an AT93C57"},
      {KTIC_OP(srd_93c66, "hnno"), 2, 0, KTIC_THUNK(srd_93c66), "read an AT93C66 (address, length)"},
      card_write({KTIC_OP(swr_93c66, "hnnx"), -1, 0, KTIC_THUNK(swr_93c66), "write an AT93C66 (address, length, data)"}, "srd_93c66"),
      card_write({KTIC_OP(eral_93c66, "h"), -1, 0, KTIC_THUNK(eral_93c66), "erase a whole AT93C66"}),
      card_write({KTIC_OP(wral_93c66, "h"), -1, 0, KTIC_THUNK(wral_93c66), "write-all an AT93C66"}),
      {KTIC_OP(chk_93c66, "h"), -1, 0, KTIC_THUNK(chk_93c66), "is it an AT93C66"},
      {KTIC_OP(chk_up57, "h"), -1, 0, KTIC_THUNK(chk_up57), "is the three-wire card at least 256 bytes"},
      // AT45D041 flash card: (page, offset, length).
      {KTIC_OP(srd_45d041, "hnnno"), 3, 0, KTIC_THUNK(srd_45d041), "read the AT45D041 (page, offset, length)"},
      card_write({KTIC_OP(swr_45d041, "hnnnx"), -1, 0, KTIC_THUNK(swr_45d041), "write the AT45D041 (page, offset, length, data)"}, "srd_45d041"),
      {KTIC_OP(rdstrg_45d041, "ho"), -1, 1, KTIC_THUNK(rdstrg_45d041), "the AT45D041's status byte"},
      {KTIC_OP(chk_45d041, "h"), -1, 0, KTIC_THUNK(chk_45d041), "is it an AT45D041"},
  };
  // insert copies the rows onto the end of r, so any build-only AT45D041 rows pushed below come
  // last in this group.
  r.insert(r.end(), rows.begin(), rows.end());
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
  // Only the Windows flavour builds these two rows; elsewhere the table has no write_45 or read_45
  // entry. The write names read_45 as its read row, just as swr_45d041 names srd_45d041.
  r.push_back(card_write({KTIC_OP(write_45, "hnnnx"), -1, 0, KTIC_THUNK(write_45),
                          "write the AT45D041 without the presence check (page, offset, length, data)"},
                         "read_45"));
  // Laid out like srd_45d041: (handle, page, offset, length, buffer), with the length at position
  // 3.
  r.push_back({KTIC_OP(read_45, "hnnno"), 3, 0, KTIC_THUNK(read_45),
               "read the AT45D041 without the presence check (page, offset, length)"});
#endif
}

}  // namespace ktic::calls
