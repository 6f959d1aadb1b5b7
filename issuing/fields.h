// Fields of a record in an issue file's data blocks: "${name:encoding:...}"
// takes the record's value of column name and gives the bytes the card
// holds for it, always exactly the field's width:
//
//   ${name:utf8:24}            text as UTF-8 in 24 bytes
//   ${name:gb18030:24:pad=0x20} text as GB18030, the rest filled with 0x20
//   ${pin:hex:3}               3 bytes written as hex digits ("12 34 56")
//   ${amount:bin:4}            an unsigned decimal number, 4 bytes big-endian
//   ${number:bcd:8}            decimal digits, packed BCD in 8 bytes, right-aligned
//   ${expiry:date:yymmdd:bcd}  an ISO date (2029-12-31) as 29 12 31 in BCD;
//                              yyyymmdd for four-digit years, ascii for digits as text
//   ${@serial:bcd:4}           the running number the issuing tool counts
//
// A value that does not fit its width is an error, never cut; text and hex
// shorter than the width are an error too unless pad= says what fills the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_text.h"
#include "issuing/records.h"

namespace ktic::issuing {

enum class Encoding { kUtf8, kGb18030, kHex, kBin, kBcd, kDate };

// The field that takes the issuing tool's running number: no column can
// have this name.
constexpr std::string_view kSerialField = "@serial";
// The widest text or hex field.
constexpr size_t kMaxFieldWidth = 4096;

struct FieldSpec {
  std::string name;
  Encoding encoding = Encoding::kUtf8;
  size_t width = 0;  // bytes on the card
  int pad = -1;      // text and hex: the byte that fills the rest, or -1
  bool four_digit_year = false;  // dates: yyyymmdd rather than yymmdd
  bool ascii = false;            // dates: digits as text rather than BCD
  bool operator==(const FieldSpec &o) const {
    return name == o.name && encoding == o.encoding && width == o.width && pad == o.pad &&
           four_digit_year == o.four_digit_year && ascii == o.ascii;
  }
};

// Parses the text between "${" and "}"; false and why when it is no field.
bool parse_field(std::string_view spec, FieldSpec &f, std::string &why);

// The bytes of value in the field, exactly f.width of them; false and why
// when the value does not fit or is not what the encoding takes.
bool encode_field(const FieldSpec &f, std::string_view value, std::vector<uint8_t> &out, std::string &why);

// The hook that fills a replay's fields from one record and the running
// number. The record is copied: the hook may outlive it.
calls::FieldHook field_hook(const Record &r, long long serial);

}  // namespace ktic::issuing
