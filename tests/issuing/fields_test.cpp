// Field specs and the bytes each encoding gives, including every way a value
// can fail to fit.
#include <gtest/gtest.h>

#include "issuing/fields.h"

using ktic::issuing::encode_field;
using ktic::issuing::FieldSpec;
using ktic::issuing::parse_field;
using Bytes = std::vector<uint8_t>;

namespace {

TEST(Fields, Encodings) {
  struct Case {
    const char *spec;
    const char *value;
    Bytes want;
  } cases[] = {
      {"name:utf8:4", "Abc\x21", {'A', 'b', 'c', '!'}},
      {"name:utf8:6:pad=0x20", "张", {0xE5, 0xBC, 0xA0, 0x20, 0x20, 0x20}},
      {"name:gb18030:6:pad=0", "张三", {0xD5, 0xC5, 0xC8, 0xFD, 0, 0}},
      {"name:gb18030:4", "A\xE2\x82\xAC" "b", {'A', 0xA2, 0xE3, 'b'}},  // the euro sign
      {"name:gb18030:4", "\xF0\x9F\x98\x80", {0x94, 0x39, 0xFC, 0x36}},  // beyond the BMP: four bytes
      {"pin:hex:3", "12 34 5f", {0x12, 0x34, 0x5F}},
      {"pin:hex:4:pad=0xFF", "A1B2", {0xA1, 0xB2, 0xFF, 0xFF}},
      {"n:bin:1", "255", {0xFF}},
      {"n:bin:4", "305419896", {0x12, 0x34, 0x56, 0x78}},
      {"n:bin:2", "000000042", {0x00, 0x2A}},
      {"n:bin:8", "18446744073709551615", Bytes(8, 0xFF)},
      {"n:bcd:8", "6222020000000001", {0x62, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"n:bcd:3", "12345", {0x01, 0x23, 0x45}},
      {"n:bcd:2", "7", {0x00, 0x07}},
      {"d:date:yymmdd:bcd", "2029-12-31", {0x29, 0x12, 0x31}},
      {"d:date:yyyymmdd:bcd", "2028-02-29", {0x20, 0x28, 0x02, 0x29}},
      {"d:date:yymmdd:ascii", "2030-01-05", {'3', '0', '0', '1', '0', '5'}},
      {"d:date:yyyymmdd:ascii", "2000-02-29", {'2', '0', '0', '0', '0', '2', '2', '9'}},
      {"@serial:bcd:4", "1234", {0x00, 0x00, 0x12, 0x34}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " <- " + c.value);
    FieldSpec f;
    std::string why;
    ASSERT_TRUE(parse_field(c.spec, f, why)) << why;
    EXPECT_EQ(f.width, c.want.size());
    Bytes out;
    ASSERT_TRUE(encode_field(f, c.value, out, why)) << why;
    EXPECT_EQ(out, c.want);
  }
}

// A value that does not fit is refused with a reason, never cut or guessed.
TEST(Fields, ValuesThatDoNotFit) {
  struct Case {
    const char *spec;
    std::string value;
    const char *says;
  } cases[] = {
      {"name:utf8:4", "Abcde", "takes 5 bytes, the field holds 4"},
      {"name:utf8:4", "Ab", "pad= fills the rest"},
      {"name:utf8:8:pad=0x20", "\xC3\x28", "not UTF-8"},
      {"name:gb18030:3", "张三", "takes 4 bytes, the field holds 3"},
      {"name:gb18030:8:pad=0x20", "A\xEE\x9E\x8D", "has no GB18030 form"},  // a private-use character
      {"pin:hex:3", "12345", "not hex bytes"},
      {"pin:hex:3", "12 34 zz", "not hex bytes"},
      {"pin:hex:2", "123456", "takes 3 bytes"},
      {"pin:hex:2", "", "not hex bytes"},
      {"n:bin:1", "256", "does not fit 1 bytes"},
      {"n:bin:8", "18446744073709551616", "does not fit 8 bytes"},
      {"n:bin:4", "-1", "not an unsigned decimal number"},
      {"n:bin:4", "", "not an unsigned decimal number"},
      {"n:bin:4", "0x10", "not an unsigned decimal number"},
      {"n:bcd:2", "12345", "5 digits do not fit 2 BCD bytes"},
      {"n:bcd:4", "12a4", "not decimal digits"},
      {"n:bcd:4", " 1234", "not decimal digits"},
      {"d:date:yymmdd:bcd", "2029-13-01", "no day of the calendar"},
      {"d:date:yymmdd:bcd", "2029-02-29", "no day of the calendar"},
      {"d:date:yymmdd:bcd", "1900-02-29", "no day of the calendar"},
      {"d:date:yymmdd:bcd", "2029-04-31", "no day of the calendar"},
      {"d:date:yymmdd:bcd", "29-12-31", "not a date written yyyy-mm-dd"},
      {"d:date:yymmdd:bcd", "2029/12/31", "not a date written yyyy-mm-dd"},
      {"d:date:yymmdd:bcd", "", "not a date written yyyy-mm-dd"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " <- " + c.value);
    FieldSpec f;
    std::string why;
    ASSERT_TRUE(parse_field(c.spec, f, why)) << why;
    Bytes out;
    EXPECT_FALSE(encode_field(f, c.value, out, why));
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

TEST(Fields, SpecsThatAreNoFields) {
  struct Case {
    const char *spec;
    const char *says;
  } cases[] = {
      {"name", "needs an encoding"},
      {"name:latin1:4", "unknown encoding"},
      {"name:utf8", "width from 1 to 4096"},
      {"name:utf8:0", "width from 1 to 4096"},
      {"name:utf8:4097", "width from 1 to 4096"},
      {"n:bin:9", "width from 1 to 8"},
      {"n:bcd:33", "width from 1 to 32"},
      {"name:utf8:4:pad=256", "pad= takes a byte"},
      {"name:utf8:4:pad=0x20:pad=0x20", "not an option"},
      {"n:bin:4:pad=0", "not an option of a bin field"},
      {"d:date:ddmmyy:bcd", "yymmdd or yyyymmdd"},
      {"d:date:yymmdd", "form and its bytes"},
      {"d:date:yymmdd:bin", "bcd or ascii"},
      {"1st:utf8:4", "not a field name"},
      {"na me:utf8:4", "not a field name"},
      {":utf8:4", "not a field name"},
      {"@other:bcd:4", "not a field name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.spec);
    FieldSpec f;
    std::string why;
    EXPECT_FALSE(parse_field(c.spec, f, why));
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

TEST(Fields, TheHookTakesTheRecordsValuesAndTheRunningNumber) {
  ktic::issuing::Record r;
  r.key = "1001";
  r.fields = {{"id", "1001"}, {"姓名", "李四"}};
  const ktic::calls::FieldHook hook = ktic::issuing::field_hook(r, 77);
  Bytes out;
  std::string why;
  ASSERT_TRUE(hook("姓名:gb18030:4", out, why)) << why;
  EXPECT_EQ(out, (Bytes{0xC0, 0xEE, 0xCB, 0xC4}));
  ASSERT_TRUE(hook("@serial:bin:2", out, why)) << why;
  EXPECT_EQ(out, (Bytes{0x00, 77}));
  EXPECT_FALSE(hook("phone:utf8:4", out, why));
  EXPECT_NE(why.find("no field \"phone\""), std::string::npos) << why;
}

}  // namespace
