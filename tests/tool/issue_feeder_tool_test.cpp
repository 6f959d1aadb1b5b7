// ktic issue on an issuing machine: readers whose feeders put the next card
// in at once (--feeder), one reader among them that does not answer, and
// every card checked in the images the virtual readers kept of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "server.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

class IssueWithFeeders : public ::testing::Test {
 protected:
  // A reader named name whose feeder puts a blank card in as soon as one
  // is ejected, keeping each ejected card in its own folder.
  std::string reader(const std::string &name, const std::string &faults = "") {
    ktic::sim::Options o;
    o.link = dir_.file(name);
    o.card = "at24c02";
    o.feeder_ms = 0;
    o.faults = faults;
    o.keep_ejected = dir_.file(name + "-cards");
    fs::create_directory(o.keep_ejected);
    sims_.push_back(std::make_unique<ktic::sim::VirtualReader>(o));
    std::string err;
    EXPECT_TRUE(sims_.back()->start(&err)) << err;
    return o.link;
  }
  std::vector<std::string> kept(const std::string &name) {
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(dir_.file(name + "-cards"))) files.push_back(e.path().string());
    return files;
  }

  testing_support::TempDir dir_;
  std::vector<std::unique_ptr<ktic::sim::VirtualReader>> sims_;
};

TEST_F(IssueWithFeeders, ASilentReaderIsToldWhileTheOthersIssueEachCardOnce) {
  const std::string silent = reader("silent", "silence,always");
  const std::string a = reader("a"), b = reader("b");
  std::ofstream(dir_.file("card.dst"), std::ios::binary) << "swr_24c02(icdev,0x10,0x2,*);{0x12,0x34};\n";
  // The silent reader first: opened one after another, it would hold the
  // others up for its whole time-out (3 s) before their first card.
  auto run = std::async(std::launch::async, [&] {
    return tooltest::run_tool(dir_.path(), "",
                              {"--device", silent, "--device", a, "--device", b, "issue", "--feeder",
                               dir_.file("card.dst"), "3", "5"});
  });
  ASSERT_TRUE(testing_support::eventually([&] { return !kept("a").empty(); })) << "no card issued on a";
  EXPECT_EQ(tooltest::slurp(dir_.file("err")).find("silent"), std::string::npos)
      << "the first card on a waited for the silent reader";
  const tooltest::ToolRun r = run.get();

  // A reader failed: the status says so, after the others finished.
  EXPECT_EQ(r.exit, 5) << r.err;
  EXPECT_NE(r.err.find("ktic: " + silent + ": no answer from the reader"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ktic: 6 issued on 2 readers; 1 did not open"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("change the card"), std::string::npos) << r.err;
  for (const std::string name : {"a", "b"}) {
    SCOPED_TRACE(name);
    for (int n = 1; n <= 3; ++n)
      EXPECT_NE(r.out.find(dir_.file(name) + ": issued " + std::to_string(n) + "\n"), std::string::npos) << r.out;
    // Three cards went out, each written once; the fourth, fed after the
    // last eject, is in the slot untouched.
    const std::vector<std::string> files = kept(name);
    ASSERT_EQ(files.size(), 3u);
    for (const std::string &f : files) {
      const std::string image = tooltest::slurp(f);
      ASSERT_EQ(image.size(), 256u) << f;
      EXPECT_EQ(image.substr(0x10, 2), "\x12\x34") << f;
    }
  }
  EXPECT_TRUE(kept("silent").empty());
}

TEST_F(IssueWithFeeders, TheFlagsAreTheIssueCommandsOwn) {
  const std::string a = reader("a");
  std::ofstream(dir_.file("card.dst"), std::ios::binary) << "swr_24c02(icdev,0x10,0x1,*);{0x12};\n";
  // A word that looks like an option and is none is refused before the reader is opened.
  // (a reader that is not there would end it with 5).
  for (const std::string &device : {a, dir_.file("none")}) {
    const tooltest::ToolRun r = tooltest::run_tool(dir_.path(), device, {"issue", dir_.file("card.dst"), "--feed"});
    EXPECT_EQ(r.exit, 2) << device;
    EXPECT_EQ(r.err, "ktic: issue has no option --feed\n");
  }
  const tooltest::ToolRun bad = tooltest::run_tool(dir_.path(), a, {"issue", dir_.file("card.dst"), "--settle", "soon"});
  EXPECT_EQ(bad.exit, 2);
  EXPECT_EQ(bad.err, "ktic: --settle takes a number from 0 to 10000\n");
  EXPECT_TRUE(kept("a").empty());
  tooltest::ToolRun r;
  r = tooltest::run_tool(dir_.path(), a, {"issue", dir_.file("card.dst"), "2", "--feeder", "--settle", "0"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "issued 1\nissued 2\n");
  EXPECT_EQ(kept("a").size(), 2u);
}

}  // namespace
