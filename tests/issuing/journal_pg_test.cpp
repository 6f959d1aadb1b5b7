// The journal shared by several stations in PostgreSQL, against a real
// server the test starts itself: the schema and its versions, the messages
// before the first card, the store's contract, and claims from many
// connections at once, each record taken exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "issuing/journal.h"
#include "issuing/journal_pg.h"
#include "issuing/migrations/pg_migrations.h"
#include "issuing/records.h"
#include "pg_server.h"
#include "attempt_rows.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

using namespace ktic::issuing;
using testing_support::PgServer;

JournalIdentity identity(size_t n = 5, char tmpl = 'a') {
  JournalIdentity id{std::string(64, tmpl), std::string(64, 'b'), {}};
  for (size_t i = 1; i <= n; ++i) id.keys.push_back("r" + std::to_string(i));
  return id;
}

using testing_support::attempt;

class PgJournalTest : public testing_support::OnPgServer<> {
 protected:
  std::string conninfo() const { return server_->conninfo(db_); }
  void init() {
    int before = -1;
    ASSERT_EQ(migrate_pg_schema(conninfo(), before), "");
  }
  std::unique_ptr<SharedJournal> open(const std::string &station, const JournalIdentity &id = identity(),
                                      bool reissue_spoiled = false) {
    PgJournalOptions o;
    o.station = station;
    o.serial_start = 1000;
    o.reissue_spoiled = reissue_spoiled;
    return open_pg_journal(conninfo(), id, o, why_);
  }
  // Opens n stations on the batch and runs reader(station, device) on a
  // thread of its own for each of their readers_each readers; how many
  // readers said something went wrong (false), the stations in out.
  int run_stations(size_t n, size_t readers_each, const JournalIdentity &id,
                   const std::function<bool(SharedJournal &, const std::string &)> &reader,
                   std::vector<std::unique_ptr<SharedJournal>> &out) {
    for (size_t s = 0; s < n; ++s) {
      out.push_back(open("s" + std::to_string(s), id));
      if (!out.back()) return ADD_FAILURE() << why_, -1;
    }
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (size_t s = 0; s < n; ++s)
      for (size_t r = 0; r < readers_each; ++r)
        threads.emplace_back([&, s, r] {
          if (!reader(*out[s], "/dev/r" + std::to_string(r))) ++errors;
        });
    for (auto &t : threads) t.join();
    return errors;
  }
  // The key the station claims next ("" when none is left), its attempt in a.
  std::string next(SharedJournal &j, Attempt &a) {
    a = attempt("");
    JournalError e;
    if (!j.claim_next(a, e)) {
      EXPECT_EQ(e.why, "");
    }
    return a.key;
  }
  void end(SharedJournal &j, const Attempt &a, Outcome o) {
    JournalError e;
    ASSERT_TRUE(j.settle(a.id, o, -1, 0, "", e)) << e.why;
  }

  std::string why_;
  testing_support::TempDir dir_;
};

// The schema is made once and found again; a database a later ktic has
// moved on, or one without the schema, is refused before anything is
// claimed, saying what to do.
TEST_F(PgJournalTest, SchemaIsVersionedAndOtherVersionsRefused) {
  EXPECT_EQ(open("s1"), nullptr);
  EXPECT_NE(why_.find("no ktic schema (make it with: ktic db init)"), std::string::npos) << why_;

  int before = -1;
  ASSERT_EQ(migrate_pg_schema(conninfo(), before), "");
  EXPECT_EQ(before, 0);
  ASSERT_EQ(migrate_pg_schema(conninfo(), before), "");
  EXPECT_EQ(before, pg_schema_version());
  ASSERT_TRUE(open("s1")) << why_;

  const std::string later = std::to_string(pg_schema_version() + 1);
  ASSERT_TRUE(server_->sql("INSERT INTO ktic_schema VALUES(" + later + ", now())", db_));
  EXPECT_EQ(open("s1"), nullptr);
  EXPECT_NE(why_.find("schema version " + later + ", this ktic uses version"), std::string::npos) << why_;
  const std::string m = migrate_pg_schema(conninfo(), before);
  EXPECT_NE(m.find("newer than this ktic's"), std::string::npos) << m;
}

// A batch begun under the first schema is brought up with what it holds:
// a failed record's end is carried over, so the next run claims it again.
TEST_F(PgJournalTest, TheFirstSchemaIsBroughtUpWithItsBatch) {
  ASSERT_TRUE(server_->sql("CREATE TABLE ktic_schema(version integer PRIMARY KEY, applied timestamptz NOT NULL);" +
                               std::string(kPgMigrations[0].sql) + "INSERT INTO ktic_schema VALUES(1, now());",
                           db_));
  auto s1 = open("s1");
  EXPECT_EQ(s1, nullptr);
  EXPECT_NE(why_.find("bring it up with: ktic db init"), std::string::npos) << why_;
  ASSERT_TRUE(server_->sql("INSERT INTO ktic_meta VALUES('records_sha256','" + std::string(64, 'b') +
                               "'),('template_sha256','" + std::string(64, 'a') +
                               "'),('created','2026-12-01T10:00:00.000Z');"
                               "INSERT INTO ktic_counter VALUES(1000);"
                               "INSERT INTO ktic_records(pos, key, state) VALUES(0,'r1','failed'),(1,'r2','issued'),"
                               "(2,'r3','issued'),(3,'r4','issued'),(4,'r5','issued');"
                               "INSERT INTO ktic_attempts(record_key, station, device, reader_snr, serial, started, ended,"
                               " outcome, written_sha256, plan) VALUES('r1','s0','/dev/a','00',999,"
                               "'2026-12-01T10:00:01.000Z','2026-12-01T10:00:02.500Z','failed','',''::bytea);",
                           db_));
  int before = 0;
  ASSERT_EQ(migrate_pg_schema(conninfo(), before), "");
  EXPECT_EQ(before, 1);
  s1 = open("s1");
  ASSERT_TRUE(s1) << why_;
  Attempt a;
  EXPECT_EQ(next(*s1, a), "r1");
}

// What cannot be connected to says so, with the server's own reason.
TEST_F(PgJournalTest, ConnectionAndCredentialsRefusedAreSaid) {
  init();
  struct Case {
    std::string conninfo, says;
  } cases[] = {
      {server_->conninfo(db_, "wrong"), "password authentication failed"},
      {"host=" + server_->dir() + "/none dbname=x user=ktic connect_timeout=2", "cannot connect to the database"},
      {server_->conninfo("no_such_db"), "does not exist"},
  };
  for (const Case &c : cases) {
    PgJournalOptions o;
    o.station = "s1";
    EXPECT_EQ(open_pg_journal(c.conninfo, identity(), o, why_), nullptr) << c.conninfo;
    EXPECT_NE(why_.find(c.says), std::string::npos) << why_;
    int v = 0;
    const std::string m = migrate_pg_schema(c.conninfo, v);
    EXPECT_NE(m.find(c.says), std::string::npos) << m;
  }
}

// The store keeps what the SQLite one keeps, with the station of each
// attempt; a record in flight names its station and reader in its row, and
// a batch is used only with its own template and record set.
TEST_F(PgJournalTest, KeepsAttemptsWithTheirStation) {
  init();
  auto s1 = open("s1");
  ASSERT_TRUE(s1) << why_;
  auto s2 = open("s2");
  ASSERT_TRUE(s2) << why_;
  EXPECT_EQ(open("s3", identity(5, 'x')), nullptr);
  EXPECT_NE(why_.find("another template"), std::string::npos) << why_;
  EXPECT_EQ(open("s3", identity(4)), nullptr);
  EXPECT_NE(why_.find("another record set"), std::string::npos) << why_;

  JournalError e;
  Attempt a = attempt("r1"), b = attempt("r2", "/dev/b");
  ASSERT_TRUE(s1->claim(a, e)) << e.why;
  ASSERT_TRUE(s2->claim(b, e)) << e.why;
  EXPECT_EQ(a.serial, 1000);
  EXPECT_EQ(b.serial, 1001);
  Attempt twice = attempt("r1");
  EXPECT_FALSE(s2->claim(twice, e));  // r1 is in flight on s1
  ASSERT_TRUE(s1->settle(a.id, Outcome::kWritten, -1, 0, "", e)) << e.why;
  ASSERT_TRUE(s1->settle(a.id, Outcome::kIssued, -1, 0, "", e)) << e.why;
  ASSERT_TRUE(s2->settle(b.id, Outcome::kFailed, 3, -144, "address out of range", e)) << e.why;
  EXPECT_FALSE(s2->settle(999, Outcome::kIssued, -1, 0, "", e));

  Attempt c = attempt("r3"), ahead = attempt("r4");
  ASSERT_TRUE(s2->claim(c, e)) << e.why;
  ASSERT_TRUE(s2->settle_and_claim(c.id, Outcome::kWritten, ahead, e)) << e.why;
  EXPECT_EQ(ahead.serial, 1003);
  ASSERT_TRUE(server_->sql("DO $$ BEGIN IF (SELECT count(*) FROM ktic_records WHERE key='r3' AND state='claimed'"
                           " AND station='s2' AND device='/dev/a') <> 1 THEN RAISE 'r3 not held'; END IF; END $$",
                           db_));
  ASSERT_TRUE(s2->release(ahead.id, e)) << e.why;
  EXPECT_FALSE(s2->release(c.id, e));
  long long next = 0;
  ASSERT_TRUE(s1->next_serial(next, e));
  EXPECT_EQ(next, 1004);

  std::vector<Attempt> r;
  ASSERT_TRUE(s1->attempts(r, e)) << e.why;
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].station, "s1");
  EXPECT_EQ(r[0].outcome, Outcome::kIssued);
  EXPECT_FALSE(r[0].ended.empty());
  EXPECT_EQ(r[0].plan, (std::vector<uint8_t>{1, 2, 3, 0, 0xff}));
  EXPECT_EQ(r[1].station, "s2");
  EXPECT_EQ(r[1].device, "/dev/b");
  EXPECT_EQ(r[1].statement, 3);
  EXPECT_EQ(r[1].code, -144);
  EXPECT_EQ(r[1].note, "address out of range");
  EXPECT_EQ(r[2].outcome, Outcome::kWritten);
  EXPECT_TRUE(r[2].ended.empty());

  // The released record is pending again: the next claim takes it.
  Attempt n = attempt("");
  ASSERT_TRUE(s1->claim_next(n, e)) << e.why;
  EXPECT_EQ(n.key, "r4");
  const Summary s = summarise(s1->identity(), [&] {
    std::vector<Attempt> all;
    s1->attempts(all, e);
    return all;
  }());
  EXPECT_EQ(s.count(RecordState::kIssued) + s.count(RecordState::kFailed) + s.count(RecordState::kDoubt) +
                s.count(RecordState::kPending),
            5u);
}

// The batch read by queries a row at a time says what its attempts say:
// each record's last attempt and how many it has, and the records by state
// (another station's card in flight, a record tried twice, one never tried
// among them).
TEST_F(PgJournalTest, TheBatchsQueriesAgreeWithItsAttempts) {
  init();
  auto s1 = open("s1", identity(6));
  auto s2 = open("s2", identity(6));
  ASSERT_TRUE(s1 && s2) << why_;
  JournalError e;
  const struct {
    SharedJournal *station;
    const char *key;
    std::vector<Outcome> steps;  // after the claim
  } cards[] = {
      {s1.get(), "r1", {Outcome::kWritten, Outcome::kIssued}},
      {s1.get(), "r2", {Outcome::kFailed}},
      {s2.get(), "r2", {Outcome::kWritten, Outcome::kIssued}},
      {s2.get(), "r3", {Outcome::kWritten}},
      {s1.get(), "r4", {}},
      {s2.get(), "r5", {Outcome::kSpoiled}},
  };
  for (const auto &c : cards) {
    Attempt a = attempt(c.key);
    ASSERT_TRUE(c.station->claim(a, e)) << c.key << ": " << e.why;
    for (Outcome o : c.steps) ASSERT_TRUE(c.station->settle(a.id, o, -1, 0, "", e)) << c.key << ": " << e.why;
  }
  struct Seen {
    size_t pos = 0, attempts = 0;
    std::string key;
    long long last = 0;
    Outcome outcome = Outcome::kClaimed;
    std::string station, ended;
    std::vector<uint8_t> plan;
    bool operator==(const Seen &o) const {
      return std::tie(pos, attempts, key, last, outcome, station, ended) ==
             std::tie(o.pos, o.attempts, o.key, o.last, o.outcome, o.station, o.ended);
    }
  };
  const auto seen = [&](bool queried) {
    std::vector<Seen> out;
    const RecordVisitor f = [&](size_t pos, const std::string &key, const Attempt *last, size_t n) {
      Seen one;
      one.pos = pos;
      one.attempts = n;
      one.key = key;
      if (last) {
        one.last = last->id;
        one.outcome = last->outcome;
        one.station = last->station;
        one.ended = last->ended;
        one.plan = last->plan;
      }
      out.push_back(one);
    };
    EXPECT_TRUE(queried ? s1->each_record(f, e) : s1->Journal::each_record(f, e)) << e.why;
    return out;
  };
  const std::vector<Seen> queried = seen(true), from_attempts = seen(false);
  ASSERT_EQ(queried.size(), 6u);
  EXPECT_TRUE(queried == from_attempts);
  EXPECT_EQ(queried[1].attempts, 2u);
  EXPECT_EQ(queried[2].plan, (std::vector<uint8_t>{1, 2, 3, 0, 0xff}));  // still open: its plan comes along
  EXPECT_TRUE(queried[0].plan.empty());                                   // ended: not needed

  Liveness live;
  ASSERT_TRUE(s1->liveness(live, e)) << e.why;
  JournalCounts by_query, by_attempts;
  ASSERT_TRUE(s1->counts(by_query, live, e)) << e.why;
  ASSERT_TRUE(s1->Journal::counts(by_attempts, live, e)) << e.why;
  EXPECT_EQ(by_query.counts, by_attempts.counts);
  EXPECT_EQ(std::tie(by_query.records, by_query.attempts, by_query.stray),
            std::tie(by_attempts.records, by_attempts.attempts, by_attempts.stray));
  // s2's r3 is in flight; s1's own r4 is not, as s1 asks.
  EXPECT_EQ(by_query.count(RecordState::kInFlight), 1u);
}

// The first station puts the batch's keys in as they are, whatever they
// hold (a copy's own separators and escapes among them), and a second
// station finds the same batch.
TEST_F(PgJournalTest, KeysGoInAsTheyAre) {
  init();
  JournalIdentity id = identity(0);
  id.keys = {"tab\there", "back\\slash", "new\nline", "cr\rhere", "\\N", "张三", ""};
  ASSERT_TRUE(open("s1", id)) << why_;
  std::string why;
  auto read = open_pg_journal_to_read(conninfo(), why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(read->identity().keys, id.keys);
  EXPECT_TRUE(open("s2", id)) << why_;
}

// A station's start reads its batch within the database's time limit
// however the server would plan a cursor: a large batch right after a
// crash of the server (no statistics) was planned for its first rows, a
// join of every record with every attempt, and ran out of time on every
// start. A server set to plan cursors for their first rows shows it.
TEST_F(PgJournalTest, ALargeBatchIsReadWithinTheTimeLimit) {
  init();
  const JournalIdentity id = identity(20000);
  ASSERT_TRUE(open("s1", id)) << why_;
  ASSERT_TRUE(server_->sql("INSERT INTO ktic_attempts(record_key, station, device, reader_snr, serial, started,"
                           " ended, outcome, written_sha256, plan) SELECT 'r' || i, 's0', '/dev/a', '', i, 'then',"
                           " 'then', 'issued', '', '\\x00' FROM generate_series(1, 10000) i;"
                           "ALTER DATABASE " + db_ + " SET cursor_tuple_fraction = 0.00001",
                           db_));
  PgJournalOptions o;
  o.station = "s2";
  o.db_timeout_s = 2;
  auto j = open_pg_journal(conninfo(), id, o, why_);
  ASSERT_TRUE(j) << why_;
  JournalError e;
  size_t records = 0, tried = 0;
  ASSERT_TRUE(j->each_record(
      [&](size_t, const std::string &, const Attempt *last, size_t) { ++records, tried += last ? 1 : 0; }, e))
      << e.why;
  EXPECT_EQ(records, 20000u);
  EXPECT_EQ(tried, 10000u);
}

// A record whose fields are not the batch's columns (the table changed by
// hand) is refused with its key, never read short or shifted.
TEST_F(PgJournalTest, ARecordWithoutTheBatchsFieldsIsRefused) {
  init();
  RecordSet in;
  in.columns = {"number", "name"};
  in.sha256 = std::string(64, 'b');
  in.records = {{"r1", 2, {{"number", "1:1"}, {"name", "2:"}}}, {"r2", 3, {{"number", "1002"}, {"name", "b"}}}};
  ASSERT_EQ(import_pg_records(conninfo(), in), "");
  RecordStore out;
  ASSERT_EQ(read_pg_records(conninfo(), out), "");
  EXPECT_EQ(out.record(0).fields, in.records[0].fields);
  for (const char *fields : {"'[[\"number\",\"1002\"]]'", "'[[\"number\",\"1002\"],[\"name\",null]]'", "'[]'"}) {
    ASSERT_TRUE(server_->sql(std::string("UPDATE ktic_records SET fields=") + fields + " WHERE key='r2'", db_));
    EXPECT_EQ(read_pg_records(conninfo(), out), "the database's record r2 does not have the batch's 2 fields")
        << fields;
  }
}

// Records imported once come back as they went in, fields in their
// order, whatever the text holds; the first station binds the batch to its
// template, and the progress counts each record by its last attempt.
TEST_F(PgJournalTest, ImportedRecordsComeBackAndProgressAddsUp) {
  init();
  RecordSet in;
  in.columns = {"number", "name"};
  in.sha256 = std::string(64, 'b');
  in.records = {{"r1", 2, {{"number", "1001"}, {"name", "张三 \"quoted\", back\\slash\ttab"}}},
                {"r2", 3, {{"number", "1002"}, {"name", ""}}},
                {"r3", 4, {{"number", "1003"}, {"name", "O'Brien"}}}};
  ASSERT_EQ(import_pg_records(conninfo(), in), "");
  const std::string again = import_pg_records(conninfo(), in);
  EXPECT_NE(again.find("holds a batch already (3 records)"), std::string::npos) << again;

  RecordStore out;
  ASSERT_EQ(read_pg_records(conninfo(), out), "");
  EXPECT_EQ(out.columns, in.columns);
  EXPECT_EQ(out.sha256, in.sha256);
  ASSERT_EQ(out.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out.key(i), in.records[i].key);
    EXPECT_EQ(out.record(i).fields, in.records[i].fields);
    size_t at = 9;
    EXPECT_TRUE(out.find(in.records[i].key, at) && at == i);
  }

  JournalIdentity id = identity(3);
  id.records_sha256 = out.sha256;
  auto s1 = open("s1", id);
  ASSERT_TRUE(s1) << why_;
  JournalIdentity other = id;
  other.template_sha256 = std::string(64, 'f');
  EXPECT_EQ(open("s2", other), nullptr);
  EXPECT_NE(why_.find("another template"), std::string::npos) << why_;

  JournalError e;
  Attempt a = attempt(""), b = attempt("", "/dev/b");
  ASSERT_TRUE(s1->claim_next(a, e)) << e.why;
  ASSERT_TRUE(s1->claim_next(b, e)) << e.why;
  ASSERT_TRUE(s1->settle(a.id, Outcome::kIssued, -1, 0, "", e)) << e.why;
  std::vector<PgProgress> p;
  ASSERT_EQ(pg_progress(conninfo(), p), "");
  std::map<std::string, long long> seen;
  for (const PgProgress &x : p) seen[x.station + " " + x.device + " " + state_name(x.state)] += x.records;
  // The card on /dev/b is in flight while its station runs, in doubt once
  // it has stopped.
  EXPECT_EQ(seen, (std::map<std::string, long long>{
                      {"s1 /dev/a issued", 1}, {"s1 /dev/b in_flight", 1}, {"  pending", 1}}));
  s1.reset();
  // The server lets the lease go as the session ends, a moment later.
  const std::map<std::string, long long> stopped{{"s1 /dev/a issued", 1}, {"s1 /dev/b doubt", 1}, {"  pending", 1}};
  EXPECT_TRUE(testing_support::eventually([&] {
    seen.clear();
    if (pg_progress(conninfo(), p) != "") return false;
    for (const PgProgress &x : p) seen[x.station + " " + x.device + " " + state_name(x.state)] += x.records;
    return seen == stopped;
  }));
}

// An operator's release of a station that will not come back: refused
// while it runs; then its finished card counts issued, the one it had only
// claimed is in doubt naming its reader, one it had decided but not yet set
// aside is closed as decided (so that a later run tries it again), another
// station's card in flight is left alone, and nothing goes back to pending.
TEST_F(PgJournalTest, ReleasingAStationSettlesOnlyItsCards) {
  init();
  auto gone = open("gone");
  ASSERT_TRUE(gone) << why_;
  auto other = open("other");
  ASSERT_TRUE(other) << why_;
  JournalError e;
  Attempt done = attempt("r1"), half = attempt("r2", "/dev/b"), theirs = attempt("r3"), spoilt = attempt("r5");
  ASSERT_TRUE(gone->claim(done, e) && gone->settle(done.id, Outcome::kWritten, -1, 0, "", e)) << e.why;
  ASSERT_TRUE(gone->claim(half, e)) << e.why;
  ASSERT_TRUE(gone->claim(spoilt, e) && gone->decide(spoilt.id, Outcome::kSpoiled, "part of it", e)) << e.why;
  ASSERT_TRUE(other->claim(theirs, e)) << e.why;
  long long issued = 0, doubt = 0, closed = 0;
  const std::string running = release_pg_station(conninfo(), "gone", issued, doubt, closed);
  EXPECT_NE(running.find("station gone is running"), std::string::npos) << running;
  gone.reset();  // the station's process ends; the server lets its lease go a moment later
  std::string released;
  ASSERT_TRUE(testing_support::eventually(
      [&] { return (released = release_pg_station(conninfo(), "gone", issued, doubt, closed)).empty(); }))
      << released;
  EXPECT_EQ(issued, 1);
  EXPECT_EQ(doubt, 1);
  EXPECT_EQ(closed, 1);
  std::vector<Attempt> rows;
  ASSERT_TRUE(other->attempts(rows, e)) << e.why;
  const Summary s = summarise(other->identity(), rows);
  EXPECT_EQ(s.records[0].state, RecordState::kIssued);
  EXPECT_EQ(s.records[1].state, RecordState::kDoubt);
  EXPECT_EQ(s.records[1].last->device, "/dev/b");
  EXPECT_FALSE(s.records[1].last->ended.empty());
  EXPECT_TRUE(s.records[2].last->ended.empty());  // still the other station's
  EXPECT_EQ(s.records[4].state, RecordState::kSpoiled);
  EXPECT_FALSE(s.records[4].last->ended.empty());
  // The next claim takes a record never tried, not one released.
  Attempt next = attempt("");
  ASSERT_TRUE(other->claim_next(next, e)) << e.why;
  EXPECT_EQ(next.key, "r4");
  // A later run that issues spoiled records again takes the closed one.
  auto later = open("later", identity(), true);
  ASSERT_TRUE(later) << why_;
  Attempt again = attempt("");
  ASSERT_TRUE(later->claim_next(again, e)) << e.why;
  EXPECT_EQ(again.key, "r5");
}

// A failed record is tried again by a run that started after its attempt
// ended, never by one already running (so no run loops on a record that
// fails every time); a spoiled one the same way, but only by a run told to
// reissue spoiled records, and only once its card has been set aside.
TEST_F(PgJournalTest, FailedRecordsAreRetriedOncePerLaterRun) {
  init();
  auto first = open("first"), early = open("early");
  ASSERT_TRUE(first && early) << why_;
  Attempt a, spoiled;
  JournalError e;
  ASSERT_EQ(next(*first, a), "r1");
  end(*first, a, Outcome::kFailed);
  ASSERT_EQ(next(*first, spoiled), "r2");
  ASSERT_TRUE(first->decide(spoiled.id, Outcome::kSpoiled, "part of it reached the card", e)) << e.why;

  auto mid = open("mid", identity(), true);
  ASSERT_TRUE(mid) << why_;
  for (const char *key : {"r3", "r4", "r5"}) {  // the pending ones first
    EXPECT_EQ(next(*mid, a), key);
    end(*mid, a, Outcome::kIssued);
  }
  EXPECT_EQ(next(*mid, a), "r1");
  end(*mid, a, Outcome::kFailed);
  EXPECT_EQ(next(*mid, a), "") << "r1 failed again in this run, r2's card is still in its slot";
  ASSERT_TRUE(first->close(spoiled.id, e)) << e.why;
  for (SharedJournal *j : {first.get(), early.get(), mid.get()}) EXPECT_EQ(next(*j, a), "") << j->station();

  auto later = open("later");
  ASSERT_TRUE(later) << why_;
  EXPECT_EQ(next(*later, a), "r1");
  end(*later, a, Outcome::kIssued);
  EXPECT_EQ(next(*later, a), "") << "spoiled records only when asked";
  auto reissue = open("reissue", identity(), true);
  ASSERT_TRUE(reissue) << why_;
  EXPECT_EQ(next(*reissue, a), "r2");
  end(*reissue, a, Outcome::kIssued);
  EXPECT_EQ(next(*reissue, a), "");

  std::vector<Attempt> rows;
  ASSERT_TRUE(first->attempts(rows, e)) << e.why;
  const Summary s = summarise(first->identity(), rows);
  EXPECT_EQ(s.count(RecordState::kIssued), 5u);
  EXPECT_EQ(s.records[0].attempts, 3u);
  EXPECT_EQ(s.records[1].attempts, 2u);
  EXPECT_EQ(rows.size(), 8u);
}

// The database stopped under a station: its outcomes are kept in its spool
// and claims stop; once the database is back they are written, only to
// attempts still in flight on the station, so that writing the same spool
// again changes nothing and an operator's release is not overwritten.
TEST_F(PgJournalTest, OutcomesKeptWhileTheDatabaseIsAwayAreWrittenOnce) {
  init();
  PgJournalOptions o;
  o.station = "a";
  o.spool = dir_.file("a.spool");
  auto a = open_pg_journal(conninfo(), identity(), o, why_);
  ASSERT_TRUE(a) << why_;
  o.station = "b";
  o.spool = dir_.file("b.spool");
  auto b = open_pg_journal(conninfo(), identity(), o, why_);
  ASSERT_TRUE(b) << why_;
  Attempt r1, r2, r3, r4, none;
  JournalError e;
  ASSERT_EQ(next(*a, r1), "r1");
  ASSERT_EQ(next(*a, r2), "r2");
  ASSERT_EQ(next(*a, r3), "r3");
  ASSERT_EQ(next(*b, r4), "r4");
  end(*a, r1, Outcome::kWritten);

  ASSERT_TRUE(server_->stop());
  EXPECT_TRUE(a->settle(r1.id, Outcome::kIssued, -1, 0, "", e)) << e.why;
  EXPECT_TRUE(a->offline());
  EXPECT_TRUE(a->decide(r2.id, Outcome::kSpoiled, "part of it reached the card", e)) << e.why;
  EXPECT_TRUE(a->close(r2.id, e)) << e.why;
  Attempt next_one = attempt("");
  EXPECT_TRUE(a->settle_and_claim_next(r3.id, Outcome::kWritten, next_one, nullptr, e)) << e.why;
  EXPECT_TRUE(next_one.key.empty());
  EXPECT_TRUE(e.lost);
  EXPECT_TRUE(a->settle(r3.id, Outcome::kFailed, 1, -144, "address out of range", e)) << e.why;
  EXPECT_FALSE(a->claim_next(none, e));
  EXPECT_TRUE(e.lost);
  EXPECT_NE(e.why.find("the connection to the database is lost"), std::string::npos) << e.why;
  EXPECT_TRUE(b->settle(r4.id, Outcome::kWritten, -1, 0, "", e)) << e.why;
  EXPECT_EQ(a->kept(), 5u);
  EXPECT_EQ(a->kept_where(), dir_.file("a.spool"));
  size_t written = 0;
  std::string why;
  EXPECT_FALSE(a->reconnect(written, why));
  EXPECT_NE(why, "");
  std::filesystem::copy_file(dir_.file("a.spool"), dir_.file("copy.spool"));
  if (std::filesystem::exists(dir_.file("a.spool-wal")))
    std::filesystem::copy_file(dir_.file("a.spool-wal"), dir_.file("copy.spool-wal"));

  ASSERT_TRUE(server_->start());
  // Station b will not come back: the card it had claimed (its finished
  // mark only in its spool) is in doubt for a person to look at.
  long long issued = 0, doubt = 0, closed = 0;
  ASSERT_EQ(release_pg_station(conninfo(), "b", issued, doubt, closed), "");
  ASSERT_TRUE(a->reconnect(written, why)) << why;
  EXPECT_EQ(written, 5u);
  EXPECT_FALSE(a->offline());
  EXPECT_EQ(a->kept(), 0u);
  ASSERT_TRUE(b->reconnect(written, why)) << why;
  EXPECT_EQ(written, 1u);
  std::vector<Attempt> rows;
  ASSERT_TRUE(a->attempts(rows, e)) << e.why;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].outcome, Outcome::kIssued);
  EXPECT_EQ(rows[1].outcome, Outcome::kSpoiled);
  EXPECT_FALSE(rows[1].ended.empty());
  EXPECT_EQ(rows[2].outcome, Outcome::kFailed);
  EXPECT_EQ(rows[2].statement, 1);
  EXPECT_EQ(rows[2].note, "address out of range");
  EXPECT_EQ(rows[3].outcome, Outcome::kDoubt) << "the spool overwrote what the release decided";
  EXPECT_NE(rows[3].note.find("released by an operator"), std::string::npos) << rows[3].note;

  // The same spool written again (as after a kill before it was emptied),
  // by the station's next process.
  a.reset();
  o.station = "a";
  o.spool = dir_.file("copy.spool");
  o.kept_written = &written;
  auto again = open_pg_journal(conninfo(), identity(), o, why_);
  ASSERT_TRUE(again) << why_;
  EXPECT_EQ(written, 5u);
  std::vector<Attempt> after;
  ASSERT_TRUE(again->attempts(after, e)) << e.why;
  ASSERT_EQ(after.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(after[i].outcome, rows[i].outcome) << i;
    EXPECT_EQ(after[i].ended, rows[i].ended) << i;
    EXPECT_EQ(after[i].note, rows[i].note) << i;
  }
  // Claims go on: the failed record waits for a later run.
  EXPECT_EQ(next(*again, r1), "r5");
}

// Six stations, each with readers on threads of its own connection, take
// records as fast as they can: every record is claimed and issued exactly
// once, and the running numbers have neither gaps nor twins.
TEST_F(PgJournalTest, ConcurrentStationsClaimEachRecordOnce) {
  init();
  constexpr size_t kRecords = 300, kStations = 6, kReaders = 2;
  const JournalIdentity id = identity(kRecords);
  std::vector<std::unique_ptr<SharedJournal>> stations;
  const auto issue_all = [](SharedJournal &j, const std::string &device) {
    JournalError e;
    for (;;) {
      Attempt a = attempt("", device);
      if (!j.claim_next(a, e)) return e.why.empty();
      if (!j.settle(a.id, Outcome::kWritten, -1, 0, "", e) || !j.settle(a.id, Outcome::kIssued, -1, 0, "", e))
        return false;
    }
  };
  EXPECT_EQ(run_stations(kStations, kReaders, id, issue_all, stations), 0);
  ASSERT_EQ(stations.size(), kStations);

  std::vector<Attempt> rows;
  JournalError e;
  ASSERT_TRUE(stations[0]->attempts(rows, e)) << e.why;
  ASSERT_EQ(rows.size(), kRecords);
  std::set<std::string> keys;
  std::set<long long> serials;
  std::map<std::string, size_t> per_station;
  for (const Attempt &a : rows) {
    EXPECT_EQ(a.outcome, Outcome::kIssued);
    keys.insert(a.key);
    serials.insert(a.serial);
    ++per_station[a.station];
  }
  EXPECT_EQ(keys.size(), kRecords);
  ASSERT_EQ(serials.size(), kRecords);
  EXPECT_EQ(*serials.begin(), 1000);
  EXPECT_EQ(*serials.rbegin(), 1000 + static_cast<long long>(kRecords) - 1);
  EXPECT_EQ(per_station.size(), kStations);  // every station got work
  EXPECT_EQ(summarise(id, rows).count(RecordState::kIssued), kRecords);
}

// A claim a station was told is durable is in the database after the server
// crashes (stopped at once) at any moment of a run: its card may be written.
TEST_F(PgJournalTest, AClaimToldDurableOutlivesACrashOfTheServer) {
  init();
  constexpr size_t kRecords = 4000;
  const JournalIdentity id = identity(kRecords);
  std::vector<std::unique_ptr<SharedJournal>> stations;
  for (size_t s = 0; s < 2; ++s) {
    PgJournalOptions o;
    o.station = "s" + std::to_string(s);
    o.serial_start = 1000;
    o.spool = dir_.file(o.station + ".spool");
    stations.push_back(open_pg_journal(conninfo(), id, o, why_));
    ASSERT_TRUE(stations.back()) << why_;
  }
  std::mutex mu;
  std::vector<Attempt> told;  // every claim handed out for a card
  for (int round = 0; round < 8; ++round) {
    std::atomic<bool> crashed{false};
    std::vector<std::thread> readers;
    for (size_t s = 0; s < stations.size(); ++s)
      for (int r = 0; r < 2; ++r)
        readers.emplace_back([&, s, r] {
          SharedJournal &j = *stations[s];
          const std::string device = "/dev/r" + std::to_string(r);
          JournalError e;
          Attempt a = attempt("", device);
          if (!j.claim_next(a, e)) return;
          { std::lock_guard<std::mutex> l(mu); told.push_back(a); }
          for (;;) {
            Attempt next = attempt("", device);
            if (!j.settle_and_claim_next(a.id, Outcome::kWritten, next, nullptr, e) || next.key.empty()) return;
            { std::lock_guard<std::mutex> l(mu); told.push_back(next); }
            if (!j.settle(a.id, Outcome::kIssued, -1, 0, "", e)) return;
            a = next;
          }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 37 * round));
    ASSERT_TRUE(server_->stop());
    for (auto &t : readers) t.join();
    ASSERT_TRUE(server_->start());
    for (auto &j : stations) {
      size_t written = 0;
      std::string why;
      ASSERT_TRUE(testing_support::eventually([&] { return j->reconnect(written, why); }, 20000)) << why;
    }
  }
  std::vector<Attempt> rows;
  JournalError e;
  ASSERT_TRUE(stations[0]->attempts(rows, e)) << e.why;
  std::set<long long> ids;
  for (const Attempt &a : rows) ids.insert(a.id);
  size_t missing = 0;
  for (const Attempt &a : told)
    if (!ids.count(a.id)) ++missing, ADD_FAILURE() << "claim " << a.id << " of " << a.key << " is gone";
  EXPECT_EQ(missing, 0u) << told.size() << " claims";
}

// Numbers taken back with their claims go to the next claims, one card
// each, while stations' readers claim at once through the step that marks
// a card written and claims the next record (a claim that read the numbers
// taken back before the claim ahead of it had taken one gave it out twice).
TEST_F(PgJournalTest, NumbersTakenBackGoToOneCardEachWhileStationsClaimAtOnce) {
  init();
  constexpr size_t kRecords = 240, kTakenBack = 60, kStations = 4, kReaders = 2;
  const JournalIdentity id = identity(kRecords);
  {
    auto first = open("first", id);
    ASSERT_TRUE(first) << why_;
    std::vector<Attempt> claims(kTakenBack);
    JournalError e;
    for (Attempt &a : claims) {
      a = attempt("", "/dev/f");
      ASSERT_TRUE(first->claim_next(a, e)) << e.why;
    }
    for (const Attempt &a : claims) ASSERT_TRUE(first->release(a.id, e)) << e.why;
  }
  std::vector<std::unique_ptr<SharedJournal>> stations;
  // Each reader marks its card written and claims its next record in one
  // step, as a station's readers do.
  const auto issue_all = [](SharedJournal &j, const std::string &device) {
    JournalError e;
    Attempt a = attempt("", device);
    if (!j.claim_next(a, e)) return e.why.empty();
    for (;;) {
      Attempt next = attempt("", device);
      if (!j.settle_and_claim_next(a.id, Outcome::kWritten, next, nullptr, e) ||
          !j.settle(a.id, Outcome::kIssued, -1, 0, "", e))
        return false;
      if (next.key.empty()) return true;
      a = next;
    }
  };
  EXPECT_EQ(run_stations(kStations, kReaders, id, issue_all, stations), 0);
  ASSERT_EQ(stations.size(), kStations);

  std::vector<Attempt> rows;
  JournalError e;
  ASSERT_TRUE(stations[0]->attempts(rows, e)) << e.why;
  std::map<long long, std::string> card_of;
  for (const Attempt &a : rows) {
    if (a.outcome != Outcome::kIssued) continue;
    const auto [at, fresh] = card_of.emplace(a.serial, a.key);
    EXPECT_TRUE(fresh) << "number " << a.serial << " on " << at->second << " and " << a.key;
  }
  EXPECT_EQ(card_of.size(), kRecords);
  // No gaps: the numbers taken back went first, then the counter's.
  EXPECT_EQ(card_of.begin()->first, 1000);
  EXPECT_EQ(card_of.rbegin()->first, 1000 + static_cast<long long>(kRecords) - 1);
}

}  // namespace
