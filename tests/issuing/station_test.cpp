// Records issued through the journal on virtual readers in this process:
// every record on one card, resumed runs that skip what is done, the
// attempts a stopped run left in flight settled from what the card in the
// slot holds, a journal that fills up, and a reader that goes silent.
#include "kept_cards.h"
#include "stations_fixture.h"
#include "support/eventually.h"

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

// A run that stops with a record claimed for a next card that never came
// takes the claim back; its running number is the next card's, in that
// run or the next, so the numbers on the cards have no gap.
TEST_F(Stations, ANumberTakenBackIsTheNextCardsNumber) {
  add_reader();
  auto j = journal();
  // Stop once the first card is out: the second record is claimed by then.
  on_issued_ = [this](long long count) {
    if (count == 1) stop_.request();
  };
  run(*j);
  stop_.reset();
  on_issued_ = nullptr;
  run(*j);
  std::vector<long long> serials;
  for (const Attempt &a : rows(*j)) {
    EXPECT_EQ(a.outcome, Outcome::kIssued) << a.key;
    serials.push_back(a.serial);
  }
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<long long>{1, 2, 3, 4, 5}));
}

// An operator pulls the card while its record is being written: the card
// may hold part of it, so it is spoiled (not failed), saying after which
// statement it left; the run goes on with the next card put in, and the
// record goes on another card only when spoiled ones are issued again.
TEST_F(Stations, ACardPulledMidWriteIsSpoiled) {
  for (bool reissue : {false, true}) {
    SCOPED_TRACE(reissue ? "issued again" : "left spoiled");
    start_over();
    settings_.reissue_spoiled = reissue;
    // rec1's first write is answered late; the card is taken out while the
    // answer is on its way, and a blank one put in a moment later.
    std::thread puller;
    on_field_ = [&](const std::string &key) {
      if (key != "rec1" || puller.joinable()) return;
      sims_[0]->add_faults("slow=600,at=0,cmd=62,once");
      puller = std::thread([this] {
        const bool written = testing_support::eventually([&] {
          return sims_[0]->with_reader([](ktic::sim::Reader &r) {
            return r.card() && at(ktic::sim::KeptCards::image(r.card()->save()), 0x10, 8) == key_bytes("rec1");
          });
        });
        EXPECT_TRUE(written);
        const unsigned long before = sims_[0]->counters().answered;
        EXPECT_TRUE(sims_[0]->remove_card());
        // The blank goes in once the next statement has met the empty slot.
        EXPECT_TRUE(testing_support::eventually([&] { return sims_[0]->counters().answered >= before + 2; }));
        sims_[0]->insert_blank("at24c02");
      });
    };
    auto j = journal();
    run(*j);
    if (puller.joinable()) puller.join();
    const std::vector<Attempt> r = rows(*j);
    const Summary s = summarise(j->identity(), r);
    const auto pulled = std::find_if(r.begin(), r.end(), [](const Attempt &a) { return a.key == "rec1"; });
    ASSERT_NE(pulled, r.end());
    EXPECT_EQ(pulled->outcome, Outcome::kSpoiled);
    EXPECT_EQ(pulled->note, "left the slot after statement 0");
    EXPECT_EQ(s.records[1].state, reissue ? RecordState::kIssued : RecordState::kSpoiled);
    EXPECT_EQ(s.count(RecordState::kIssued), reissue ? 5u : 4u);
    // The card taken out is kept too, with the part it got.
    size_t part = 0;
    for (const Bytes &img : kept(0))
      part += at(img, 0x10, 8) == key_bytes("rec1") && at(img, 0x20, 4) == Bytes{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(part, 1u);
  }
}

// An attempt left in flight is its reader's, known by its serial number:
// a reader of another serial number under the same path leaves it alone
// and says so; the reader itself, found under another path, settles it.
TEST_F(Stations, ALeftOverAttemptIsSettledByItsReaderWhereverItIs) {
  const std::string mine = "READER-AAAAAAAA1", other = "READER-BBBBBBBB2";
  struct Row {
    const char *what;
    std::string serial_at_its_path;  // the reader now at the attempt's path ("" none)
    std::string serial_elsewhere;    // a reader at another path ("" none)
    bool settled;
  } rows_[] = {
      {"another reader at its path", other, "", false},
      {"the reader moved to another path", "", mine, true},
  };
  for (const Row &row : rows_) {
    SCOPED_TRACE(row.what);
    TearDown();
    fds_.clear();
    std::filesystem::remove(dir_.file("records.journal"));
    for (int i = 0; i < 2; ++i) std::filesystem::remove_all(dir_.file("kept" + std::to_string(i)));
    add_reader();  // reader 0: the attempt's path
    add_reader();  // reader 1: another path
    auto j = journal();
    Attempt a;
    a.reader_snr = snr_hex(mine);
    ASSERT_NO_FATAL_FAILURE(claim_as_stopped(*j, a));
    // Only the readers the row names take part in the run.
    std::vector<int> taking;
    if (!row.serial_at_its_path.empty()) set_serial(0, row.serial_at_its_path), taking.push_back(0);
    if (!row.serial_elsewhere.empty()) set_serial(1, row.serial_elsewhere), taking.push_back(1);
    settings_.devices.clear();
    for (int i : taking) settings_.devices.insert(device(size_t(i)));
    alone_.clear();
    resolved_.clear();
    std::vector<int> all = fds_;
    std::vector<int> used;
    for (int i : taking) used.push_back(all[size_t(i)]);
    fds_ = used;
    const std::vector<std::string> devices = {device(size_t(taking[0]))};
    IssueRun run(*j, maker(), settings_);
    std::string why;
    ASSERT_TRUE(run.prepare(why)) << why;
    Recorder events;
    events.fixture = this;
    run.run_reader(device(size_t(taking[0])), fds_[0], stop_, events);
    fds_ = all;
    const Summary s = summarise(j->identity(), rows(*j));
    if (row.settled) {
      EXPECT_TRUE(events.alone.empty());
      ASSERT_FALSE(events.resolved.empty());
      EXPECT_EQ(events.resolved[0], "rec0 failed");  // nothing of it on the blank card: written again
      EXPECT_EQ(s.records[0].state, RecordState::kIssued);
    } else {
      ASSERT_EQ(events.alone.size(), 1u);
      EXPECT_NE(events.alone[0].find("made on reader " + snr_hex(mine)), std::string::npos) << events.alone[0];
      EXPECT_EQ(s.records[0].state, RecordState::kDoubt);  // for its own reader, or a person
      EXPECT_EQ(s.count(RecordState::kIssued), 4u);
    }
  }
}

}  // namespace
