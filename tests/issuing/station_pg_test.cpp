// Stations sharing one journal in PostgreSQL, each with readers of its own,
// all at once on virtual readers: every record on exactly one card, the
// kept cards matching the rows, and a station that stopped settling its own
// card in flight while leaving other stations' alone.
#include <atomic>

#include "issuing/journal_pg.h"
#include "pg_server.h"
#include "stations_fixture.h"

namespace {

using namespace ktic::issuing;
using namespace stations_test;
using testing_support::PgServer;

class SharedStations : public testing_support::OnPgServer<Stations> {
 protected:
  void SetUp() override {
    OnPgServer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int before = 0;
    ASSERT_EQ(migrate_pg_schema(server_->conninfo(db_), before), "");
  }
  std::unique_ptr<SharedJournal> station(const std::string &name) {
    PgJournalOptions o;
    o.station = name;
    std::string why;
    auto j = open_pg_journal(server_->conninfo(db_), id_, o, why);
    EXPECT_TRUE(j) << why;
    return j;
  }
  // Runs each station's readers (by index) at once, every station with its
  // own run on its own journal.
  std::vector<long long> run_stations(std::vector<std::unique_ptr<SharedJournal>> &journals,
                                      const std::vector<std::vector<size_t>> &readers) {
    std::vector<std::unique_ptr<IssueRun>> runs;
    for (auto &j : journals) {
      runs.push_back(std::make_unique<IssueRun>(*j, maker(), settings_));
      std::string why;
      EXPECT_TRUE(runs.back()->prepare(why)) << why;
    }
    std::vector<long long> issued(fds_.size());
    std::vector<std::thread> threads;
    std::vector<Recorder> events(fds_.size());
    for (size_t s = 0; s < readers.size(); ++s)
      for (size_t i : readers[s])
        threads.emplace_back([&, s, i] { issued[i] = runs[s]->run_reader(device(i), fds_[i], stop_, events[i]).issued; });
    for (auto &t : threads) t.join();
    return issued;
  }

};

// Three stations with two readers each: every record is issued once, on a
// kept card that holds its key and the running number its row names, by
// the station the row names.
TEST_F(SharedStations, EveryRecordOnOneCardAcrossStations) {
  id_.keys.clear();
  for (int i = 0; i < 36; ++i) id_.keys.push_back("rec" + std::to_string(i));
  for (int i = 0; i < 6; ++i) add_reader();
  std::vector<std::unique_ptr<SharedJournal>> js;
  for (const char *name : {"north", "south", "east"}) js.push_back(station(name));
  const auto issued = run_stations(js, {{0, 1}, {2, 3}, {4, 5}});
  long long total = 0;
  for (long long n : issued) total += n;
  EXPECT_EQ(total, 36);

  std::map<Bytes, Bytes> card_of_key;
  std::map<std::string, std::string> station_of_device;
  for (size_t r = 0; r < 6; ++r) {
    station_of_device[device(r)] = r < 2 ? "north" : r < 4 ? "south" : "east";
    for (const Bytes &img : kept(r)) {
      const auto [it, fresh] = card_of_key.emplace(at(img, 0x10, 8), at(img, 0x20, 4));
      EXPECT_TRUE(fresh) << "two cards for one record";
    }
  }
  EXPECT_EQ(card_of_key.size(), 36u);
  const std::vector<Attempt> all = rows(*js[0]);
  EXPECT_EQ(all.size(), 36u);
  for (const Attempt &a : all) {
    EXPECT_EQ(a.outcome, Outcome::kIssued) << a.key;
    EXPECT_EQ(card_of_key[key_bytes(a.key)], serial_bytes(a.serial)) << a.key;
    EXPECT_EQ(a.station, station_of_device[a.device]) << a.key;
  }
  // Nothing left: a second round issues nothing.
  const auto again = run_stations(js, {{0, 1}, {2, 3}, {4, 5}});
  for (long long n : again) EXPECT_EQ(n, 0);
}

// A card left claimed by a stopped station: another station leaves it in
// flight and issues the rest; the station itself, run again, settles it
// from the card in its slot (nothing of it there: written on that card).
TEST_F(SharedStations, AStationSettlesOnlyItsOwnCardInFlight) {
  add_reader();  // reader 0: the stopped station's
  add_reader();  // reader 1: another station's
  {
    auto stopped = station("north");
    Attempt a;
    claim_as_stopped(*stopped, a);
  }
  std::vector<std::unique_ptr<SharedJournal>> js;
  js.push_back(station("south"));
  run_stations(js, {{1}});
  std::vector<Attempt> r = rows(*js[0]);
  size_t issued = 0;
  for (const Attempt &a : r) {
    if (a.key == "rec0") EXPECT_EQ(a.outcome, Outcome::kClaimed) << "another station's card in flight was touched";
    else issued += a.outcome == Outcome::kIssued;
  }
  EXPECT_EQ(issued, 4u);
  EXPECT_TRUE(kept(0).empty());

  js.push_back(station("north"));
  run_stations(js, {{}, {0}});
  Summary s = summarise(id_, rows(*js[0]));
  EXPECT_EQ(s.count(RecordState::kIssued), 5u);
  ASSERT_EQ(kept(0).size(), 1u);
  EXPECT_EQ(at(kept(0)[0], 0x10, 8), key_bytes("rec0"));
}

// A record whose card failed is not tried again by the run it failed in
// (the station's other reader goes on with the rest), and a later run of
// any station issues it; the summary adds up after each.
TEST_F(SharedStations, AFailedRecordIsIssuedByALaterRunNotTheSameOne) {
  add_reader(true, "sle4442");  // reader 0: a card of another kind, whose write fails
  add_reader();
  std::vector<std::unique_ptr<SharedJournal>> js;
  js.push_back(station("north"));
  const auto first = run_stations(js, {{0, 1}});
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(first[1], 4);
  std::vector<Attempt> r = rows(*js[0]);
  ASSERT_EQ(r.size(), 5u) << "a failed record was tried again in the run it failed in";
  std::string failed;
  for (const Attempt &a : r)
    if (a.outcome == Outcome::kFailed) failed = a.key;
  ASSERT_FALSE(failed.empty());
  Summary s = summarise(id_, r);
  EXPECT_EQ(s.count(RecordState::kIssued), 4u);
  EXPECT_EQ(s.count(RecordState::kFailed), 1u);

  js.clear();
  js.push_back(station("south"));
  const auto second = run_stations(js, {{1}});
  EXPECT_EQ(second[1], 1);
  r = rows(*js[0]);
  s = summarise(id_, r);
  EXPECT_EQ(s.count(RecordState::kIssued), 5u);
  EXPECT_EQ(r.size(), 6u);
  EXPECT_EQ(r.back().key, failed);
  EXPECT_EQ(r.back().station, "south");
  EXPECT_EQ(at(kept(1).back(), 0x10, 8), key_bytes(failed));
}

}  // namespace
