// kill -9 of ktic issue --records at random moments: afterwards every record
// is on exactly one kept card, or in doubt with its card named, or pending,
// and every kept card matches the journal byte for byte. Labelled "kill"
// (ctest -L kill runs it alone); the whole suite runs it too.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "records_fixture.h"

namespace {

using namespace tooltest;
using namespace ktic::issuing;

// kill -9 at random moments, 30 times, over 300 records on 4 paced readers
// with feeders; then a last run to the end. Every record is issued exactly
// once on a kept card, or in doubt with its card named, or pending; every
// kept card matches the journal.
TEST_F(RecordsTool, KilledAtRandomEveryRecordStillExactlyOnce) {
  records(300);
  readers(4, true);
  std::vector<std::string> a = argv({}, true);
  a.insert(a.begin(), KTIC_TOOL);
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> after_ms(20, 250);
  for (int kill_no = 0; kill_no < 30; ++kill_no) {
    const pid_t pid = tooltest::spawn_tool(dir_.path(), a);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(rng)));
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
  }
  // The last run puts the records whose cards were spoiled by a kill on
  // new cards.
  const auto r = issue({"--reissue-spoiled"}, true);
  EXPECT_EQ(r.exit, 0) << r.err;
  check_exactly_once(300);
  Summary s;
  journal_rows(&s);
  EXPECT_EQ(s.count(RecordState::kIssued) + s.count(RecordState::kDoubt), 300u);
  size_t spoiled = 0, doubt = 0;
  for (const Attempt &row : journal_rows()) {
    spoiled += row.outcome == Outcome::kSpoiled;
    doubt += row.outcome == Outcome::kDoubt;
  }
  // Every card that left a slot is one the journal accounts for: an issued
  // one, a spoiled one, or one set aside in doubt.
  EXPECT_GE(kept().size(), s.count(RecordState::kIssued) + spoiled);
  EXPECT_LE(kept().size(), s.count(RecordState::kIssued) + spoiled + doubt);
  std::printf("after 30 kills: %zu issued, %zu in doubt, %zu cards spoiled by a kill, %zu cards kept\n",
              s.count(RecordState::kIssued), s.count(RecordState::kDoubt), spoiled, kept().size());
}

}  // namespace
