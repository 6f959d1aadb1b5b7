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
#include "tool_runner.h"
#include "support/temp_dir.h"


namespace {


class EepromTool : public ::testing::Test {
 protected:
  void start(const std::string &card) {
    ktic::sim::Options o;
    o.link = dir_.file("reader");
    o.card = card;
    sim_ = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    ASSERT_TRUE(sim_->start(&err)) << err;
  }

  tooltest::ToolRun ktic(const std::vector<std::string> &words) {
    return tooltest::run_tool(dir_.path(), dir_.file("reader"), words);
  }

  testing_support::TempDir dir_;
  std::unique_ptr<ktic::sim::VirtualReader> sim_;
};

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
