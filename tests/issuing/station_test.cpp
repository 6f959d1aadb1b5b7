// Records issued through the journal on virtual readers in this process:
// every record on one card, resumed runs that skip what is done, the
// attempts a stopped run left in flight settled from what the card in the
// slot holds, a journal that fills up, and a reader that goes silent.
#include "stations_fixture.h"

namespace {

using namespace ktic::issuing;
using namespace stations_test;
using Bytes = std::vector<uint8_t>;

// Two readers share the records: each card that left a slot holds the
// record its issued row names, under its own running number; a second run
// on the same journal has nothing left to do.
TEST_F(Stations, EveryRecordOnOneCardAndResumeSkipsThem) {
  add_reader();
  add_reader();
  auto j = journal();
  const auto out = run(*j);
  EXPECT_EQ(out[0].issued + out[1].issued, 5);
  std::map<Bytes, Bytes> card_of_key;  // key bytes -> serial bytes, from the kept images
  for (size_t r = 0; r < 2; ++r)
    for (const Bytes &img : kept(r)) {
      const auto [it, fresh] = card_of_key.emplace(at(img, 0x10, 8), at(img, 0x20, 4));
      EXPECT_TRUE(fresh) << "two cards for one record";
    }
  std::set<long long> serials;
  for (const Attempt &a : rows(*j)) {
    EXPECT_EQ(a.outcome, Outcome::kIssued) << a.key;
    EXPECT_EQ(card_of_key[key_bytes(a.key)], serial_bytes(a.serial)) << a.key;
    EXPECT_TRUE(serials.insert(a.serial).second);
    EXPECT_EQ(a.reader_snr.size(), 32u);
  }
  EXPECT_EQ(card_of_key.size(), 5u);

  const auto again = run(*j);
  EXPECT_EQ(again[0].issued + again[1].issued, 0);
  EXPECT_EQ(rows(*j).size(), 5u);
  EXPECT_EQ(kept(0).size() + kept(1).size(), 5u);
}

// An attempt a stopped run left claimed, with its card still in the slot:
// the card decides what becomes of it.
TEST_F(Stations, AnAttemptLeftInFlightIsSettledByItsCard) {
  struct Row {
    const char *card;  // what the card in the slot holds of rec0
    bool reissue_spoiled;
    Outcome first;      // what becomes of the attempt in flight
    size_t attempts;    // rec0's attempts afterwards
    RecordState state;  // rec0's state afterwards
  } rows_[] = {
      {"all", false, Outcome::kIssued, 1, RecordState::kIssued},
      {"none", false, Outcome::kFailed, 2, RecordState::kIssued},
      {"part", false, Outcome::kSpoiled, 1, RecordState::kSpoiled},
      {"part", true, Outcome::kSpoiled, 2, RecordState::kIssued},
  };
  for (const Row &row : rows_) {
    SCOPED_TRACE(std::string(row.card) + (row.reissue_spoiled ? " reissued" : ""));
    settings_.reissue_spoiled = row.reissue_spoiled;
    const int fd = start_over();
    auto j = journal();
    // The stopped run's claim, and as much of it as the row says on the card.
    Attempt a;
    ASSERT_NO_FATAL_FAILURE(claim_as_stopped(*j, a));
    const std::string what = row.card;
    if (what != "none") {
      const Bytes k = key_bytes("rec0");
      ASSERT_EQ(swr_24c02(fd, 0x10, 8, const_cast<uint8_t *>(k.data())), 0);
    }
    if (what == "all") {
      const Bytes s = serial_bytes(7);
      ASSERT_EQ(swr_24c02(fd, 0x20, 4, const_cast<uint8_t *>(s.data())), 0);
    }
    resolved_.clear();
    run(*j);
    const std::vector<Attempt> r = rows(*j);
    EXPECT_EQ(r.at(0).outcome, row.first);
    const Summary s = summarise(j->identity(), r);
    EXPECT_EQ(s.records[0].attempts, row.attempts);
    EXPECT_EQ(s.records[0].state, row.state);
    EXPECT_EQ(s.count(RecordState::kIssued) + s.count(RecordState::kSpoiled), 5u);
    ASSERT_FALSE(resolved_.empty());
    EXPECT_EQ(resolved_[0], std::string("rec0 ") + outcome_name(row.first));
    // The cards that left the slot: rec0 once whole when it counts as
    // issued (the card written again keeps the first running number).
    size_t whole = 0;
    for (const Bytes &img : kept(0))
      whole += at(img, 0x10, 8) == key_bytes("rec0") && at(img, 0x20, 4) != Bytes{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(whole, row.state == RecordState::kIssued ? 1u : 0u);
    if (what == "none") {
      for (const Bytes &img : kept(0)) {
        if (at(img, 0x10, 8) == key_bytes("rec0")) {
          EXPECT_EQ(at(img, 0x20, 4), serial_bytes(7));
        }
      }
    }
  }
}

// A stop between deciding that the card in the slot is spoiled and
// ejecting it: the next run sets that card aside (it holds part of a
// record) instead of writing another record over it; a blank card found
// in its place goes on as the next card.
TEST_F(Stations, ACardDecidedSpoiledIsStillSetAside) {
  for (bool card_still_there : {true, false}) {
    SCOPED_TRACE(card_still_there ? "spoiled card in the slot" : "a blank card in the slot");
    const int fd = start_over();
    auto j = journal();
    Attempt a;
    ASSERT_NO_FATAL_FAILURE(claim_as_stopped(*j, a));
    JournalError e;
    ASSERT_TRUE(j->decide(a.id, Outcome::kSpoiled, "part of it reached the card", e)) << e.why;
    if (card_still_there) {
      const Bytes k = key_bytes("rec0");
      ASSERT_EQ(swr_24c02(fd, 0x10, 8, const_cast<uint8_t *>(k.data())), 0);
    }
    run(*j);
    const std::vector<Attempt> r = rows(*j);
    EXPECT_FALSE(r.at(0).ended.empty());
    const Summary s = summarise(j->identity(), r);
    EXPECT_EQ(s.records[0].state, RecordState::kSpoiled);
    EXPECT_EQ(s.count(RecordState::kIssued), 4u);
    // The spoiled card left as it was; no card holds rec0 whole.
    size_t part = 0;
    for (const Bytes &img : kept(0)) {
      EXPECT_NE(at(img, 0x20, 4), serial_bytes(7));
      part += at(img, 0x10, 8) == key_bytes("rec0");
    }
    EXPECT_EQ(part, card_still_there ? 1u : 0u);
    EXPECT_EQ(kept(0).size(), card_still_there ? 5u : 4u);
  }
}

// A journal that cannot grow stops every reader after its card in hand:
// no card is written without its claim, and none claimed is lost.
TEST_F(Stations, AFullJournalStopsTheRunAndLosesNothing) {
  for (int i = 5; i < 60; ++i) id_.keys.push_back("rec" + std::to_string(i));
  add_reader();
  add_reader();
  SqliteJournalOptions o;
  o.max_pages = 9;
  auto j = journal(o);
  const auto out = run(*j);
  EXPECT_TRUE(journal_failed_);
  const long long issued = out[0].issued + out[1].issued;
  EXPECT_LT(issued, 60);
  const std::vector<Attempt> r = rows(*j);
  size_t done = 0;
  for (const Attempt &a : r) done += a.outcome == Outcome::kIssued || a.outcome == Outcome::kWritten;
  // Every card that left a slot with a record is a claimed row.
  size_t cards = 0;
  for (size_t i = 0; i < 2; ++i)
    for (const Bytes &img : kept(i)) cards += at(img, 0x10, 3) == Bytes{'r', 'e', 'c'};
  EXPECT_EQ(cards, done);
  EXPECT_GT(summarise(j->identity(), r).count(RecordState::kPending), 0u);
}

// A reader that stops answering in the middle of a card: that card is in
// doubt, the other reader issues the rest.
TEST_F(Stations, AReaderGoingSilentLeavesItsCardInDoubt) {
  add_reader();
  add_reader();
  // The reader that writes rec1 stops answering once its first write is
  // made.
  on_field_ = [this](const std::string &key) {
    if (key == "rec1" && current_reader >= 0) sims_[size_t(current_reader)]->add_faults("silence,always,skip=1");
  };
  settings_.loop.card_wait = std::chrono::milliseconds(2000);
  auto j = journal();
  run(*j);
  const Summary s = summarise(j->identity(), rows(*j));
  EXPECT_EQ(s.records[1].state, RecordState::kDoubt);
  EXPECT_EQ(s.count(RecordState::kIssued), 4u);
}

// --verify reads every card back before it counts: a cell that takes no
// write (a worn one acknowledges and keeps its value) fails the card,
// which without it would have counted as issued.
TEST_F(Stations, VerifyFailsACardThatDoesNotHoldItsRecord) {
  template_ = "swr_4432(icdev,0x40,0,*);\n{${key}};\n";
  std::ofstream(dir_.file("card.dst")) << template_;
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verify" : "no verify");
    TearDown();
    fds_.clear();
    std::filesystem::remove(dir_.file("records.journal"));
    std::filesystem::remove_all(dir_.file("kept0"));
    add_reader(true, "sle4432");
    sims_[0]->with_reader(
        [](ktic::sim::Reader &r) { dynamic_cast<ktic::sim::SecurityCard &>(*r.card()).wear(0x41); });
    settings_.verify = verify;
    auto j = journal();
    const auto out = run(*j);
    const std::vector<Attempt> r = rows(*j);
    ASSERT_FALSE(r.empty());
    if (verify) {
      EXPECT_EQ(out[0].issued, 0);
      EXPECT_EQ(r[0].outcome, Outcome::kFailed);
      EXPECT_EQ(r[0].code, KT_ERR_SEND);
      EXPECT_NE(r[0].note.find("verify"), std::string::npos) << r[0].note;
      EXPECT_TRUE(kept(0).empty());  // the card stays in the slot for the issuer to see
    } else {
      EXPECT_EQ(r[0].outcome, Outcome::kIssued);
    }
  }
}

}  // namespace
