// The issue loop against the virtual reader: cards fed one after the other,
// a statement failing in the middle of a card, a stop request that wakes the
// card wait at once, a busy card-operation lock, an automatic feeder that
// never lets the slot be seen empty, and the verdicts of a caller's job.
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "calls/issue_loop.h"
#include "eeprom_sys.h"
#include "support/eventually.h"

using namespace systest;
using namespace std::chrono_literals;
using ktic::calls::IssueEnd;

namespace {

// Every event, in order, as a word.
struct Events : ktic::calls::IssueEvents {
  std::mutex mu;
  std::vector<std::string> seen;
  std::promise<void> waiting;  // set at the first "insert"
  bool told = false;
  void add(std::string s) {
    std::lock_guard<std::mutex> l(mu);
    seen.push_back(std::move(s));
  }
  void insert_card() override {
    add("insert");
    if (!told) waiting.set_value();
    told = true;
  }
  void change_card() override { add("change"); }
  void failed(const ktic::calls::ReplayResult &r) override {
    add("failed " + std::to_string(r.index) + " " + std::to_string(r.code));
  }
  void issued(long long n) override { add("issued " + std::to_string(n)); }
  void ejected(long long n, bool issued) override {
    add("ejected " + std::to_string(n) + (issued ? "" : " spoiled"));
  }
  void finished(IssueEnd) override { add("finished"); }
};

class IssueLoop : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    ktic::sim::Options o = options();
    o.state_file.clear();
    o.feeder_ms = sim_feeder_ms();
    start(o);
    ASSERT_GT(open(), 0);
    settings_.files.folder = dir_.path();
  }
  // How long the virtual reader's feeder takes to put the next card in.
  virtual int sim_feeder_ms() const { return 50; }
  std::string issue_file(const std::string &text) {
    std::ofstream(dir_.file("card.dst"), std::ios::binary) << text;
    return dir_.file("card.dst");
  }
  Bytes memory() {
    return sim().with_reader([](ktic::sim::Reader &r) { return r.card() ? r.card()->save()["memory"] : Bytes{}; });
  }
  // The memory of the card the feeder puts in after the last eject: the
  // reader's own thread puts it there, maybe after the loop has returned.
  Bytes fed_card() {
    EXPECT_TRUE(testing_support::eventually([&] { return !memory().empty(); })) << "the feeder put no card in";
    const Bytes m = memory();
    return m.empty() ? Bytes(0x100, 0) : m;
  }
  ktic::calls::IssueOutcome run(const std::string &path) {
    return ktic::calls::issue_cards(fd_, path, counter_, stop_, events_, settings_);
  }
  ktic::calls::IssueOutcome run(const ktic::calls::CardJob &job) {
    return ktic::calls::issue_cards(fd_, job, counter_, stop_, events_, settings_);
  }

  ktic::calls::IssueSettings settings_;
  ktic::calls::IssueStop stop_;
  Events events_;
  long long counter_ = 5;  // the caller's: it goes on from where it was
};

TEST_F(IssueLoop, IssuesCardAfterCardFromTheFeeder) {
  ASSERT_TRUE(sim().insert_card("at24c02"));
  settings_.cards = 3;
  const auto o = run(issue_file("swr_24c02(icdev,0x10,0x2,*);\r\n{0x12,0x34};\r\n\r\n"
                                "srd_24c02(icdev,0x10,2,\"log.bin/a\");\r\n"));
  EXPECT_EQ(o.end, IssueEnd::kDone);
  EXPECT_EQ(o.issued, 3);
  EXPECT_EQ(counter_, 8);
  // The first card was in the slot; each next one came from the feeder
  // after the card before it was ejected.
  EXPECT_EQ(events_.seen, (std::vector<std::string>{"issued 5", "ejected 5", "insert", "issued 6", "ejected 6", "insert",
                                                    "issued 7", "ejected 7", "finished"}));
  std::ifstream log(dir_.file("log.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "\x12\x34\x12\x34\x12\x34");
  // The card the feeder puts in after the last one went is blank: it was
  // not issued.
  EXPECT_EQ(fed_card().at(0x10), 0xFF);
}

TEST_F(IssueLoop, AFaultInTheMiddleOfACardStopsThereAndKeepsTheCard) {
  ASSERT_TRUE(sim().insert_card("at24c02"));
  settings_.cards = 2;
  // The second statement's address is past the card: the library refuses it.
  const auto o = run(issue_file("swr_24c02(icdev,0,1,*);{0xA5}\nswr_24c02(icdev,0x300,1,*);{1}\n"
                                "swr_24c02(icdev,2,1,*);{0x5A}\n"));
  EXPECT_EQ(o.end, IssueEnd::kFailed);
  EXPECT_EQ(o.failure.index, 1u);
  EXPECT_EQ(o.failure.code, -144);
  EXPECT_EQ(o.issued, 0);
  EXPECT_EQ(counter_, 5);
  EXPECT_EQ(events_.seen, (std::vector<std::string>{"failed 1 -144", "finished"}));
  // Not ejected: the half-issued card is still in the slot for the issuer.
  const Bytes m = memory();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0], 0xA5);
  EXPECT_EQ(m[2], 0xFF);
}

TEST_F(IssueLoop, AStopWakesTheCardWaitAtOnce) {
  // Polls far apart: only the stop itself can end the wait in time.
  settings_.poll = 30s;
  auto loop = std::async(std::launch::async, [&] { return run(issue_file("chk_24c02(icdev);")); });
  ASSERT_EQ(events_.waiting.get_future().wait_for(10s), std::future_status::ready);
  const auto asked = std::chrono::steady_clock::now();
  stop_.request();
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
  // Waking only at the next poll would take 30 s.
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(took, 10s);
  const auto o = loop.get();
  EXPECT_EQ(o.end, IssueEnd::kStopped);
  EXPECT_EQ(counter_, 5);
  EXPECT_EQ(events_.seen, (std::vector<std::string>{"insert", "finished"}));
}

TEST_F(IssueLoop, EndsWithoutACardOrWithTheLockBusy) {
  settings_.card_wait = 300ms;
  EXPECT_EQ(run(issue_file("chk_24c02(icdev);")).end, IssueEnd::kNoCard);

  // Another card operation holds the lock: the run does not start at all.
  std::timed_mutex lock;
  settings_.card_lock = &lock;
  std::unique_lock<std::timed_mutex> held(lock);
  ASSERT_TRUE(sim().insert_card("at24c02"));
  events_.seen.clear();
  EXPECT_EQ(run(dir_.file("card.dst")).end, IssueEnd::kBusy);
  EXPECT_EQ(events_.seen, (std::vector<std::string>{"finished"}));
  held.unlock();
  settings_.cards = 1;
  EXPECT_EQ(run(dir_.file("card.dst")).end, IssueEnd::kDone);
}

// An issuing machine's feeder: the next card is in the slot before the
// loop looks again after an eject.
class FeederLoop : public IssueLoop {
 protected:
  int sim_feeder_ms() const override { return 0; }
  void SetUp() override {
    IssueLoop::SetUp();
    settings_.feeder = true;
    settings_.confirm = 20ms;
    settings_.settle = 20ms;
    ASSERT_TRUE(sim().insert_card("at24c02"));
  }
  // A job that marks each card with its number at address 0 and says what
  // the script asks for card after card (then kNoMore).
  ktic::calls::CardJob scripted(std::vector<ktic::calls::CardVerdict> verdicts) {
    return [this, verdicts](int icdev, long long number) {
      ktic::calls::CardJobResult r;
      r.verdict = jobs_ < verdicts.size() ? verdicts[jobs_] : ktic::calls::CardVerdict::kNoMore;
      ++jobs_;
      const unsigned char mark = static_cast<unsigned char>(number);
      if (r.verdict != ktic::calls::CardVerdict::kNoMore) {
        EXPECT_EQ(swr_24c02(icdev, 0, 1, &mark), 0);
      }
      if (r.verdict == ktic::calls::CardVerdict::kFailed) r.failure.code = -0x86;
      return r;
    };
  }
  size_t jobs_ = 0;
};

TEST_F(FeederLoop, TheCardAfterTheEjectIsTheNextOneWithoutAnEmptySlot) {
  settings_.cards = 3;
  const auto o = run(issue_file("swr_24c02(icdev,0x10,0x2,*);{0x12,0x34};\n"
                                "srd_24c02(icdev,0x10,2,\"log.bin/a\");\n"));
  EXPECT_EQ(o.end, IssueEnd::kDone);
  EXPECT_EQ(o.issued, 3);
  EXPECT_EQ(counter_, 8);
  // Never "insert" nor "change": the slot was never empty.
  EXPECT_EQ(events_.seen, (std::vector<std::string>{"issued 5", "ejected 5", "issued 6", "ejected 6", "issued 7",
                                                    "ejected 7", "finished"}));
  std::ifstream log(dir_.file("log.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "\x12\x34\x12\x34\x12\x34");
  // The card fed after the last eject was left alone.
  EXPECT_EQ(fed_card().at(0x10), 0xFF);
}

TEST_F(FeederLoop, WithoutTheSettingAFedCardIsTakenForTheOneJustIssued) {
  settings_.feeder = false;
  settings_.cards = 2;
  settings_.card_wait = 300ms;
  const auto o = run(issue_file("swr_24c02(icdev,0x10,0x1,*);{0x12};\n"));
  EXPECT_EQ(o.end, IssueEnd::kNoCard);
  EXPECT_EQ(o.issued, 1);
  EXPECT_EQ(events_.seen, (std::vector<std::string>{"issued 5", "ejected 5", "change", "finished"}));
  EXPECT_EQ(fed_card().at(0x10), 0xFF);
}

// A job whose work has run out ends the run before the next wait, even with
// a card in the slot that would otherwise have to be changed.
TEST_F(FeederLoop, NoWorkLeftEndsTheRunWithoutWaitingForACard) {
  settings_.feeder = false;
  settings_.card_wait = 300ms;  // else the wait for the slot to be emptied would end as kNoCard
  settings_.has_work = [this] { return jobs_ < 1; };
  const auto o = run(scripted({ktic::calls::CardVerdict::kIssued, ktic::calls::CardVerdict::kIssued}));
  EXPECT_EQ(o.end, IssueEnd::kDone);
  EXPECT_EQ(o.issued, 1);
  EXPECT_EQ(events_.seen, (std::vector<std::string>{"issued 5", "ejected 5", "finished"}));
  EXPECT_EQ(jobs_, 1u);
}

// A card the reader could not eject is still in the slot: with a feeder it
// must not be taken for the next card and issued a second time.
TEST_F(FeederLoop, ACardThatWasNotEjectedIsNeverIssuedAgain) {
  ASSERT_TRUE(sim().add_faults("status=0x86,cmd=b8"));
  settings_.cards = 3;
  const auto o = run(scripted({ktic::calls::CardVerdict::kIssued, ktic::calls::CardVerdict::kIssued}));
  EXPECT_EQ(o.end, IssueEnd::kEjectFailed);
  EXPECT_EQ(o.code, -0x86);
  EXPECT_EQ(o.issued, 1);
  EXPECT_EQ(jobs_, 1u);
  EXPECT_EQ(counter_, 6);
  EXPECT_EQ(events_.seen, (std::vector<std::string>{"issued 5", "finished"}));
  EXPECT_EQ(memory().at(0), 5);
}

// A spoiled card is ejected without using up its number; a failed one stays
// and ends the run; a job with nothing left ends it as done and leaves the
// card in the slot untouched.
TEST_F(FeederLoop, TheJobsVerdictDecidesWhatBecomesOfTheCard) {
  using V = ktic::calls::CardVerdict;
  struct Row {
    std::vector<V> verdicts;
    IssueEnd end;
    long long issued, spoiled;
    std::vector<std::string> seen;
    int left_in_slot;  // the mark of the card in the slot at the end
  } rows[] = {
      {{V::kSpoiled, V::kIssued, V::kSpoiled},
       IssueEnd::kDone,
       1,
       2,
       {"ejected 5 spoiled", "issued 5", "ejected 5", "ejected 6 spoiled", "finished"},
       0xFF},
      {{V::kIssued, V::kFailed},
       IssueEnd::kFailed,
       1,
       0,
       {"issued 5", "ejected 5", "failed 0 -134", "finished"},
       6},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.seen.back());
    events_.seen.clear();
    counter_ = 5;
    jobs_ = 0;
    settings_.cards = 5;
    const auto o = run(scripted(row.verdicts));
    EXPECT_EQ(o.end, row.end);
    EXPECT_EQ(o.issued, row.issued);
    EXPECT_EQ(o.spoiled, row.spoiled);
    EXPECT_EQ(counter_, 5 + row.issued);
    EXPECT_EQ(events_.seen, row.seen);
    EXPECT_EQ(memory().at(0), row.left_in_slot);
  }
}

}  // namespace
