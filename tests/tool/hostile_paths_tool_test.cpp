// What a user sees when the tool is given names that are not the regular
// files it expects: the link configuration, and a replay's or an issue
// run's output file. Each run ends at once with a message and a failure
// status (it used to hang on a FIFO until killed), and the card keeps what
// it had.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "reader.h"
#include "reader_fixture.h"
#include "support/hostile_paths.h"

namespace {

using namespace testing_support;
constexpr auto kBound = std::chrono::seconds(20);

class HostilePathsTool : public tooltest::ToolWithReader {
 protected:
  BoundedRun ktic(const std::vector<std::string> &words) {
    std::vector<std::string> argv{KTIC_TOOL};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_bounded(argv, dir_.path(), kBound);
  }
  std::string make(Hostile h, const std::string &name, const std::string &target) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(make_hostile(h, path, target));
    return path;
  }
  unsigned char card_byte(size_t at) {
    return sim_->with_reader([&](ktic::sim::Reader &r) { return r.card()->save()["memory"].at(at); });
  }
};

TEST_F(HostilePathsTool, TheConfigurationMustBeARegularFile) {
  const std::string target = dir_.write("real.cfg", "# nothing\n");
  for (Hostile h : {Hostile::Fifo, Hostile::Device, Hostile::Directory}) {
    SCOPED_TRACE(hostile_name(h));
    const std::string path = make(h, std::string("cfg-") + hostile_name(h), target);
    const BoundedRun r = ktic({"--config", path, "status"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit, 5);
    // A folder cannot even be opened for reading as a file on every system:
    // either way the user hears why.
    EXPECT_TRUE(r.err.find("is not a regular file") != std::string::npos ||
                r.err.find("cannot open the configuration file") != std::string::npos)
        << r.err;
  }
}

// The output of a read in the issue file: refused before the first
// statement writes the card, by `replay` and by `issue`.
TEST_F(HostilePathsTool, AReadsOutputMustBeARegularFile) {
  start("at24c02");
  const std::string target = dir_.write("precious", "precious\n");
  for (Hostile h : {Hostile::Fifo, Hostile::Device, Hostile::Directory}) {
    for (const char *command : {"replay", "issue"}) {
      SCOPED_TRACE(std::string(hostile_name(h)) + " " + command);
      const std::string out = dir_.file(std::string("out-") + hostile_name(h));
      struct stat st;
      if (::lstat(out.c_str(), &st) != 0) make(h, std::string("out-") + hostile_name(h), target);
      std::ofstream(dir_.file("card.dst"), std::ios::binary)
          << "swr_24c02(icdev,0,1,*);{0xAA}\nsrd_24c02(icdev,0,4,\"" << out << "\");\n";
      std::vector<std::string> words{"--device", reader(), "--any-path", command, dir_.file("card.dst")};
      if (std::string(command) == "issue") words.insert(words.end(), {"1", "5"});
      const BoundedRun r = ktic(words);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit, 4) << r.err;
      EXPECT_NE(r.err.find("statement 1"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
      EXPECT_EQ(card_byte(0), 0xFF);
    }
  }
  EXPECT_EQ(tooltest::slurp(target), "precious\n");
}

}  // namespace
