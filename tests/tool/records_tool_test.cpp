// ktic issue TEMPLATE --records FILE against virtual readers with feeders
// that keep every card they eject: each record on exactly one card, a run
// that goes on after a stop, and a journal that belongs to another template
// or record set refused.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include "issuing/records.h"
#include "issuing/template.h"
#include "ktic.h"
#include "records_fixture.h"
#include "support/eventually.h"

namespace {

using namespace tooltest;
using namespace ktic::issuing;

// Twenty records on two readers: every kept card holds its record, the
// journal says so, and a second run has nothing left to do.
TEST_F(RecordsTool, TwentyRecordsOnTwoReaders) {
  records(20);
  readers(2);
  auto r = issue();
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("20 issued, 0 failed, 0 spoiled, 0 in doubt, 0 pending (20 records)"), std::string::npos)
      << r.err;
  check_exactly_once(20);
  EXPECT_EQ(kept().size(), 20u);
  // Each attempt names the reader that made it by that reader's serial number.
  for (const Attempt &a : journal_rows()) {
    const std::string k = a.device.substr(a.device.size() - 1);
    std::string hex;
    for (const char c : "READER" + k + std::string(9, ' ')) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
    EXPECT_EQ(a.reader_snr, hex) << a.device;
  }

  r = issue();
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("20 records, 0 to issue"), std::string::npos) << r.err;
  EXPECT_EQ(kept().size(), 20u);

  const auto j = tooltest::run_tool(dir_.path(), "", {"journal", dir_.file("records.journal")});
  EXPECT_EQ(j.exit, 0) << j.err;
  EXPECT_NE(j.out.find("20 issued, 0 failed, 0 spoiled, 0 in doubt, 0 pending"), std::string::npos) << j.out;
}

// Ctrl-C finishes the cards in hand; the next run issues the rest.
TEST_F(RecordsTool, ResumeAfterAStop) {
  records(12);
  readers(2, true);
  std::vector<std::string> a = argv({}, true);
  a.insert(a.begin(), KTIC_TOOL);
  pid_t pid = tooltest::spawn_tool(dir_.path(), a);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(testing_support::eventually([&] { return kept().size() >= 3; }));
  kill(pid, SIGINT);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 130);
  Summary s;
  journal_rows(&s);
  EXPECT_GT(s.count(RecordState::kPending), 0u);
  EXPECT_EQ(s.count(RecordState::kDoubt), 0u);  // a stop ends the cards in hand
  const auto r = issue({}, true);
  ASSERT_EQ(r.exit, 0) << r.err;
  check_exactly_once(12);
  journal_rows(&s);
  EXPECT_EQ(s.count(RecordState::kIssued), 12u);
}

// The records as a database holds them: known by the file's first bytes,
// its only table read without --table. A value with a NUL byte in it is
// refused with its line and key before any card.
TEST_F(RecordsTool, RecordSourcesAreReadAsTheySay) {
  const std::string db = dir_.file("records.db");
  sqlite3 *h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE cards(number TEXT, name TEXT);"
                            "INSERT INTO cards VALUES('10000001','holder1'),('10000002','holder2');",
                         nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);
  readers(1);
  auto a = argv({});
  *std::find(a.begin(), a.end(), dir_.file("records.csv")) = db;
  auto r = tooltest::run_tool(dir_.path(), "", a);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("2 issued, 0 failed"), std::string::npos) << r.err;
  EXPECT_EQ(kept().size(), 2u);

  std::ofstream(dir_.file("records.csv"), std::ios::binary) << std::string("number,name\n10000003,hol\0der3\n", 30);
  r = issue();
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("line 2 (key 10000003): the field \"name\" holds a NUL byte"), std::string::npos) << r.err;
  EXPECT_EQ(kept().size(), 2u);
}

// A journal belongs to one template and one record set.
TEST_F(RecordsTool, AJournalOfAnotherTemplateOrRecordSetIsRefused) {
  records(2);
  readers(1);
  ASSERT_EQ(issue().exit, 0);
  std::ofstream(dir_.file("card.dst"), std::ios::app) << "\n";
  auto r = issue();
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("belongs to another template"), std::string::npos) << r.err;
  std::ofstream(dir_.file("card.dst")) << kTemplate;
  records(3);
  r = issue();
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("belongs to another record set"), std::string::npos) << r.err;
  EXPECT_EQ(kept().size(), 2u);  // nothing more was issued
  r = issue({"--journal", dir_.file("card.dst")});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("not a ktic journal"), std::string::npos) << r.err;
}

// ktic journal: the summary, the records in one state, the exports, and
// files that are not journals.
TEST_F(RecordsTool, TheJournalCommandListsAndExports) {
  records(3);
  std::ofstream(dir_.file("records.csv"), std::ios::app) << "10000004,a name far too long for its field\n";
  readers(1);
  auto r = issue({"--skip-bad"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string journal = dir_.file("records.journal");
  struct Row {
    std::vector<std::string> words;
    int exit;
    std::string out;  // expected in standard output (or error, for a refusal)
    size_t lines;     // of standard output
  } rows[] = {
      {{"journal", journal}, 0, "3 issued, 0 failed, 0 spoiled, 0 in doubt, 1 pending (3 attempts)", 4},
      {{"journal", journal, "--state", "pending"}, 0, "10000004\n", 1},
      {{"journal", journal, "--state", "issued"}, 0, "10000002  card 2 on " + dir_.file("reader0"), 3},
      {{"journal", journal, "--state", "doubt"}, 0, "", 0},
      {{"journal", journal, "--csv"}, 0, "key,state,attempt,serial,device,reader_snr,started,ended,outcome,", 5},
      {{"journal", journal, "--json", "--state", "issued"}, 0, "{\"key\":\"10000001\",\"state\":\"issued\",\"attempt\":1,", 3},
      {{"journal", journal, "--state", "lost"}, 2, "no state lost", 0},
      {{"journal", "/dev/null"}, 4, "is not a regular file", 0},
      {{"journal", dir_.file("records.csv")}, 4, "not a ktic journal", 0},
  };
  for (const Row &row : rows) {
    const auto j = tooltest::run_tool(dir_.path(), "", row.words);
    SCOPED_TRACE(row.words.back());
    EXPECT_EQ(j.exit, row.exit) << j.err;
    EXPECT_NE((row.exit == 0 ? j.out : j.err).find(row.out), std::string::npos) << j.out << j.err;
    EXPECT_EQ(size_t(std::count(j.out.begin(), j.out.end(), '\n')), row.lines) << j.out;
  }
}

// Keys are text in UTF-8 (here holders' names): the JSON lines carry them
// as the characters they are. With the tool's --json every form of the
// command is one JSON value: the summary an object, a listing or the
// export an array in one.
TEST_F(RecordsTool, JsonKeepsTextAsUnicodeAndIsOneValue) {
  std::ofstream(dir_.file("records.csv")) << "number,name\n10000001,张三\n10000002,李四\n";
  readers(1);
  auto r = tooltest::run_tool(dir_.path(), "", [&] {
    auto a = argv({"--key", "name"});
    a.insert(a.begin(), "--json");
    return a;
  }());
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string journal = dir_.file("records.journal");
  auto j = tooltest::run_tool(dir_.path(), "", {"journal", journal, "--json"});
  EXPECT_NE(j.out.find("{\"key\":\"张三\",\"state\":\"issued\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("}\n{\"key\":\"李四\""), std::string::npos) << j.out;  // a line each
  struct Row {
    std::vector<std::string> words;
    std::string starts;
  } rows[] = {
      {{"--json", "journal", journal},
       "{\"command\":\"journal\",\"result\":0,\"journal\":\"" + journal + "\",\"template_sha256\":\""},
      {{"--json", "journal", journal, "--state", "issued"},
       "{\"command\":\"journal\",\"result\":0,\"state\":\"issued\",\"records\":[{\"key\":\"张三\""},
      {{"--json", "journal", journal, "--json"}, "{\"command\":\"journal\",\"result\":0,\"attempts\":[{\"key\":\"张三\""},
      {{"--json", "journal", journal, "--csv"}, "{\"command\":\"journal\",\"result\":null,\"exit\":2,"},
  };
  for (const Row &row : rows) {
    j = tooltest::run_tool(dir_.path(), "", row.words);
    EXPECT_EQ(j.out.rfind(row.starts, 0), 0u) << j.out;
    EXPECT_EQ(std::count(j.out.begin(), j.out.end(), '\n'), 1) << j.out;
  }
  j = tooltest::run_tool(dir_.path(), "", {"--json", "journal", journal});
  EXPECT_NE(j.out.find(",\"records\":2,\"attempts\":2,\"issued\":2,\"failed\":0,\"spoiled\":0,\"doubt\":0,"
                       "\"in_flight\":0,\"pending\":0,\"stray_attempts\":0}\n"),
            std::string::npos)
      << j.out;
  // The run itself: its two cards and its account, one array.
  EXPECT_EQ(r.out.rfind("[{\"command\":\"issue\",\"result\":0,\"record\":\"张三\",\"serial\":1,", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("},{\"command\":\"issue\",\"result\":0,\"records\":2,\"issued\":2,"), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

// A run that was stopped with the first record's card in the slot: the
// next run reads that card back and decides by what it holds.
TEST_F(RecordsTool, ACardLeftInTheSlotIsSettledByWhatItHolds) {
  struct Row {
    size_t writes;        // of the template's three, made before the stop
    const char *said;     // what the run says of the record
    size_t whole_cards;   // kept cards holding the first record whole
    RecordState state;    // the record's state afterwards
  } rows[] = {
      {3, "from the stopped run: issued; found whole in the slot", 1, RecordState::kIssued},
      {0, "from the stopped run: failed; nothing of it reached the card", 1, RecordState::kIssued},
      {1, "from the stopped run: spoiled; part of it reached the card", 0, RecordState::kSpoiled},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.writes);
    sims_.clear();
    std::filesystem::remove_all(dir_.file("kept0"));
    std::filesystem::remove(dir_.file("records.journal"));
    records(3);
    readers(1);
    // The stopped run's claim of the first record on this reader, as the
    // tool makes it, and the writes it got to.
    Template t;
    RecordSet set;
    std::vector<Problem> problems;
    std::string why;
    ASSERT_TRUE(load_template(dir_.file("card.dst"), {dir_.path(), true}, t, why)) << why;
    ASSERT_TRUE(read_csv(dir_.file("records.csv"), "", set, problems));
    JournalIdentity id{t.sha256, set.sha256, {}};
    for (const Record &r : set.records) id.keys.push_back(r.key);
    const RecordPlan plan = plan_record(t, set.records[0], 1);
    ASSERT_EQ(plan.result.code, 0) << plan.result.why;
    {
      auto j = open_journal_for_issue(dir_.file("records.journal"), id, {}, why);
      ASSERT_TRUE(j) << why;
      Attempt a;
      a.key = set.records[0].key;
      a.device = dir_.file("reader0");
      a.serial = 1;
      a.written_sha256 = plan.sha256;
      a.plan = plan_to_blob(plan.writes);
      JournalError e;
      ASSERT_TRUE(j->claim(a, e)) << e.why;
    }
    std::ofstream(dir_.file("cfg")) << "P=" << dir_.file("reader0") << "\n";
    const int fd = ic_init(dir_.file("cfg").c_str(), 9600);
    ASSERT_GT(fd, 0);
    for (size_t w = 0; w < row.writes; ++w) {
      Bytes data = plan.writes[w].data;
      ASSERT_EQ(swr_24c02(fd, int(plan.writes[w].args[0]), int(data.size()), data.data()), 0);
    }
    ic_exit(fd);

    const auto r = issue();
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    Summary s;
    const std::vector<Attempt> attempts = journal_rows(&s);  // s points into them
    EXPECT_EQ(s.records[0].state, row.state);
    size_t whole = 0;
    for (const auto &[name, image] : kept()) whole += holds(image, *s.records[0].last);
    EXPECT_EQ(whole, row.whole_cards);
    EXPECT_EQ(s.count(RecordState::kIssued), row.state == RecordState::kIssued ? 3u : 2u);
    check_exactly_once(3);
  }
}

}  // namespace
