// APDU statements replayed on the virtual reader's scripted CPU card: every
// answer is checked against the status words its statement accepts, answers
// can be named and used later, and a file whose APDUs, status words or
// answers are wrong is refused before the card is touched.
#include <fstream>
#include <iterator>

#include "calls/apdu.h"
#include "calls/replay.h"
#include "cards/cpu_card.h"
#include "cards/sam.h"
#include "system_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ApduReplay : public systest::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    ktic::sim::Options o = options();
    o.state_file.clear();
    o.card = "cpu";
    start(o);
    ASSERT_GT(open(), 0);
  }
  ktic::calls::ReplayResult run(const std::string &text) {
    ktic::calls::FileRules rules;
    rules.folder = dir_.path();
    return ktic::calls::replay_text(fd_, text, ktic::calls::read_file, rules);
  }
  // The card answers GET CHALLENGE with 11 .. 88, and EXTERNAL AUTHENTICATE
  // only with those bytes; VERIFY of 12 34 56 is refused with 63 C2.
  void script_card() {
    ktic::sim::Script s = ktic::sim::default_cpu_script();
    s.rules.push_back({{0x00, 0x82, 0x00, 0x00, 0x08, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, {0x90, 0x00}});
    s.rules.push_back({{0x00, 0x82, 0x00, 0x01, 0x04, 0x33, 0x44, 0x55, 0x66}, {0x90, 0x00}});
    s.rules.push_back({{0x00, 0x20, 0x00, 0x01, 0x03, 0x12, 0x34, 0x56}, {0x63, 0xC2}});
    sim().with_reader([&](ktic::sim::Reader &r) {
      static_cast<ktic::sim::CpuCard *>(r.card())->card().set_script(s);
    });
  }
  Bytes file(const std::string &name) {
    std::ifstream f(dir_.file(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
};

// The answers a statement accepts: exact, with a wildcard nibble, several;
// the one it got is named with those it accepts when it is none of them.
TEST_F(ApduReplay, ExpectedStatusWordsExactOrWithAWildcardNibble) {
  script_card();
  const std::string verify = "{0x00,0x20,0x00,0x01,0x03,0x12,0x34,0x56}\n";
  const struct {
    const char *sw;
    bool ok;
  } rows[] = {{"63C2", true}, {"63Cx", true}, {"63cX", true}, {"9000|63C2", true}, {"xxxx", true},
              {"9000", false}, {"63C3", false}, {"9000|6A82", false}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.sw);
    const auto r = run("cpu_reset(icdev);\ncpu_transmit(icdev,sw=" + std::string(row.sw) + ",*);" + verify);
    if (row.ok) {
      EXPECT_EQ(r.code, 0) << r.why;
      continue;
    }
    EXPECT_EQ(r.code, ktic::calls::kReplayRefused);
    EXPECT_NE(r.why.find("the card answered 63 C2"), std::string::npos) << r.why;
  }
  const auto r = run("cpu_reset(icdev);\ncpu_transmit(icdev,sw=9000|6A82,*);" + verify);
  EXPECT_NE(r.why.find("accepts 90 00 or 6A 82"), std::string::npos) << r.why;
  // The default is 90 00; a 61xx on the way is followed by the library.
  EXPECT_EQ(run("cpu_reset(icdev);\ncpu_transmit(icdev,*);{0x80,0xCA,0x9F,0x7F,0x00}").code, 0);
}

// GET CHALLENGE named, its bytes used whole and in part by later APDUs, and
// an answer kept in an output file with its status word.
TEST_F(ApduReplay, AnAnswerFeedsALaterApdu) {
  script_card();
  const auto r = run(
      "cpu_reset(icdev);\n"
      "cpu_transmit(icdev,answer=challenge,\"challenge.bin\");{0x00,0x84,0x00,0x00,0x08}\n"
      "cpu_transmit(icdev,*);{0x00,0x82,0x00,0x00,0x08,${=challenge}}\n"
      "cpu_transmit(icdev,*);{0x00,0x82,0x00,0x01,0x04,${=challenge[2][4]}}\n");
  ASSERT_EQ(r.code, 0) << r.why << " at " << r.index;
  EXPECT_EQ(r.statements, 4u);
  EXPECT_EQ(file("challenge.bin"), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x90, 0x00}));
  // An answer shorter than a slice asks for: known only once it came.
  const auto past = run(
      "cpu_reset(icdev);\ncpu_transmit(icdev,answer=c,*);{0x00,0x84,0x00,0x00,0x08}\n"
      "cpu_transmit(icdev,*);{0x00,0x82,0x00,0x01,0x04,${=c[6][4]}}\n");
  EXPECT_EQ(past.code, ktic::calls::kReplayFileError);
  EXPECT_EQ(past.index, 2u);
  EXPECT_NE(past.why.find("holds 8 bytes, fewer than [6][4]"), std::string::npos) << past.why;
}

// Mistakes a file shows before any card: each refused with the statement it
// is in, and the card untouched (no statement ran).
TEST_F(ApduReplay, MistakesAreRefusedBeforeTheCard) {
  const struct {
    const char *what;
    std::string text;
    size_t index;
    const char *why;
  } rows[] = {
      {"an answer used before it is named",
       "cpu_reset(icdev);\ncpu_transmit(icdev,*);{0,0x82,0,0,8,${=challenge}}\n"
       "cpu_transmit(icdev,answer=challenge,*);{0,0x84,0,0,8}",
       1, "used before a statement names it"},
      {"an answer nobody names", "cpu_transmit(icdev,*);{0,0x82,0,0,8,${=nothing[0][8]}}", 0, "\"nothing\""},
      {"five digits", "cpu_transmit(icdev,sw=90000,*);{0,0x84,0,0,8}", 0, "four hex digits"},
      {"not hex", "cpu_transmit(icdev,sw=9G00,*);{0,0x84,0,0,8}", 0, "four hex digits"},
      {"an empty one in a list", "cpu_transmit(icdev,sw=9000|,*);{0,0x84,0,0,8}", 0, "four hex digits"},
      {"an answer's name", "cpu_transmit(icdev,answer=1st,*);{0,0x84,0,0,8}", 0, "answer= takes a name"},
      {"an option twice", "cpu_transmit(icdev,sw=9000,sw=6A82,*);{0,0x84,0,0,8}", 0, "once each"},
      {"an option of another statement", "swr_24c02(icdev,0,1,sw=9000,*);{1}", 0, "takes no sw="},
      {"an Lc its data do not match", "cpu_transmit(icdev,*);{0,0xD6,0,0,4,1,2,3}", 0, "Lc (4)"},
      {"three bytes", "cpu_transmit(icdev,*);{0,0x84,0}", 0, "4 to 261 bytes"},
      {"no APDU", "cpu_transmit(icdev);", 0, "data block"},
      {"numbers", "cpu_transmit(icdev,5,*);{0,0x84,0,0}", 0, "no numbers"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    const auto r = run(row.text);
    EXPECT_EQ(r.code, ktic::calls::kReplayFileError);
    EXPECT_EQ(r.index, row.index);
    EXPECT_EQ(r.statements, 0u);
    EXPECT_NE(r.why.find(row.why), std::string::npos) << r.why;
  }
}

// A file that talks to the SAM is refused before the first card when the
// socket is empty, and runs when a SAM is there.
TEST_F(ApduReplay, TheSamIsAskedForBeforeTheFirstCard) {
  const std::string text = "sam_reset(icdev);\nsam_transmit(icdev,answer=r,*);{0x00,0x84,0x00,0x00,0x08}\n"
                           "cpu_reset(icdev);\n";
  EXPECT_TRUE(ktic::calls::needs_sam(text));
  EXPECT_FALSE(ktic::calls::needs_sam("cpu_reset(icdev);"));
  ktic::calls::ReplayResult r = ktic::calls::check_sam(fd_, text);
  EXPECT_EQ(r.code, -0x89);
  EXPECT_NE(r.why.find("SAM socket is empty"), std::string::npos) << r.why;
  sim().with_reader([](ktic::sim::Reader &rd) { rd.insert_sam(ktic::sim::make_sam("", nullptr)); });
  EXPECT_EQ(ktic::calls::check_sam(fd_, text).code, 0);
  r = run(text);
  EXPECT_EQ(r.code, 0) << r.why;
}

}  // namespace
