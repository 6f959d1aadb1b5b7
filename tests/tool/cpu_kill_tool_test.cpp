// The worked example of personalising CPU cards killed with kill -9 at
// random moments on several readers: afterwards every holder is on exactly
// one card, read back from the kept cards' dumps, or the journal names the
// card that holds part of it. Labelled "kill" with the memory-card one.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "cpu_records_fixture.h"
#include "issuing/journal.h"
#include "issuing/journal_plan.h"
#include "issuing/journal_sqlite.h"

namespace {

using namespace tooltest;
using namespace ktic::issuing;

// Whether a card's dump holds every APDU write of the attempt's plan: the
// holder file (UPDATE BINARY by short identifier 21) and the first issue
// record (APPEND RECORD to short identifier 22).
bool holds(const std::string &dump, const Attempt &a) {
  std::vector<ktic::calls::WrittenArea> plan;
  if (!plan_from_blob(a.plan, plan) || plan.size() != 2) return false;
  for (const auto &w : plan) {
    if (w.name != "cpu_transmit" || w.selects.size() != 1) return false;
    const Bytes got = w.args[1] == 0xD6 ? dump_bytes(dump, "3F00/1001/0015") : dump_bytes(dump, "3F00/1001/0016", 1);
    if (got != w.data) return false;
  }
  return true;
}

TEST_F(CpuRecordsTool, KilledAtRandomEveryHolderStillOnExactlyOneCard) {
  constexpr size_t kHolders = 120;
  holders(int(kHolders));
  readers(4, 115200);
  std::vector<std::string> a = argv();
  a.insert(a.begin(), KTIC_TOOL);
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> after_ms(30, 400);
  for (int kill_no = 0; kill_no < 20; ++kill_no) {
    const pid_t pid = spawn_tool(dir_.path(), a);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(rng)));
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
  }
  // The last run puts the holders whose cards a kill spoiled on new cards.
  const ToolRun r = issue({"--reissue-spoiled"});
  EXPECT_EQ(r.exit, 0) << r.err;

  std::string why;
  const auto journal = open_journal_to_read(dir_.file("holders.journal"), why);
  ASSERT_TRUE(journal) << why;
  std::vector<Attempt> rows;
  JournalError e;
  ASSERT_TRUE(journal->attempts(rows, e)) << e.why;
  const Summary s = summarise(journal->identity(), rows);
  ASSERT_EQ(s.records.size(), kHolders);
  EXPECT_EQ(s.count(RecordState::kIssued) + s.count(RecordState::kDoubt), kHolders);
  std::map<std::string, const RecordView *> by_key;
  for (const RecordView &v : s.records) by_key[v.key] = &v;

  std::map<std::string, int> whole;
  size_t blank = 0;
  for (const auto &[file, dump] : kept()) {
    const std::string number = number_on(dump);
    if (number.empty()) {
      ++blank;  // set aside before anything reached it
      continue;
    }
    const auto it = by_key.find(number);
    ASSERT_NE(it, by_key.end()) << file << " holds " << number;
    const RecordView &v = *it->second;
    if (v.state == RecordState::kIssued && holds(dump, *v.last)) {
      ++whole[number];
      continue;
    }
    bool named = false;
    for (const Attempt &t : rows)
      named = named || (t.key == number && (t.outcome == Outcome::kSpoiled || t.outcome == Outcome::kDoubt ||
                                            t.outcome == Outcome::kFailed));
    EXPECT_TRUE(named) << file << " holds part of " << number << " and the journal does not say so\n" << dump;
  }
  size_t spoiled = 0;
  for (const Attempt &t : rows) spoiled += t.outcome == Outcome::kSpoiled;
  for (const RecordView &v : s.records) {
    if (v.state == RecordState::kIssued) {
      EXPECT_EQ(whole[v.key], 1) << v.key;
    } else {
      EXPECT_EQ(whole[v.key], 0) << v.key << " is " << state_name(v.state) << " but a card holds it";
    }
    if (v.state == RecordState::kDoubt) {
      EXPECT_FALSE(v.last->device.empty());
    }
  }
  std::printf("after 20 kills: %zu issued, %zu in doubt, %zu cards spoiled by a kill, %zu blank set aside\n",
              s.count(RecordState::kIssued), s.count(RecordState::kDoubt), spoiled, blank);
}

}  // namespace
