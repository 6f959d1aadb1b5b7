// ktic --record: the card changes of tool commands written down as call
// text, which replayed on a fresh card of the same kind leave it byte for
// byte as the recorded card; a recording that cannot take a statement says
// so and fails.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "reader.h"
#include "server.h"
#include "reader_fixture.h"

namespace {

using Words = std::vector<std::string>;

struct Session {
  const char *card;
  std::vector<Words> commands;  // each run with --record
  const char *shows;            // a piece the recording must hold
};

void PrintTo(const Session &s, std::ostream *os) { *os << s.card; }

const Session kSessions[] = {
    {"at24c64", {{"24c64", "write", "100", "A1B2C3"}, {"24c64", "erase", "101", "1"}, {"24c64", "write", "8190", "0102"}},
     "swr_24c64(icdev,0x65,0x1,*);\r\n{0xff};"},
    // Words: an address and a count of 16-bit words.
    {"at93c46a", {{"93c46a", "erase-all"}, {"93c46a", "write", "3", "11223344"}}, "swr_93c46a(icdev,0x3,0x2,*);"},
    // Page and offset, across the end of a page.
    {"at45d041", {{"45d041", "write", "7", "260", "0102030405060708"}}, "swr_45d041(icdev,0x7,0x104,0x8,*);"},
    // Zone and offset, behind the codes.
    {"at88sc1604b",
     {{"1604b", "present", "0", "F0F0"}, {"1604b", "write", "4", "1", "A1B2C3"}, {"1604b", "change-code", "0", "1234"}},
     "wsc_1604B(icdev,0x0,0x2,*);"},
    {"sle4442", {{"4442", "present", "FFFFFF"}, {"4442", "write", "40", "A1B2C3"}, {"4442", "change-code", "123456"}},
     "csc_4442(icdev,0x3,*);"},
    {"sle4428", {{"4428", "present", "FFFF"}, {"4428", "write-protect", "1000", "A1B2"}}, "wrwpb_4428(icdev,0x3e8,0x2,*);"},
};

class Recording : public tooltest::ToolWithReader {
 protected:
  ktic::sim::Blobs card() {
    return sim_->with_reader([](ktic::sim::Reader &r) { return r.card() ? r.card()->save() : ktic::sim::Blobs{}; });
  }
};

class RecordTool : public Recording, public ::testing::WithParamInterface<Session> {};

TEST_P(RecordTool, AReplayOnAFreshCardMakesTheSameCard) {
  const Session &s = GetParam();
  const std::string rec = dir_.file("rec.dst");
  start(s.card);
  const ktic::sim::Blobs blank = card();
  for (Words w : s.commands) {
    w.insert(w.begin(), {"--record", rec});
    const tooltest::ToolRun r = ktic(w);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  const ktic::sim::Blobs recorded = card();
  ASSERT_NE(recorded, blank);
  EXPECT_NE(tooltest::slurp(rec).find(s.shows), std::string::npos) << tooltest::slurp(rec);

  start(s.card);
  ASSERT_EQ(card(), blank);
  const tooltest::ToolRun r = ktic({"replay", rec});
  ASSERT_EQ(r.exit, 0) << r.err << tooltest::slurp(rec);
  EXPECT_EQ(card(), recorded);
}

INSTANTIATE_TEST_SUITE_P(Cards, RecordTool, ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<Session> &i) { return std::string(i.param.card); });

TEST_F(Recording, WhatTheRecordingCannotTakeIsSaidAndFails) {
  start("at93c46");
  const std::string rec = dir_.file("rec.dst");
  // A file near the bound: the next statement does not fit, and is not cut.
  std::ofstream(rec, std::ios::binary) << std::string(799990, ' ');
  tooltest::ToolRun r = ktic({"--record", rec, "93c46", "write", "0", "A1B2"});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("swr_93c46 was not recorded: its statement of"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(0 of 10 bytes used)"), std::string::npos) << r.err;
  EXPECT_EQ(tooltest::slurp(rec).size(), 799990u);
  // A change no issue file may run is not written down either.
  std::ofstream(rec, std::ios::trunc);
  r = ktic({"--record", rec, "93c46", "write-all"});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("wral_93c46 was not recorded: an issue file cannot run it"), std::string::npos) << r.err;
  // Reads are not recorded, quietly; a replay is not recorded at all.
  r = ktic({"--record", rec, "93c46", "read", "0", "2"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(tooltest::slurp(rec), "");
  EXPECT_EQ(ktic({"--record", rec, "replay", rec}).exit, 2);
}

}  // namespace
