// The tool's security card commands against the virtual reader: a whole
// card read, a run of changes written and read back for every family, codes
// and counters, and what the tool says when a write is cut off.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "server.h"
#include "reader_fixture.h"


namespace {

// "A1 B2 ..." (one line) as bytes.
std::vector<unsigned> bytes_of(const std::string &line) {
  std::vector<unsigned> b;
  std::istringstream in(line);
  std::string w;
  while (in >> w) b.push_back(static_cast<unsigned>(std::stoul(w, nullptr, 16)));
  return b;
}

class SecurityTool : public tooltest::ToolWithReader {};

struct Family {
  const char *card, *chip;
  std::vector<std::string> present;  // words after "CHIP present"; empty: no code
  std::vector<std::string> place;    // where the run goes: ADDR, or ZONE/AREA ADDR
  size_t size;                       // bytes of a whole-card read
  size_t at;                         // where the run lands in that read
};

const Family kFamilies[] = {
    {"sle4442", "4442", {"FFFFFF"}, {"40"}, 256, 40},
    {"sle4432", "4432", {}, {"200"}, 256, 200},
    {"sle4428", "4428", {"FFFF"}, {"1000"}, 1024, 1000},
    {"sle4418", "4418", {}, {"1019"}, 1024, 1019},
    {"sle4404", "4404", {"FFFF"}, {"15"}, 52, 15},
    {"sle4406", "4406", {"FFFFFF"}, {"3"}, 13, 3},
    {"at88sc101", "101", {"F0F0"}, {"30"}, 172, 30},
    {"at88sc102", "102", {"F0F0"}, {"1", "1"}, 178, 23},
    {"at88sc1604", "1604", {"0", "F0F0"}, {"2", "1"}, 2007, 1228},
    {"at88sc1604b", "1604b", {"0", "F0F0"}, {"4", "1"}, 2042, 1582},
};

class EveryFamily : public SecurityTool, public ::testing::WithParamInterface<Family> {};

TEST_P(EveryFamily, ReadsWritesARunAndReadsItBack) {
  const Family &f = GetParam();
  start(f.card);
  const std::string chip = f.chip;
  tooltest::ToolRun r = ktic({chip, "check"});
  EXPECT_EQ(r.exit, 0) << r.err;
  if (!f.present.empty()) {
    std::vector<std::string> w{chip, "present"};
    w.insert(w.end(), f.present.begin(), f.present.end());
    r = ktic(w);
    ASSERT_EQ(r.exit, 0) << r.err;  // the card stays open between runs of the tool
  }
  r = ktic({chip, "read"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<unsigned> before = bytes_of(r.out);
  ASSERT_EQ(before.size(), f.size);
  std::vector<std::string> w{chip, "write"};
  w.insert(w.end(), f.place.begin(), f.place.end());
  w.push_back("A1B2C3");
  r = ktic(w);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");

  r = ktic({chip, "read"});
  ASSERT_EQ(r.exit, 0) << r.err;
  std::vector<unsigned> after = bytes_of(r.out);
  ASSERT_EQ(after.size(), f.size);
  EXPECT_EQ(std::vector<unsigned>(after.begin() + long(f.at), after.begin() + long(f.at) + 3),
            (std::vector<unsigned>{0xA1, 0xB2, 0xC3}));
  // Nothing else changed.
  for (size_t i = 0; i < 3; ++i) after[f.at + i] = before[f.at + i];
  EXPECT_EQ(after, before);
}

// The family as the test listing (and so CTest's test name) shows it, not the
// struct's raw bytes.
void PrintTo(const Family &f, std::ostream *os) { *os << f.card; }

INSTANTIATE_TEST_SUITE_P(Security, EveryFamily, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family> &i) { return std::string(i.param.card); });

TEST_F(SecurityTool, ACutWriteSaysHowFarItGot) {
  start("sle4418");
  std::string hex;
  for (int i = 0; i < 600; ++i) hex += "5A";
  std::string err;
  ASSERT_TRUE(sim_->add_faults("status=0x21,cmd=60,skip=2", &err)) << err;
  tooltest::ToolRun r = ktic({"4418", "write", "100", hex});
  EXPECT_EQ(r.exit, 1);  // the reader's status 0x21
  EXPECT_NE(r.err.find("288 of 600 bytes written before the failure"), std::string::npos) << r.err;
  r = ktic({"4418", "read", "380", "16"});
  EXPECT_EQ(r.out, "5A 5A 5A 5A 5A 5A 5A 5A FF FF FF FF FF FF FF FF\n");

  // A write refused before it reaches the card says nothing of pieces.
  r = ktic({"4418", "write", "1020", "0102030405"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err.find("bytes written"), std::string::npos) << r.err;
}

TEST_F(SecurityTool, CodesAndCounters) {
  start("sle4442");
  tooltest::ToolRun r = ktic({"4442", "present", "010203"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "ktic: 4442 present: the reader answered status 0x94: wrong code, or a command this card does "
                   "not take (-148)\nktic: next: present the right code (each wrong one spends a try: mind the "
                   "error counter)\n");
  r = ktic({"4442", "counter"});
  EXPECT_EQ(r.out, "2\n");
  r = ktic({"4442", "code"});
  EXPECT_EQ(r.out, "00 00 00\n");
  ASSERT_EQ(ktic({"4442", "present", "FFFFFF"}).exit, 0);
  ASSERT_EQ(ktic({"4442", "change-code", "123456"}).exit, 0);
  r = ktic({"4442", "code"});
  EXPECT_EQ(r.out, "12 34 56\n");
  r = ktic({"--json", "4442", "counter"});
  EXPECT_EQ(r.out, "{\"command\":\"4442 counter\",\"call\":\"rsct_4442\",\"result\":0,\"value\":3}\n");
  r = ktic({"4442", "present", "1234"});  // a code of the wrong length never reaches the card
  EXPECT_EQ(r.exit, 1);
}

}  // namespace
