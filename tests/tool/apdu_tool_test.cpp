// ktic cpu apdu and sam apdu with several APDUs: from the words, from a
// file or standard input one a line, each answer with what its status word
// means, and --wait for a card.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "cards/sam.h"
#include "reader_fixture.h"
#include "server.h"

namespace {

class ApduTool : public tooltest::ToolWithReader {};

const char kChallenge[] = "> 00 84 00 00 08\n11 22 33 44 55 66 77 88\nSW 9000 normal processing\n";

TEST_F(ApduTool, SeveralApdusFromWordsFileAndStandardInput) {
  start("cpu");
  struct {
    const char *what;
    std::vector<std::string> words;
    std::string input;  // standard input
    int exit;
    std::string out;
  } rows[] = {
      {"words", {"cpu", "apdu", "0084000008", "00EE0000", "80CA9F7F2D"}, "", 0,
       std::string(kChallenge) + "> 00 EE 00 00\nSW 6D00 instruction not supported\n" +
           "> 80 CA 9F 7F 2D\nA0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB "
           "BC BD BE BF C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC\nSW 9000 normal processing\n"},
      {"file with comments and a reset", {"cpu", "apdu", "@" + dir_.file("apdus.txt")}, "", 0,
       std::string(kChallenge) + "reset: 3B 84 81 31 FE 45 4B 54 49 43 9A\n" + kChallenge},
      {"standard input", {"cpu", "apdu", "@-"}, "00 84 00 00 08\n\n00 20 00 00 03 12 34 56\n", 0,
       std::string(kChallenge) + "> 00 20 00 00 03 12 34 56\nSW 9000 normal processing\n"},
      {"a bad line stops before anything is sent", {"cpu", "apdu", "0084000008", "00A4"}, "", 2, ""},
      {"a file that is missing", {"cpu", "apdu", "@" + dir_.file("nothing.txt")}, "", 4, ""},
      {"json, one value: an array of an object an APDU", {"--json", "cpu", "apdu", "--wait", "00EE0000", "00EE0000"},
       "", 0,
       "[{\"command\":\"cpu apdu\",\"call\":\"cpu_transmit\",\"result\":0,\"apdu\":\"00EE0000\",\"data\":\"\","
       "\"sw\":\"6D00\",\"meaning\":\"instruction not supported\"},"
       "{\"command\":\"cpu apdu\",\"call\":\"cpu_transmit\",\"result\":0,\"apdu\":\"00EE0000\",\"data\":\"\","
       "\"sw\":\"6D00\",\"meaning\":\"instruction not supported\"}]\n"},
  };
  std::ofstream(dir_.file("apdus.txt")) << "# two challenges\n00 84 00 00 08\nreset   # and a reset between\n"
                                           "0084000008\n";
  ASSERT_EQ(ktic({"cpu", "reset"}).exit, 0);
  for (const auto &row : rows) {
    std::string input;
    if (!row.input.empty()) {
      input = dir_.file("stdin.txt");
      std::ofstream(input) << row.input;
    }
    std::vector<std::string> words = {"--device", reader()};
    words.insert(words.end(), row.words.begin(), row.words.end());
    const tooltest::ToolRun r = tooltest::run_tool(dir_.path(), "", words, {}, input);
    EXPECT_EQ(r.exit, row.exit) << row.what << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << row.what;
  }
}

// --wait with no card: exit 3 once the wait is over; with the SAM there,
// the APDU goes at once.
TEST_F(ApduTool, WaitForACard) {
  start("none");
  const auto t0 = std::chrono::steady_clock::now();
  tooltest::ToolRun r = ktic({"cpu", "apdu", "--wait=1", "0084000008"});
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.exit, 3) << r.err;
  EXPECT_LT(ms, 10000);
  EXPECT_EQ(ktic({"cpu", "apdu", "--wait=x", "0084000008"}).exit, 2);
  sim_->with_reader([](ktic::sim::Reader &rd) { rd.insert_sam(ktic::sim::make_sam("", nullptr)); });
  r = ktic({"sam", "apdu", "--wait", "0084000008"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "A1 A2 A3 A4 A5 A6 A7 A8\nSW 9000 normal processing\n");
}

// What --record writes of APDUs: each as an APDU expecting the answer it
// got, and a replay of that on another reader's card runs them again with
// the library's own blocks (the card taking each).
TEST_F(ApduTool, RecordedApdusReplayWithTheirAnswersChecked) {
  start("cpu");
  const std::string rec = dir_.file("rec.dst");
  tooltest::ToolRun r = ktic({"--record", rec, "cpu", "apdu", "0084000008", "00EE0000", "80CA9F7F2D"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string text = tooltest::slurp(rec);
  EXPECT_EQ(text,
            "cpu_reset(icdev);\r\n\r\n"
            "cpu_transmit(icdev,sw=9000,*);\r\n{0x00,0x84,0x00,0x00,0x08};\r\n\r\n"
            "cpu_transmit(icdev,sw=6D00,*);\r\n{0x00,0xee,0x00,0x00};\r\n\r\n"
            "cpu_transmit(icdev,sw=9000,*);\r\n{0x80,0xca,0x9f,0x7f,0x2d};\r\n\r\n");
  start("cpu");  // a fresh reader and card
  r = ktic({"replay", rec});
  EXPECT_EQ(r.exit, 0) << r.err;
  // A card that answers otherwise fails the replay at that statement.
  std::ofstream(rec, std::ios::app) << "cpu_transmit(icdev,*);{0x00,0xEE,0x00,0x00}\n";
  r = ktic({"replay", rec});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("statement 4: the card answered 6D 00 (instruction not supported); the statement accepts 90 00"),
            std::string::npos)
      << r.err;
}

}  // namespace
