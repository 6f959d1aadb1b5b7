// ktic issue --records postgresql://... : three stations, each a ktic of
// its own with four paced virtual readers, on one batch in a PostgreSQL the
// test starts itself. Every record is issued exactly once, and the kept
// cards match the shared journal byte for byte.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "records_pg_fixture.h"
#include "support/eventually.h"

namespace {

using namespace tooltest;
using namespace ktic::issuing;
using testing_support::PgServer;

TEST_F(SharedRecordsTool, ThreeStationsTwelveReadersSixHundredRecords) {
  records(600);
  const std::string uri = server_->uri(db_);
  ASSERT_EQ(run_tool(dir_.path(), "", {"db", "init", uri}).exit, 0);
  const auto imported = run_tool(dir_.path(), "", {"db", "import", uri, dir_.file("records.csv")});
  ASSERT_EQ(imported.exit, 0) << imported.err;
  readers(12, true);
  std::vector<pid_t> stations;
  for (int s = 0; s < 3; ++s) stations.push_back(start_station(s));
  for (int s = 0; s < 3; ++s) {
    ASSERT_GT(stations[size_t(s)], 0);
    int status = 0;
    ASSERT_EQ(waitpid(stations[size_t(s)], &status, 0), stations[size_t(s)]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "station " << s << ": " << slurp(dir_.file("st" + std::to_string(s) + "/err"));
  }
  check_exactly_once(600);
  Summary sum;
  const std::vector<Attempt> rows = journal_rows(&sum, nullptr);
  EXPECT_EQ(sum.count(RecordState::kIssued), 600u);
  std::map<std::string, size_t> per_station;
  for (const Attempt &a : rows) ++per_station[a.station];
  EXPECT_EQ(per_station.size(), 3u);  // every station issued
  EXPECT_EQ(kept().size(), 600u);

  const auto status = run_tool(dir_.path(), "", {"db", "status", uri});
  EXPECT_NE(status.out.find("600 records: 600 issued"), std::string::npos) << status.out;
  const auto journal = run_tool(dir_.path(), "", {"journal", uri});
  EXPECT_EQ(journal.exit, 0) << journal.err;
  EXPECT_NE(journal.out.find("600 issued, 0 failed, 0 spoiled, 0 in doubt, 0 pending"), std::string::npos)
      << journal.out;
  // Watching a batch that is done shows it once and ends.
  const auto watch = run_tool(dir_.path(), "", {"journal", uri, "--watch"});
  EXPECT_EQ(watch.exit, 0) << watch.err;
  EXPECT_EQ(watch.out, status.out);
  const auto release = run_tool(dir_.path(), "", {"journal", uri, "--release", "st1"});
  EXPECT_EQ(release.exit, 0) << release.err;
  EXPECT_NE(release.out.find("station st1 released: 0 finished card(s) counted issued, 0 card(s) in flight"),
            std::string::npos)
      << release.out;
}

// A station's name is the user's text: wherever the tool says it (the run's
// first line, the batch's progress, a release), a newline or an escape
// sequence in it is shown as \xNN and never reaches the terminal.
TEST_F(SharedRecordsTool, AStationsNameIsNeverPrintedRaw) {
  init_batch(2);
  readers(1);
  const std::string uri = server_->uri(db_);
  const std::string name = "north\n\x1b[2Jwiped";
  auto r = run_tool(dir_.path(), "", {"--device", dir_.file("reader0"), "issue", dir_.file("card.dst"), "--records",
                                      uri, "--station", name, "--feeder", "--settle", "0", "--wait", "5", "--spool",
                                      spool(0)});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string shown = "north\\x0A\\x1B[2Jwiped";
  EXPECT_NE(r.err.find("station " + shown), std::string::npos) << r.err;
  std::string said = r.out + r.err;
  for (const std::vector<std::string> &words :
       {std::vector<std::string>{"db", "status", uri}, std::vector<std::string>{"journal", uri, "--release", name}}) {
    r = run_tool(dir_.path(), "", words);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    said += r.out + r.err;
  }
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
}

// A station killed in the middle of a card, then the database stopped and
// started again under the others: running the stations again (the killed
// one settling its own cards) finishes the batch, each record on one card
// or named spoiled with its card.
TEST_F(SharedRecordsTool, KilledStationAndDatabaseRestartLoseNothing) {
  constexpr int kRecords = 300;
  records(kRecords);
  const std::string uri = server_->uri(db_);
  ASSERT_EQ(run_tool(dir_.path(), "", {"db", "init", uri}).exit, 0);
  ASSERT_EQ(run_tool(dir_.path(), "", {"db", "import", uri, dir_.file("records.csv")}).exit, 0);
  readers(6, true);
  std::vector<pid_t> st;
  for (int s = 0; s < 3; ++s) st.push_back(start_station(s, 2));
  ASSERT_TRUE(testing_support::eventually([&] { return kept().size() >= 20; }));
  kill(st[0], SIGKILL);
  ASSERT_TRUE(server_->stop());
  ASSERT_TRUE(server_->start());
  for (pid_t p : st) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
  }

  for (int s = 0; s < 3; ++s) st[size_t(s)] = start_station(s, 2);
  for (int s = 0; s < 3; ++s) {
    int status = 0;
    ASSERT_EQ(waitpid(st[size_t(s)], &status, 0), st[size_t(s)]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "station " << s << ": " << slurp(dir_.file("st" + std::to_string(s) + "/err"));
  }
  check_exactly_once(kRecords);
  // A card the kill caught half written is spoiled, and stays so until
  // someone says to issue its record again.
  Summary sum;
  journal_rows(&sum, nullptr);
  EXPECT_EQ(sum.count(RecordState::kIssued) + sum.count(RecordState::kSpoiled), size_t(kRecords));
  EXPECT_LE(sum.count(RecordState::kSpoiled), 2u);
}

// The database stopped under a station of four paced readers and started
// again within --db-wait: the cards in hand are finished, their outcomes
// kept and written once the database is back, and the run finishes the
// batch by itself, every record on exactly one card.
TEST_F(SharedRecordsTool, DatabaseBackWithinTheWaitTheRunFinishesByItself) {
  constexpr int kRecords = 160;
  init_batch(kRecords);
  readers(4, true);
  const pid_t st = start_station(0, 4, {"--db-wait", "60"});
  ASSERT_GT(st, 0);
  ASSERT_TRUE(testing_support::eventually([&] { return kept().size() >= 30; }));
  ASSERT_TRUE(server_->stop());
  EXPECT_TRUE(testing_support::eventually([&] { return err_of(0).find("waiting up to 60 s") != std::string::npos; }))
      << err_of(0);
  ASSERT_TRUE(server_->start());
  EXPECT_EQ(wait_exit(st), 0) << err_of(0);
  const std::string err = err_of(0);
  EXPECT_NE(err.find("the database is back"), std::string::npos) << err;
  EXPECT_NE(err.find(std::to_string(kRecords) + " issued, 0 failed, 0 spoiled, 0 in doubt, 0 pending"),
            std::string::npos)
      << err;
  check_exactly_once(kRecords);
  EXPECT_EQ(kept().size(), size_t(kRecords));
}

// The database away for longer than --db-wait: the station stops, saying
// what it kept and where (a file only its owner reads); its next run,
// once the database is back, writes those outcomes first and finishes.
TEST_F(SharedRecordsTool, DatabaseAwayLongerThanTheWaitKeepsOutcomesForTheNextRun) {
  constexpr int kRecords = 80;
  init_batch(kRecords);
  readers(4, true);
  pid_t st = start_station(0, 4, {"--db-wait", "2"});
  ASSERT_GT(st, 0);
  ASSERT_TRUE(testing_support::eventually([&] { return kept().size() >= 10; }));
  ASSERT_TRUE(server_->stop());
  EXPECT_EQ(wait_exit(st), 6);  // the database's class of trouble
  std::string err = err_of(0);
  EXPECT_NE(err.find("the database did not come back within 2 s"), std::string::npos) << err;
  const bool some_kept = err.find("kept in " + spool(0) + ": the next run of this station") != std::string::npos;
  if (some_kept) {
    struct stat s;
    ASSERT_EQ(::lstat(spool(0).c_str(), &s), 0);
    EXPECT_TRUE(S_ISREG(s.st_mode));
    EXPECT_EQ(s.st_mode & 0777, 0600u);
  }
  ASSERT_TRUE(server_->start());
  st = start_station(0, 4);
  EXPECT_EQ(wait_exit(st), 0) << err_of(0);
  err = err_of(0);
  if (some_kept) {
    EXPECT_NE(err.find("kept by the last run of station st0 written to the database"), std::string::npos) << err;
  }
  check_exactly_once(kRecords);
  Summary sum;
  journal_rows(&sum, nullptr);
  EXPECT_EQ(sum.count(RecordState::kIssued), size_t(kRecords));
}

// The tool's words for a shared database: what belongs to record files is
// refused, and a connection string's password is never said back.
TEST_F(SharedRecordsTool, RefusesWhatDoesNotApplyAndKeepsThePasswordQuiet) {
  records(3);
  readers(1);
  const std::string uri = server_->uri(db_);
  struct Case {
    std::vector<std::string> extra;
    int exit;
    std::string says;
  } cases[] = {
      {{"--journal", "x.journal"}, 2, "not a shared database"},
      {{"--skip-bad"}, 2, "mend the batch before importing it"},
      {{}, 6, "no ktic schema (make it with: ktic db init)"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> a{"--device", dir_.file("reader0"), "issue", dir_.file("card.dst"), "--records", uri};
    a.insert(a.end(), c.extra.begin(), c.extra.end());
    const auto r = run_tool(dir_.path(), "", a);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(PgServer::kPassword), std::string::npos) << r.err;
  }
  ASSERT_EQ(run_tool(dir_.path(), "", {"db", "init", uri}).exit, 0);
  const auto none = run_tool(dir_.path(), "", {"--device", dir_.file("reader0"), "issue", dir_.file("card.dst"),
                                               "--records", uri});
  EXPECT_EQ(none.exit, 6);
  EXPECT_NE(none.err.find("holds no records (import them with: ktic db import)"), std::string::npos) << none.err;
  // A place for kept outcomes that is not a regular file of its own is
  // refused before the first card.
  ASSERT_EQ(run_tool(dir_.path(), "", {"db", "import", uri, dir_.file("records.csv")}).exit, 0);
  ASSERT_EQ(::mkfifo(dir_.file("fifo.spool").c_str(), 0600), 0);
  const auto fifo = run_tool(dir_.path(), "", {"--device", dir_.file("reader0"), "issue", dir_.file("card.dst"),
                                               "--records", uri, "--spool", dir_.file("fifo.spool")});
  EXPECT_EQ(fifo.exit, 4);
  EXPECT_NE(fifo.err.find("fifo.spool are not a regular file"), std::string::npos) << fifo.err;
  EXPECT_TRUE(kept().empty());
}

}  // namespace
