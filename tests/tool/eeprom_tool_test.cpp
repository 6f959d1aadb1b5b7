// The tool's EEPROM and flash commands against the virtual reader: a run
// written and read back, a whole card to a file and back, the type test, and
// a word-organised card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "server.h"
#include "reader_fixture.h"


namespace {


class EepromTool : public tooltest::ToolWithReader {};

TEST_F(EepromTool, RunWrittenAndReadBack) {
  start("at24c02");
  ASSERT_EQ(ktic({"24c02", "write", "0x10", "12 34 56"}).exit, 0);
  tooltest::ToolRun r = ktic({"24c02", "read", "0x10", "3"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "12 34 56\n");
  EXPECT_EQ(ktic({"24c02", "check"}).exit, 0);
  EXPECT_NE(ktic({"24c64", "check"}).exit, 0);  // the type test of another card fails
}

TEST_F(EepromTool, WholeCardToAFileAndBack) {
  start("at24c64");
  std::string image(8192, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 13 + 7);
  std::ofstream(dir_.file("in.bin"), std::ios::binary) << image;
  ASSERT_EQ(ktic({"24c64", "write", "0", "@" + dir_.file("in.bin")}).exit, 0);
  ASSERT_EQ(ktic({"24c64", "read", "0", "8192", dir_.file("back.bin")}).exit, 0);
  std::ifstream back(dir_.file("back.bin"), std::ios::binary);
  std::stringstream s;
  s << back.rdbuf();
  EXPECT_EQ(s.str(), image);
}

// A read given its place and no length reads to the card's end, for every
// card's reads alike; a place outside the card is the library's to refuse.
TEST_F(EepromTool, APlaceAloneReadsToTheCardsEnd) {
  struct Row {
    const char *sim_card;
    std::vector<std::string> words;
    int exit;
    size_t bytes;
  } rows[] = {
      {"at24c02", {"24c02", "read", "250"}, 0, 6},
      {"at24c64", {"24c64", "read", "0x1FF0"}, 0, 16},
      {"at93c46a", {"93c46a", "read", "60"}, 0, 8},  // 4 words of 2 bytes
      {"at45d041", {"45d041", "read", "2047", "200"}, 0, 64},
      {"sle4442", {"4442", "read", "8"}, 0, 248},
      {"sle4428", {"4428", "read", "1000"}, 0, 24},
      {"sle4428", {"4428", "read-protection", "1000"}, 0, 42},  // a byte and its bit, 21 times
      {"sle4406", {"4406", "read", "10"}, 0, 3},
      {"at88sc102", {"102", "read", "1", "10"}, 0, 146},  // zone 1 starts at 22 of 178
      {"at88sc1604", {"1604", "read", "4", "0"}, 0, 258},
      {"sle4442", {"4442", "read", "300"}, 1, 0},
      {"at24c02", {"24c02", "read", "256"}, 1, 0},
  };
  for (const Row &r : rows) {
    start(r.sim_card);
    const tooltest::ToolRun run = ktic(r.words);
    EXPECT_EQ(run.exit, r.exit) << r.words[0] << " " << r.words[2] << "\n" << run.err;
    std::istringstream in(run.out);
    size_t n = 0;
    for (std::string w; in >> w;) ++n;
    EXPECT_EQ(n, r.bytes) << r.words[0] << " " << r.words[2] << ": " << run.out;
  }
}

// On a terminal a read shows 16 bytes a line with the address and the
// characters; to a pipe or a file it stays one line of hex.
TEST_F(EepromTool, HexOnATerminalAsHexdumpShowsIt) {
  start("at24c02");
  ASSERT_EQ(ktic({"24c02", "write", "0x10", "48 65 6C 6C 6F 00 7F 41"}).exit, 0);
  tooltest::ToolRun r = tooltest::run_tool_on_terminal(dir_.path(), reader(), {"24c02", "read", "0x10", "20"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out,
            "00000010  48 65 6C 6C 6F 00 7F 41  FF FF FF FF FF FF FF FF  |Hello..A........|\n"
            "00000020  FF FF FF FF                                       |....|\n");
  r = tooltest::run_tool_on_terminal(dir_.path(), reader(), {"24c02", "read"});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 16) << r.out;
  EXPECT_NE(r.out.find("\n000000F0  FF FF"), std::string::npos) << r.out;
  // The reader's own memory and a security card's read alike.
  r = tooltest::run_tool_on_terminal(dir_.path(), reader(), {"eeprom", "read", "0", "4"});
  EXPECT_EQ(r.out, "00000000  FF FF FF FF                                       |....|\n");
  // Not a terminal, or --json: one line.
  EXPECT_EQ(ktic({"24c02", "read", "0x10", "4"}).out, "48 65 6C 6C\n");
  r = tooltest::run_tool_on_terminal(dir_.path(), reader(), {"--json", "24c02", "read", "0x10", "2"});
  EXPECT_EQ(r.out, "{\"command\":\"24c02 read\",\"call\":\"srd_24c02\",\"result\":0,\"bytes\":2,\"data\":\"4865\"}\n");
  start("sle4442");
  r = tooltest::run_tool_on_terminal(dir_.path(), reader(), {"4442", "read", "0xF8"});
  EXPECT_EQ(r.out, "000000F8  FF FF FF FF FF FF FF FF                           |........|\n");
}

}  // namespace
