// Fields in data blocks, the list of writes a replay makes and its plan made
// without a reader, and reading a plan back from the card in the slot.
#include <map>

#include "calls/calls.h"
#include "calls/replay.h"
#include "eeprom_sys.h"

using namespace systest;
using ktic::calls::kReplayFileError;
using ktic::calls::ReadBack;
using ktic::calls::ReplayHooks;
using ktic::calls::WrittenArea;

namespace {

// A hook that knows a few names and says which specs it was asked for.
struct NamedFields {
  std::map<std::string, Bytes> values;
  std::vector<std::string> asked;
  ktic::calls::FieldHook hook() {
    return [this](std::string_view spec, std::vector<uint8_t> &out, std::string &why) {
      asked.emplace_back(spec);
      const auto it = values.find(std::string(spec));
      if (it == values.end()) {
        why = "no such field";
        return false;
      }
      out = it->second;
      return true;
    };
  }
};

class Fields : public EepromSystem {
 protected:
  ktic::calls::ReplayResult run(std::string_view text, const ReplayHooks &hooks = {}) {
    ktic::calls::FileRules rules;
    rules.folder = dir_.path();
    return ktic::calls::replay_text(fd_, text, ktic::calls::read_file, rules, hooks);
  }
  ktic::calls::ReplayResult plan(std::string_view text, const ReplayHooks &hooks, std::vector<WrittenArea> &areas,
                                 size_t &unplanned) {
    ktic::calls::FileRules rules;
    rules.folder = dir_.path();
    return ktic::calls::plan_text(text, ktic::calls::read_file, rules, hooks, areas, unplanned);
  }
  ReadBack read_back(const std::vector<WrittenArea> &areas, size_t *compared = nullptr) {
    long long code = 0;
    std::string why;
    const ReadBack r = ktic::calls::read_back(fd_, areas, code, why, compared);
    last_code_ = code;
    last_why_ = why;
    return r;
  }
  long long last_code_ = 0;
  std::string last_why_;
};

TEST_F(Fields, AFieldGivesItsBytesWhereItStands) {
  insert("at24c02");
  NamedFields f;
  f.values["name:x"] = {'A', 'B'};
  ReplayHooks hooks;
  hooks.field = f.hook();
  // The field's own braces do not end the block, inside a repetition too.
  const auto r = run("swr_24c02(icdev,0x10,0,*);{0x01, ${name:x}, (${name:x})*2, 0x02}", hooks);
  ASSERT_EQ(r.code, 0) << r.why;
  const Bytes m = card_memory();
  EXPECT_EQ(Bytes(m.begin() + 0x10, m.begin() + 0x18), (Bytes{1, 'A', 'B', 'A', 'B', 'A', 'B', 2}));
  EXPECT_FALSE(f.asked.empty());
  for (const std::string &s : f.asked) EXPECT_EQ(s, "name:x");
}

TEST_F(Fields, ABadFieldStopsTheFileBeforeTheFirstCall) {
  insert("at24c02");
  NamedFields f;
  f.values["a"] = {7};
  ReplayHooks hooks;
  hooks.field = f.hook();
  struct Case {
    const char *text;
    bool with_hook;
    size_t index;
    const char *says;
  } cases[] = {
      {"swr_24c02(icdev,0,1,*);{1}\nswr_24c02(icdev,1,1,*);{${b}}", true, 1, "no such field"},
      {"swr_24c02(icdev,0,1,*);{1}\nswr_24c02(icdev,1,1,*);{${a}}", false, 1, "where no record gives fields"},
      {"swr_24c02(icdev,0,1,*);{1}\nswr_24c02(icdev,1,1,*);{${a}", true, 1, "without its closing '}'"},
      {"swr_24c02(icdev,0,1,*);{1}\nswr_24c02(icdev,1,1,*);{${a{}}}", true, 1, "without its '}'"},
      // The field holds one byte, the count asks for two.
      {"swr_24c02(icdev,0,1,*);{1}\nswr_24c02(icdev,1,2,*);{${a}}", true, 1, "the count asks for 2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = run(c.text, c.with_hook ? hooks : ReplayHooks{});
    EXPECT_EQ(r.code, kReplayFileError);
    EXPECT_EQ(r.index, c.index);
    EXPECT_NE(r.why.find(c.says), std::string::npos) << r.why;
    EXPECT_EQ(card_memory()[0], 0xFF);
  }
}

// The plan made without a reader is what the replay then writes, with the
// counts made real and only the bytes the count takes.
TEST_F(Fields, ThePlanIsWhatTheReplayWrites) {
  insert("at24c02");
  NamedFields f;
  f.values["n"] = {0x12, 0x34};
  ReplayHooks hooks;
  hooks.field = f.hook();
  const std::string text =
      "swr_24c02(icdev,0x00,0,*);{${n},0x56}\n"
      "srd_24c02(icdev,0,4,\"back.bin\")\n"
      "swr_24c02(icdev,0xFD,-1,*);{1,2,3,4,5}\n"
      "swr_24c02(icdev,0x40,2,*);{9,8,7}\n"
      "swr_24c02(icdev,0x50,0,*);{<back.bin>}\n";
  std::vector<WrittenArea> planned, written;
  size_t unplanned = 99;
  const auto p = plan(text, hooks, planned, unplanned);
  ASSERT_EQ(p.code, 0) << p.why;
  // The last block includes what the read writes: not known before it runs.
  EXPECT_EQ(unplanned, 1u);
  ASSERT_EQ(planned.size(), 3u);
  hooks.written = &written;
  const auto r = run(text, hooks);
  ASSERT_EQ(r.code, 0) << r.why;
  ASSERT_EQ(written.size(), 4u);
  const struct {
    size_t index;
    long long address, count;
    Bytes data;
  } want[] = {{0, 0x00, 3, {0x12, 0x34, 0x56}}, {2, 0xFD, 3, {1, 2, 3}}, {3, 0x40, 2, {9, 8}}, {4, 0x50, 4, {0x12, 0x34, 0x56, 0xFF}}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(written[i].index, want[i].index);
    EXPECT_EQ(written[i].name, "swr_24c02");
    EXPECT_EQ(written[i].args[0], want[i].address);
    EXPECT_EQ(written[i].args[1], want[i].count);
    EXPECT_EQ(written[i].data, want[i].data);
    if (i < 3) {
      EXPECT_EQ(planned[i].index, written[i].index);
      EXPECT_EQ(planned[i].args, written[i].args);
      EXPECT_EQ(planned[i].data, written[i].data);
    }
  }
}

// A template with a later write over part of an earlier one, and an area
// whose bytes look the same written as blank.
constexpr const char *kTemplate =
    "swr_24c02(icdev,0x00,16,*);{(0x11)*16}\n"
    "swr_24c02(icdev,0x04,4,*);{0xA0,0xA1,0xA2,0xA3}\n"
    "swr_24c02(icdev,0x80,8,*);{(0xFF)*8}\n"
    "swr_24c02(icdev,0x90,3,*);{\"END\"}\n";

TEST_F(Fields, ReadBackTellsAllNoneAndPart) {
  insert("at24c02");
  std::vector<WrittenArea> areas;
  size_t unplanned = 0;
  ASSERT_EQ(plan(kTemplate, {}, areas, unplanned).code, 0);
  ASSERT_EQ(areas.size(), 4u);
  size_t compared = 0;
  // A blank card holds the all-0xFF area already: that proves nothing.
  EXPECT_EQ(read_back(areas, &compared), ReadBack::kNone) << last_why_;
  EXPECT_EQ(compared, 4u);

  // Stopped midway by a failing statement: the first two are on the card.
  const std::string half = std::string(kTemplate).insert(
      std::string(kTemplate).find("swr_24c02(icdev,0x80"), "swr_24c02(icdev,0x200,1,*);{0}\n");
  const auto r = run(half);
  ASSERT_NE(r.code, 0);
  EXPECT_EQ(r.index, 2u);
  EXPECT_EQ(read_back(areas), ReadBack::kPart);

  // The whole template: the overlapped area is expected as the later write left it.
  ASSERT_EQ(run(kTemplate).code, 0);
  EXPECT_EQ(read_back(areas), ReadBack::kAll) << last_why_;

  // One byte changed since: no longer all of it.
  Bytes m = card_memory();
  m[0x91] = 'X';
  set_card_memory(m);
  EXPECT_EQ(read_back(areas), ReadBack::kPart);
}

TEST_F(Fields, ReadBackWithoutAnythingToReadOrACard) {
  insert("at93c46");
  std::vector<WrittenArea> areas;
  size_t unplanned = 0;
  // An erase has no read partner: nothing can be compared.
  ASSERT_EQ(plan("eral_93c46(icdev);", {}, areas, unplanned).code, 0);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(read_back(areas), ReadBack::kNothingReadable);

  ASSERT_EQ(plan("swr_93c46(icdev,0,2,*);{1,2}", {}, areas, unplanned).code, 0);
  ASSERT_TRUE(sim().remove_card());
  EXPECT_EQ(read_back(areas), ReadBack::kFailed);
  EXPECT_NE(last_code_, 0);
  EXPECT_NE(last_why_.find("srd_93c46"), std::string::npos) << last_why_;
}

// Words and paged flash are read back the way they were written.
TEST_F(Fields, ReadBackOfWordsAndPagedFlash) {
  for (const auto &[kind, text] : std::vector<std::pair<std::string, std::string>>{
           {"at93c46a", "swr_93c46a(icdev,3,2,*);{0x12,0x34,0x56,0x78}"},
           {"at45d041", "swr_45d041(icdev,1,260,3000,*);{(0x5A,0xA5,0x3C)*1000}"}}) {
    SCOPED_TRACE(kind);
    insert(kind);
    std::vector<WrittenArea> areas;
    size_t unplanned = 0;
    ASSERT_EQ(plan(text, {}, areas, unplanned).code, 0);
    EXPECT_EQ(read_back(areas), ReadBack::kNone) << last_why_;
    ASSERT_EQ(run(text).code, 0);
    EXPECT_EQ(read_back(areas), ReadBack::kAll) << last_why_;
  }
}

// Every read partner in the table is a read of the same numbers.
TEST(OperationTable, ReadPartnersReadWhatTheirWriteWrote) {
  size_t partners = 0;
  for (const ktic::calls::Call &c : ktic::calls::table()) {
    if (!c.read_partner) continue;
    SCOPED_TRACE(c.name);
    ++partners;
    EXPECT_TRUE(c.writes_card);
    const ktic::calls::Call *r = ktic::calls::find(c.read_partner);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->writes_card);
    const std::string w = c.kinds, k = r->kinds;
    EXPECT_EQ(std::count(w.begin(), w.end(), 'n'), std::count(k.begin(), k.end(), 'n'));
    EXPECT_NE(k.find('o'), std::string::npos);
  }
  EXPECT_GT(partners, 20u);
}

}  // namespace
