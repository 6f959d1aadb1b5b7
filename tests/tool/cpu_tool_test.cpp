// The tool's CPU-card, SAM and DES commands against the virtual
// reader: what a script reads on standard output and the exit status.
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

#include "cards/cpu_card.h"
#include "cards/sam.h"
#include "server.h"
#include "reader_fixture.h"


namespace {

class CpuTool : public tooltest::ToolWithReader {
 protected:
  void SetUp() override {
    start("cpu");
    sim_->with_reader([](ktic::sim::Reader &r) { r.insert_sam(ktic::sim::make_sam("", nullptr)); });
  }
};

struct Row {
  std::vector<std::string> words;
  int exit;
  std::string out;
};

// One session: each command in turn, its exit status and output.
TEST_F(CpuTool, CardAndSamSession) {
  const Row rows[] = {
      // No reset yet: the reader answers 0x93, the tool resets the card
      // once and sends the APDU again.
      {{"cpu", "apdu", "0084000008"}, 0, "11 22 33 44 55 66 77 88\nSW 9000 normal processing\n"},
      {{"cpu", "reset"}, 0, "3B 84 81 31 FE 45 4B 54 49 43 9A\n"},
      // SELECT answers 61 0E, READ BINARY with Le 0 answers 6C 20: the
      // follow-up gives the data and the last status word.
      {{"cpu", "apdu", "00A40000023F00"}, 0, "6F 0A 84 02 3F 00 85 04 00 00 10 00\nSW 9000 normal processing\n"},
      {{"--json", "cpu", "apdu", "00 EE 00 00"}, 0,
       "{\"command\":\"cpu apdu\",\"call\":\"cpu_transmit\",\"result\":0,\"data\":\"\",\"sw\":\"6D00\","
       "\"meaning\":\"instruction not supported\"}\n"},
      {{"cpu", "raw", "0084000008"}, 0, "11 22 33 44 55 66 77 88 90 00\n"},
      {{"cpu", "apdu", "00A4"}, 2, ""},
      {{"sam", "reset"}, 0, "3B 84 81 31 FE 45 4B 53 41 4D 9B\n"},
      {{"sam", "apdu", "0084000008"}, 0, "A1 A2 A3 A4 A5 A6 A7 A8\nSW 9000 normal processing\n"},
      {{"sam", "select", "2"}, 0, "ok\n"},
      {{"sam", "reset"}, 1, ""},  // socket 2 is empty
      {{"sam", "select", "1"}, 0, "ok\n"},
      {{"sam", "off"}, 0, "ok\n"},
      {{"sam", "apdu", "0084000008"}, 0, "A1 A2 A3 A4 A5 A6 A7 A8\nSW 9000 normal processing\n"},  // reset once, as the card
      {{"sam", "on"}, 0, "ok\n"},
      {{"--json", "sam", "reset"}, 0,
       "{\"command\":\"sam reset\",\"call\":\"sam_reset\",\"result\":0,\"atr\":\"3B848131FE454B53414D9B\"}\n"},
  };
  for (const Row &row : rows) {
    const tooltest::ToolRun r = ktic(row.words);
    EXPECT_EQ(r.exit, row.exit) << row.words[0] << " " << row.words[1] << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << row.words[0] << " " << row.words[1];
  }
}

// The reader answers 0x93 to an APDU before the reset: the tool resets the
// card once, says so, and sends the APDU again.
TEST_F(CpuTool, AnApduBeforeTheResetResetsTheCardOnce) {
  tooltest::ToolRun r = ktic({"cpu", "apdu", "0084000008"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "11 22 33 44 55 66 77 88\nSW 9000 normal processing\n");
  EXPECT_EQ(r.err, "ktic: the card had not been reset: reset it, answer to reset 3B 84 81 31 FE 45 4B 54 49 43 9A\n");
  r = ktic({"cpu", "apdu", "0084000008"});  // reset now: no second reset
  EXPECT_EQ(r.err, "");
}

// Single DES with an 8-byte key; with a 16-byte key triple DES, encrypt
// with the first half, decrypt with the second, encrypt with the first.
TEST_F(CpuTool, DesAndTripleDes) {
  const Row rows[] = {
      {{"des", "enc", "0123456789ABCDEF", "4E6F772069732074"}, 0, "3F A4 0E 8A 98 4D 48 15\n"},
      {{"des", "dec", "0123456789ABCDEF", "3FA40E8A984D4815"}, 0, "4E 6F 77 20 69 73 20 74\n"},
      {{"des", "enc", "0123456789ABCDEFFEDCBA9876543210", "0123456789ABCDEF"}, 0, "1A 4D 67 2D CA 6C B3 35\n"},
      {{"des", "dec", "0123456789ABCDEFFEDCBA9876543210", "1A4D672DCA6CB335"}, 0, "01 23 45 67 89 AB CD EF\n"},
      // Triple DES with both halves equal is single DES.
      {{"des", "enc", "0123456789ABCDEF0123456789ABCDEF", "4E6F772069732074"}, 0, "3F A4 0E 8A 98 4D 48 15\n"},
      {{"des", "enc", "0123456789ABCD", "00"}, 2, ""},
  };
  for (const Row &row : rows) {
    const tooltest::ToolRun r = ktic(row.words);
    EXPECT_EQ(r.exit, row.exit) << row.words[2] << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << row.words[2];
  }
}

// `cpu reset`, then `cpu apdu` in a new process, on a card whose answer to
// reset announces IFSC 1: the new process has not seen that answer; when
// the card refuses its first block, it resets the card to read the IFSC and
// sends the APDU in blocks of one byte. An odd number of APDUs in between
// leaves nothing behind. The trace shows the blocks as they went.
TEST_F(CpuTool, ResetThenApdusInNewProcessesOnAnIfscOneCard) {
  sim_->with_reader([](ktic::sim::Reader &r) {
    auto &card = dynamic_cast<ktic::sim::CpuCard &>(*r.card()).card();
    ktic::sim::Script s = card.script();
    s.atr = ktic::sim::t1_atr("KTIC", 1);
    card.set_script(s);
  });
  const std::string pin = "SW 9000 normal processing\n";
  const Row rows[] = {
      {{"cpu", "reset"}, 0, "3B 84 81 31 01 45 4B 54 49 43 65\n"},
      {{"cpu", "apdu", "0020000003123456", "0084000008", "0020000003123456"}, 0,
       "> 00 20 00 00 03 12 34 56\n" + pin + "> 00 84 00 00 08\n11 22 33 44 55 66 77 88\n" + pin +
           "> 00 20 00 00 03 12 34 56\n" + pin},
      {{"cpu", "reset"}, 0, "3B 84 81 31 01 45 4B 54 49 43 65\n"},
  };
  for (const Row &row : rows) {
    const tooltest::ToolRun r = ktic(row.words);
    EXPECT_EQ(r.exit, row.exit) << row.words[1] << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << row.words[1];
  }
  const tooltest::ToolRun r = ktic({"--trace", "cpu", "apdu", "0020000003123456"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, pin);
  // The blocks to the card (the data of each 0x21 request) and its resets.
  std::vector<std::string> blocks;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("-> AA 20 80 05 20", 0) == 0) blocks.push_back("reset");
    if (line.rfind("-> AA 21 80", 0) == 0 && line.size() > 32) blocks.push_back(line.substr(30, line.size() - 33));
  }
  const std::string refused = "00 00 08 00 20 00 00 03 12 34 56 5B";  // the card takes 1 byte a block
  EXPECT_EQ(blocks, (std::vector<std::string>{"00 C0 00 C0", "00 C1 01 FB 3B", refused, refused, refused, "reset",
                                              "00 C1 01 FB 3B", "00 20 01 00 21", "00 60 01 20 41", "00 20 01 00 21",
                                              "00 60 01 00 61", "00 20 01 03 22", "00 60 01 12 73", "00 20 01 34 15",
                                              "00 40 01 56 17"}))
      << r.err;
}

}  // namespace
