// ktic issue TEMPLATE --records FILE against virtual readers with feeders
// that keep every card they eject: each record on exactly one card, a run
// that goes on after a stop, and a journal that belongs to another template
// or record set refused.
#include <signal.h>
#include <sys/wait.h>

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
// as the characters they are.
TEST_F(RecordsTool, JsonLinesKeepTextAsUnicode) {
  std::ofstream(dir_.file("records.csv")) << "number,name\n10000001,张三\n10000002,李四\n";
  readers(1);
  ASSERT_EQ(issue({"--key", "name"}).exit, 0);
  const auto j = tooltest::run_tool(dir_.path(), "", {"--json", "journal", dir_.file("records.journal")});
  EXPECT_NE(j.out.find("{\"key\":\"张三\",\"state\":\"issued\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("{\"key\":\"李四\""), std::string::npos) << j.out;
}

}  // namespace
