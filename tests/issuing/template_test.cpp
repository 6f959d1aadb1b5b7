// Templates: checked alone, every record checked against one before the
// first card, and a record issued on a virtual card giving exactly the
// planned bytes.
#include <gtest/gtest.h>

#include "eeprom_sys.h"
#include "issuing/template.h"
#include "ktic.h"

using namespace systest;
using ktic::issuing::Record;
using ktic::issuing::RecordSet;
using ktic::issuing::Template;

namespace {

// Builds a Record whose line is what the checker's problem texts cite as "line N"; the fields keep
// the order given.
Record record(std::string key, std::vector<std::pair<std::string, std::string>> fields, size_t line = 0) {
  Record r;
  r.key = std::move(key);
  r.line = line;
  r.fields = std::move(fields);
  return r;
}

// Loads the text as if read from card.dst, with default file rules; a load failure fails the test,
// but the template is still returned.
Template load(const std::string &text) {
  Template t;
  std::string why;
  EXPECT_TRUE(ktic::issuing::load_template_text(text, "card.dst", {}, t, why)) << why;
  return t;
}

// Three statements: 0x00 gets two fixed bytes and the number as 8 BCD bytes; 0x10 gets a 12-byte
// GB18030 name padded with 0x20, a 3-byte yymmdd BCD date and the running number as 4 binary
// bytes; 0x40 gets the pin as 3 hex bytes, matching the statement's count of 3.
constexpr const char *k24c02 =
    "swr_24c02(icdev,0x00,0,*);{0x4B,0x54,${number:bcd:8}}\n"
    "swr_24c02(icdev,0x10,0,*);{${name:gb18030:12:pad=0x20},${expiry:date:yymmdd:bcd},${@serial:bin:4}}\n"
    "swr_24c02(icdev,0x40,3,*);{${pin:hex:3}}\n";

TEST(Template, LoadingChecksTheTextAndNamesItsFields) {
  const Template t = load(k24c02);
  // Five fields, because @serial counts as one and they are listed in order of appearance, so pin
  // is the fifth.
  ASSERT_EQ(t.fields.size(), 5u);
  EXPECT_EQ(t.fields[0].name, "number");
  EXPECT_EQ(t.fields[4].name, "pin");
  EXPECT_EQ(t.sha256.size(), 64u);
  struct Case {
    const char *text;
    const char *says;
  } cases[] = {
      {"swr_24c02(icdev,0,1,*);{1}\nswr_24c02(icdev,0,0,*);{${name:latin1:4}}", "statement 1: field \"${name:latin1:4}\": unknown encoding"},
      // The field's width is what the count is checked against.
      {"swr_24c02(icdev,0,8,*);{${name:utf8:4}}", "statement 0: the data hold 4 bytes, the count asks for 8"},
      {"swr_24c02(icdev,0,0,*);{${name:utf8:4}", "statement 0: a data block without its closing '}'"},
  };
  // Only the start of the reason is compared, so each case must fail with exactly that prefix;
  // statements are numbered from 0, which is why the first case's bad field is reported in
  // statement 1.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Template bad;
    std::string why;
    EXPECT_FALSE(ktic::issuing::load_template_text(c.text, "bad.dst", {}, bad, why));
    EXPECT_EQ(why.substr(0, std::string(c.says).size()), c.says) << why;
  }
}

RecordSet cards() {
  RecordSet s;
  s.columns = {"number", "name", "expiry", "pin"};
  s.records = {
      record("6222020000000001", {{"number", "6222020000000001"}, {"name", "张三"}, {"expiry", "2029-12-31"}, {"pin", "123456"}}, 2),
      record("6222020000000002", {{"number", "6222020000000002"}, {"name", "欧阳娜娜娜娜娜"}, {"expiry", "2029-12-31"}, {"pin", "123456"}}, 3),
      record("6222020000000003", {{"number", "6222020000000003"}, {"name", "李四"}, {"expiry", "2029-02-30"}, {"pin", "12345g"}}, 4),
      record("6222020000000004", {{"number", "62220200000000040"}, {"name", "王\xEE\x9E\x8D"}, {"expiry", "2030-01-01"}, {"pin", "000000"}}, 5),
      record("6222020000000005", {{"number", "6222020000000005"}, {"name", "赵六"}, {"expiry", "2030-06-30"}, {"pin", "654321"}}, 6),
  };
  return s;
}

TEST(Template, EveryRecordIsCheckedBeforeTheFirstCard) {
  const Template t = load(k24c02);
  const RecordSet set = cards();
  const std::vector<std::string> want = {
      "line 3 (key 6222020000000002): \"name\": the value takes 14 bytes, the field holds 12",
      "line 4 (key 6222020000000003): \"expiry\": \"2029-02-30\" is no day of the calendar",
      "line 4 (key 6222020000000003): \"pin\": \"12345g\" is not hex bytes",
      "line 5 (key 6222020000000004): \"number\": 17 digits do not fit 8 BCD bytes",
      "line 5 (key 6222020000000004): \"name\": \"\xEE\x9E\x8D\" has no GB18030 form",
  };
  // The problem list is the same whether or not bad records are skipped; skip_bad only decides
  // whether the 2 good records, kept in order, are enough to go on.
  for (const bool skip_bad : {false, true}) {
    SCOPED_TRACE(skip_bad);
    const ktic::issuing::RecordCheck c = ktic::issuing::check_records(t, set, skip_bad);
    std::vector<std::string> got;
    for (const auto &p : c.problems) got.push_back(p.text());
    EXPECT_EQ(got, want);
    EXPECT_EQ(c.ok, skip_bad);
    EXPECT_EQ(c.skipped, skip_bad ? 3u : 0u);
    ASSERT_EQ(c.clean.size(), skip_bad ? 2u : 0u);
    if (skip_bad) {
      EXPECT_EQ(c.clean[0]->key, "6222020000000001");
      EXPECT_EQ(c.clean[1]->key, "6222020000000005");
    }
  }
}

TEST(Template, ATemplateTheRecordsCannotFillIssuesNothing) {
  const RecordSet set = cards();
  // A field no column gives: even skipping the bad leaves nothing to issue.
  auto c = ktic::issuing::check_records(load("swr_24c02(icdev,0,0,*);{${phone:utf8:11}}"), set, true);
  EXPECT_FALSE(c.ok);
  EXPECT_TRUE(c.clean.empty());
  ASSERT_EQ(c.problems.size(), 1u);
  EXPECT_EQ(c.problems[0].text(), "the template takes the field \"phone\", which the records do not have");
  // The running number of the last card must fit too: 5 cards from 98 reach 102.
  c = ktic::issuing::check_records(load("swr_24c02(icdev,0,0,*);{${@serial:bcd:1}}"), set, true, 98);
  EXPECT_FALSE(c.ok);
  ASSERT_EQ(c.problems.size(), 1u);
  EXPECT_NE(c.problems[0].text().find("running number 102"), std::string::npos) << c.problems[0].text();
  EXPECT_TRUE(ktic::issuing::check_records(load("swr_24c02(icdev,0,0,*);{${@serial:bcd:1}}"), set, false, 95).ok);
}

TEST(Template, APlanIsNamedByItsBytes) {
  const Template t = load(k24c02);
  const RecordSet set = cards();
  // One write per statement; the hash depends on both the record and the running number, so
  // repeating the call gives the same hash and changing either input gives another.
  const auto a = ktic::issuing::plan_record(t, set.records[0], 1);
  ASSERT_EQ(a.result.code, 0) << a.result.why;
  ASSERT_EQ(a.writes.size(), 3u);
  EXPECT_EQ(a.unplanned, 0u);
  EXPECT_EQ(a.sha256, ktic::issuing::plan_record(t, set.records[0], 1).sha256);
  EXPECT_NE(a.sha256, ktic::issuing::plan_record(t, set.records[0], 2).sha256);
  EXPECT_NE(a.sha256, ktic::issuing::plan_record(t, set.records[4], 1).sha256);
  // A record that does not fit has no plan.
  const auto bad = ktic::issuing::plan_record(t, set.records[1], 1);
  // Index 1 is the statement holding the name, the first one record 1 cannot fill.
  EXPECT_EQ(bad.result.code, ktic::calls::kReplayFileError);
  EXPECT_EQ(bad.result.index, 1u);
  EXPECT_TRUE(bad.sha256.empty());
  EXPECT_TRUE(bad.writes.empty());
}

class Issue : public EepromSystem {
 protected:
  // Issues the record and checks that the card was given exactly the plan.
  void issue_and_compare(const Template &t, const Record &r, long long serial) {
    // Before the write the card must hold none of the planned bytes (kNone), and afterwards all of
    // them (kAll). Hashing what replay_record actually wrote must give the plan's hash.
    const auto plan = ktic::issuing::plan_record(t, r, serial);
    ASSERT_EQ(plan.result.code, 0) << plan.result.why;
    long long code = 0;
    std::string why;
    EXPECT_EQ(ktic::calls::read_back(fd_, plan.writes, code, why), ktic::calls::ReadBack::kNone) << why;
    std::vector<ktic::calls::WrittenArea> written;
    const auto done = ktic::issuing::replay_record(fd_, t, r, serial, &written);
    ASSERT_EQ(done.code, 0) << done.why << " at " << done.index;
    EXPECT_EQ(ktic::issuing::writes_sha256(written), plan.sha256);
    EXPECT_EQ(ktic::calls::read_back(fd_, plan.writes, code, why), ktic::calls::ReadBack::kAll) << why;
  }
};

// The worked example of the issue-file guide, from its files to the card.
TEST_F(Issue, TheGuidesExampleOnAnAt24c02) {
  insert("at24c02");
  const std::string dst = dir_.write("card.dst", k24c02);
  const std::string csv = dir_.write("cards.csv",
                                     "number,name,expiry,pin\n"
                                     "6222020000000001,张三,2029-12-31,123456\n"
                                     "6222020000000005,赵六,2030-06-30,654321\n");
  Template t;
  std::string why;
  ktic::calls::FileRules rules;
  rules.folder = dir_.path();
  ASSERT_TRUE(ktic::issuing::load_template(dst, rules, t, why)) << why;
  RecordSet set;
  std::vector<ktic::issuing::Problem> problems;
  ASSERT_TRUE(ktic::issuing::read_csv(csv, "", set, problems));
  const auto checked = ktic::issuing::check_records(t, set, false);
  ASSERT_TRUE(checked.ok);
  ASSERT_EQ(checked.clean.size(), 2u);
  issue_and_compare(t, *checked.clean[0], 1);
  const Bytes m = card_memory();
  // 4B 54, then 6222020000000001 packed two digits a byte; byte 0x0A is outside the plan and keeps
  // the blank card's 0xFF.
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 11), (Bytes{0x4B, 0x54, 0x62, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF}));
  // The two GB18030 characters take 4 bytes, and 0x20 pads them out to the field's 12.
  const Bytes name = {0xD5, 0xC5, 0xC8, 0xFD, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  Bytes want = name;
  // 2029-12-31 as yymmdd BCD, running number 1 as 4 big-endian binary bytes, then an untouched
  // 0xFF.
  want.insert(want.end(), {0x29, 0x12, 0x31, 0x00, 0x00, 0x00, 0x01, 0xFF});
  EXPECT_EQ(Bytes(m.begin() + 0x10, m.begin() + 0x10 + long(want.size())), want);
  // The pin 123456 read as hex gives the 3 bytes 12 34 56.
  EXPECT_EQ(Bytes(m.begin() + 0x40, m.begin() + 0x44), (Bytes{0x12, 0x34, 0x56, 0xFF}));
}

TEST_F(Issue, ARecordOnAnSle4442WithItsOwnCode) {
  insert("sle4442");
  // The card's default code FF FF FF is presented first, so the writes are allowed; the last
  // statement then sets the pin as the new code.
  const Template t = load(
      "csc_4442(icdev,3,*);{0xFF,0xFF,0xFF}\n"
      "swr_4442(icdev,0x20,0,*);{${number:bcd:8},${name:gb18030:8:pad=0},${expiry:date:yyyymmdd:bcd}}\n"
      "swr_4442(icdev,0x40,0,*);{${@serial:bcd:4}}\n"
      "wsc_4442(icdev,3,*);{${pin:hex:3}}\n");
  const Record r = cards().records[4];
  issue_and_compare(t, r, 12345678);
  Bytes m(256);
  ASSERT_EQ(srd_4442(fd_, 0, 256, m.data()), 0);
  // Record 4's number in BCD, its name padded with zeros to 8 bytes, and 2030-06-30 as yyyymmdd
  // BCD in 4 bytes.
  const Bytes want = {0x62, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x05, 0xD5, 0xD4, 0xC1, 0xF9,
                      0, 0, 0, 0, 0x20, 0x30, 0x06, 0x30};
  EXPECT_EQ(Bytes(m.begin() + 0x20, m.begin() + 0x20 + long(want.size())), want);
  // Running number 12345678 as 4 BCD bytes.
  EXPECT_EQ(Bytes(m.begin() + 0x40, m.begin() + 0x44), (Bytes{0x12, 0x34, 0x56, 0x78}));
  // The card's code is now the record's.
  const Bytes code = {0x65, 0x43, 0x21};
  // The pin 654321 read as hex bytes is now the code, and presenting it succeeds.
  EXPECT_EQ(csc_4442(fd_, 3, code.data()), 0);
}

}  // namespace
