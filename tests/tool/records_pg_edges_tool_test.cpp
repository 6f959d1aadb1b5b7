// Stations on a shared batch at the edges a bureau meets: two machines
// cloned with one host name (one station name), a database that stops
// answering on an open connection, a spoiled card found by a restarted
// station that issues spoiled records again, and the batch's schema dropped
// in the middle of a run.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "issuing/template.h"
#include "ktic.h"
#include "records_pg_fixture.h"
#include "support/eventually.h"

namespace {

using namespace tooltest;
using namespace ktic::issuing;

class SharedEdges : public SharedRecordsTool {
 protected:
  // Waits (bounded) for p to end; its exit status, 128 + the signal that
  // ended it, or -1 (killed if it had not ended).
  int exit_within(pid_t p, int seconds) {
    int status = 0;
    const bool ended = testing_support::eventually([&] { return waitpid(p, &status, WNOHANG) == p; }, seconds * 1000);
    if (!ended) {
      kill(p, SIGKILL);
      waitpid(p, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }
  // Starts the station again and again (its name is free once the server
  // has seen the session before it go) until a run of it ends well; whether
  // one did within a minute.
  bool finishes(const std::string &name, int first, int n, const std::string &out) {
    return testing_support::eventually([&] { return exit_within(start_as(name, first, n, {}, out), 120) == 0; },
                                       60000);
  }
  // The server process of station name's session.
  pid_t backend_of(const std::string &name) {
    const std::string pid =
        server_->query("SELECT pid FROM pg_stat_activity WHERE application_name = 'ktic " + name + "'", db_);
    return pid.empty() ? 0 : pid_t(std::stol(pid));
  }
};

// A second process under a station name that is running (two machines
// cloned with one host name) is refused at once, naming the station, its
// host and since when; --release of the running station is refused too.
// Once the first has stopped, the name is free again and the batch ends
// with each record on one card (before, the second settled the first's card
// in flight as its own while the first was still writing it).
TEST_F(SharedEdges, ASecondProcessUnderARunningStationsNameIsRefused) {
  init_batch(120);
  readers(2, true);
  const pid_t first = start_as("clone", 0, 1, {}, "a");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(testing_support::eventually([&] { return issued_by("a") >= 2; }));
  const pid_t second = start_as("clone", 1, 1, {}, "b");
  EXPECT_EQ(exit_within(second, 60), 6);
  const std::string said = slurp(dir_.file("b/err"));
  EXPECT_NE(said.find("station clone is running already: on "), std::string::npos) << said;
  EXPECT_NE(said.find(" since "), std::string::npos) << said;
  EXPECT_EQ(issued_by("b"), 0u);
  const auto release = run_tool(dir_.path(), "", {"journal", server_->uri(db_), "--release", "clone"});
  EXPECT_EQ(release.exit, 6) << release.out;
  EXPECT_NE(release.err.find("station clone is running"), std::string::npos) << release.err;

  kill(first, SIGKILL);
  exit_within(first, 30);
  // The name is free once the server has seen the killed session go; the
  // station started again on its readers settles what the kill left.
  ASSERT_TRUE(finishes("clone", 0, 2, "c")) << slurp(dir_.file("c/err"));
  check_exactly_once(120);
}

// The database's backend stops answering on the station's open connection
// (as a server that hangs does): past --db-timeout the connection counts as
// lost, the outcome of the card in hand is kept, --db-wait runs out, and the
// station stops saying so (before, it waited without bound). Once the
// backend goes on, the next run writes what was kept and finishes the batch.
TEST_F(SharedEdges, ADatabaseThatStopsAnsweringIsGivenUpWithinTheBound) {
  init_batch(120);
  readers(1, true);
  const pid_t p = start_as("frozen", 0, 1, {"--db-timeout", "3", "--db-wait", "2"}, "a");
  ASSERT_GT(p, 0);
  ASSERT_TRUE(testing_support::eventually([&] { return issued_by("a") >= 2; }));
  const pid_t backend = backend_of("frozen");
  ASSERT_GT(backend, 0);
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  const auto frozen_at = std::chrono::steady_clock::now();
  const int status = exit_within(p, 90);
  const auto took = std::chrono::steady_clock::now() - frozen_at;
  kill(backend, SIGCONT);
  const std::string said = slurp(dir_.file("a/err"));
  EXPECT_EQ(status, 6) << said;
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_NE(said.find("no answer within 3 s"), std::string::npos) << said;
  EXPECT_NE(said.find("did not come back within 2 s"), std::string::npos) << said;

  // Run again with another spool, the last run's outcomes would be left
  // out: refused, naming where they are.
  const pid_t elsewhere = start_as("frozen", 0, 1, {}, "b");
  EXPECT_EQ(exit_within(elsewhere, 120), 4);
  const std::string refused = slurp(dir_.file("b/err"));
  EXPECT_NE(refused.find("kept its outcomes in " + dir_.file("a.spool")), std::string::npos) << refused;
  // With its own spool it writes them first and finishes the batch.
  ASSERT_TRUE(finishes("frozen", 0, 1, "a")) << slurp(dir_.file("a/err"));
  check_exactly_once(120);
}

// A station stopped with part of a record on the card in its slot: run
// again with --reissue-spoiled, it sets that card aside as spoiled and
// issues the record on another card in the same run, as on one machine
// (before, it took a third run).
TEST_F(SharedEdges, ASpoiledCardFoundByARestartedStationIsIssuedAgainInThatRun) {
  init_batch(3);
  readers(1, true);
  Template t;
  RecordStore set;
  std::string why;
  ASSERT_TRUE(load_template(dir_.file("card.dst"), {dir_.path(), true}, t, why)) << why;
  ASSERT_EQ(read_pg_records(server_->uri(db_), set), "");
  JournalIdentity id{t.sha256, set.sha256, {}};
  for (size_t i = 0; i < set.size(); ++i) id.keys.emplace_back(set.key(i));
  const RecordPlan plan = plan_record(t, set.record(0), 1);
  ASSERT_EQ(plan.result.code, 0) << plan.result.why;
  {
    // The stopped run's claim of the first record, and its first write.
    PgJournalOptions o;
    o.station = "again";
    auto j = open_pg_journal(server_->uri(db_), id, o, why);
    ASSERT_TRUE(j) << why;
    Attempt a;
    a.key = std::string(set.key(0));
    a.device = dir_.file("reader0");
    a.serial = -1;
    a.written_sha256 = plan.sha256;
    a.plan = plan_to_blob(plan.writes);
    JournalError e;
    ASSERT_TRUE(j->claim(a, e)) << e.why;
  }
  std::ofstream(dir_.file("cfg")) << "P=" << dir_.file("reader0") << "\n";
  const int fd = ic_init(dir_.file("cfg").c_str(), kSpeed);
  ASSERT_GT(fd, 0);
  Bytes first = plan.writes[0].data;
  ASSERT_EQ(swr_24c02(fd, int(plan.writes[0].args[0]), int(first.size()), first.data()), 0);
  ic_exit(fd);

  ASSERT_EQ(exit_within(start_as("again", 0, 1, {"--reissue-spoiled"}, "a"), 120), 0) << slurp(dir_.file("a/err"));
  const std::string said = slurp(dir_.file("a/err"));
  EXPECT_NE(said.find("from the stopped run: spoiled"), std::string::npos) << said;
  Summary s;
  const std::vector<Attempt> rows = journal_rows(&s);
  EXPECT_EQ(s.count(RecordState::kIssued), 3u) << said;
  EXPECT_EQ(s.records[0].attempts, 2u);
  check_exactly_once(3);
}

// The batch's tables dropped under a running station: the outcome of the
// card in hand is kept in the station's spool (not lost), the station stops
// and says where it is kept.
TEST_F(SharedEdges, AnOutcomeTheDatabaseRefusesIsKeptNotLost) {
  init_batch(120);
  readers(1, true);
  const pid_t p = start_as("dropped", 0, 1, {}, "a");
  ASSERT_GT(p, 0);
  ASSERT_TRUE(testing_support::eventually([&] { return issued_by("a") >= 2; }));
  ASSERT_TRUE(server_->sql("DROP TABLE ktic_attempts, ktic_records, ktic_counter CASCADE", db_));
  EXPECT_EQ(exit_within(p, 90), 6);
  const std::string said = slurp(dir_.file("a/err"));
  EXPECT_NE(said.find("outcome(s) kept in " + dir_.file("a.spool")), std::string::npos) << said;
  EXPECT_GT(std::filesystem::file_size(dir_.file("a.spool")), 0u);
}

}  // namespace
