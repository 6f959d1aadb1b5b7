// ktic issue --records at the edges an issuing bureau meets on one machine:
// the journal removed by a cleanup during a run, a run restarted a moment
// after a kill while the reader still answers the killed one, running
// numbers that would stop a run in the middle, and what `ktic journal` says
// of the cards a live run holds.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "records_fixture.h"
#include "support/eventually.h"

namespace {

using namespace tooltest;
using namespace ktic::issuing;

class RecordsEdges : public RecordsTool {
 protected:
  // Starts the tool on the records (its output in dir/out, dir/err).
  pid_t start(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> a = argv(extra, true);
    a.insert(a.begin(), KTIC_TOOL);
    return spawn_tool(dir_.path(), a);
  }
  // The "issued" lines the running tool has printed.
  size_t issued_lines() const {
    const std::string out = slurp(dir_.file("out"));
    size_t n = 0;
    for (size_t at = out.find("issued "); at != std::string::npos; at = out.find("issued ", at + 1)) ++n;
    return n;
  }
  // N of "N words" in a summary line; -1 when it is not there.
  static int count_of(const std::string &text, const std::string &words) {
    const size_t at = text.find(" " + words);
    if (at == std::string::npos) return -1;
    size_t from = at;
    while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) --from;
    return from == at ? -1 : std::stoi(text.substr(from, at - from));
  }
  static int wait_exit(pid_t p) {
    int status = 0;
    waitpid(p, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// A cleanup removes the journal and its log files in the middle of a run.
// The run puts the journal back from its open connection, says so, and
// stops after the cards in hand (exit 4); the same command then goes on,
// and no record is on two cards (before, the run ended "30 issued" with no
// journal, and the next issued all 30 again).
TEST_F(RecordsEdges, AJournalRemovedDuringARunIsPutBackAndNothingIsIssuedTwice) {
  records(30);
  readers(1, true);
  const pid_t p = start();
  ASSERT_GT(p, 0);
  ASSERT_TRUE(testing_support::eventually([&] { return issued_lines() >= 3; }));
  for (const char *suffix : {"", "-wal", "-shm"}) std::filesystem::remove(dir_.file("records.journal") + suffix);
  EXPECT_EQ(wait_exit(p), 4);
  const std::string err = slurp(dir_.file("err"));
  EXPECT_NE(err.find("was removed during the run; put back at " + dir_.file("records.journal")), std::string::npos)
      << err;
  EXPECT_LT(issued_lines(), 30u) << "the run went on to the end";
  // Its last line says how to go on.
  EXPECT_NE(err.find("the same command goes on where this run stopped\n"), std::string::npos) << err;

  const auto r = issue({}, true);
  EXPECT_EQ(r.exit, 0) << r.err;
  check_exactly_once(30);
  EXPECT_EQ(kept().size(), 30u);
}

// A run killed in the middle of an exchange at 9600 bit/s and started
// again at once: the reader is still sending the killed run's answer. The
// new run drains the line first and takes only its own answers: it issues
// the rest with no reader counted broken and no card left in doubt.
TEST_F(RecordsEdges, ARunRestartedAMomentAfterAKillStartsOnItsOwnAnswers) {
  speed_ = 9600;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> extra_ms(0, 60);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    sims_.clear();
    for (const char *f : {"records.journal", "records.journal-wal", "records.journal-shm"})
      std::filesystem::remove(dir_.file(f));
    std::filesystem::remove_all(dir_.file("kept0"));
    records(8);
    readers(1, true);
    const pid_t killed = start();
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(testing_support::eventually([&] { return issued_lines() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(extra_ms(rng)));
    kill(killed, SIGKILL);
    wait_exit(killed);
    const auto r = issue({}, true);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err.find("broken"), std::string::npos) << r.err;
    Summary s;
    journal_rows(&s);
    EXPECT_EQ(s.count(RecordState::kDoubt), 0u) << r.err;
    check_exactly_once(8);
  }
}

// The running numbers go on from the journal's next one: a record that
// failed used a number, so the numbers still to give out reach past what
// the template's one BCD byte holds. The check before the first card says
// so (before, it counted from --serial-start and the run stopped at the
// last record with exit 4 and no word).
TEST_F(RecordsEdges, RunningNumbersThatWouldNotFitAreRefusedBeforeTheFirstCard) {
  std::ofstream(dir_.file("card.dst")) << "swr_24c02(icdev,0x10,0,*);\n{${number:bcd:4}};\n\n"
                                          "swr_24c02(icdev,0x30,0,*);\n{${@serial:bcd:1}};\n";
  records(5);
  readers(1);
  // The third card's first write is refused: that record fails, its number
  // used.
  ASSERT_TRUE(sims_[0]->add_faults("status=0x85,cmd=62,skip=4,once"));
  const auto first = issue({"--serial-start", "95"});
  EXPECT_NE(first.exit, 0);
  const size_t cards = kept().size();
  EXPECT_EQ(cards, 2u);
  const auto r = issue({"--serial-start", "95"});
  EXPECT_EQ(r.exit, 4) << r.err;
  EXPECT_NE(r.err.find("the running number 100"), std::string::npos) << r.err;
  EXPECT_EQ(kept().size(), cards) << "a card was issued before the run stopped";
}

// While a run holds the journal, the cards it has claimed are in flight,
// not in doubt (in doubt is the list people go to find cards in); once the
// run is killed, what it left open is in doubt.
TEST_F(RecordsEdges, CardsALiveRunHoldsAreInFlightNotInDoubt) {
  records(40);
  readers(1, true);
  const pid_t p = start();
  ASSERT_GT(p, 0);
  ASSERT_TRUE(testing_support::eventually([&] { return issued_lines() >= 2; }));
  const std::string journal = dir_.file("records.journal");
  const auto live = run_tool(dir_.path(), "", {"journal", journal});
  kill(p, SIGKILL);
  wait_exit(p);
  EXPECT_EQ(live.exit, 0) << live.err;
  EXPECT_EQ(count_of(live.out, "in doubt"), 0) << live.out;
  EXPECT_GE(count_of(live.out, "in flight"), 1) << live.out;
  const auto after = run_tool(dir_.path(), "", {"journal", journal});
  const int doubt = count_of(after.out, "in doubt");
  EXPECT_GE(doubt, 1) << after.out;
  EXPECT_EQ(after.out.find("in flight"), std::string::npos) << after.out;
  const auto listed = run_tool(dir_.path(), "", {"journal", journal, "--state", "doubt"});
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), doubt) << listed.out;
}

// ktic journal FILE --watch follows a run's progress, as db status --watch
// does a shared batch's, and ends once nothing is pending or in flight.
TEST_F(RecordsEdges, WatchingAJournalFollowsTheRunToItsEnd) {
  records(60);
  readers(1, true);
  const pid_t p = start();
  ASSERT_GT(p, 0);
  ASSERT_TRUE(testing_support::eventually([&] { return issued_lines() >= 1; }));
  std::filesystem::create_directory(dir_.file("watch"));
  const auto watched = run_tool(dir_.file("watch"), "", {"journal", dir_.file("records.journal"), "--watch"});
  EXPECT_EQ(wait_exit(p), 0);
  EXPECT_EQ(watched.exit, 0) << watched.err;
  EXPECT_GE(std::count(watched.out.begin(), watched.out.end(), '\n'), 3) << watched.out;
  EXPECT_NE(watched.out.find("60 records: 60 issued, 0 failed, 0 spoiled, 0 in doubt, 0 pending\n"),
            std::string::npos)
      << watched.out;
}

}  // namespace
