// The tool's EEPROM and flash commands against the virtual reader: a run
// written and read back, a whole card to a file and back, the type test, and
// a word-organised card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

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

}  // namespace
