// The ktic tool as a script sees it: exit codes, standard output (text and
// JSON) and the frame trace on standard error, against the virtual reader.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server.h"

extern char **environ;

namespace {

struct ToolRun {
  int exit = -1;
  std::string out, err;
};

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ktic-tool-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ktic::sim::Options o;
    o.link = dir_ + "/reader";
    o.state_file = dir_ + "/reader.state";
    sim_ = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    ASSERT_TRUE(sim_->start(&err)) << err;
  }
  void TearDown() override {
    sim_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs ktic with --device and the given words.
  ToolRun ktic(std::vector<std::string> words, bool with_device = true) {
    std::vector<std::string> argv{KTIC_TOOL};
    if (with_device) argv.insert(argv.end(), {"--device", dir_ + "/reader"});
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char *> a;
    for (auto &s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    ToolRun r;
    if (posix_spawn(&pid, KTIC_TOOL, &fa, nullptr, a.data(), environ) == 0) {
      int st = 0;
      waitpid(pid, &st, 0);
      r.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  static std::string slurp(const std::string &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  std::unique_ptr<ktic::sim::VirtualReader> sim_;
};

TEST_F(Tool, WriteReadBackAsTextAndJson) {
  EXPECT_EQ(ktic({"eeprom", "write", "0x90", "01 02 0a 0B"}).exit, 0);
  ToolRun r = ktic({"eeprom", "read", "0x90", "4"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "01 02 0A 0B\n");
  r = ktic({"--json", "eeprom", "read", "0x90", "4"});
  EXPECT_EQ(r.out, "{\"command\":\"eeprom read\",\"call\":\"srd_eeprom\",\"result\":0,\"data\":\"01020A0B\"}\n");
  r = ktic({"call", "srd_eeprom", "0x91", "2"});
  EXPECT_EQ(r.out, "02 0A\n");
}

TEST_F(Tool, TraceShowsEveryFrameWithItsDirection) {
  ToolRun r = ktic({"--trace", "status"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_NE(r.err.find("-> AA B0 00 07 80 00 00 00 00 00 0A 97\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-> AA B9 00 05 80 00 00 00 00 96\n<- 55 00 00 01 "), std::string::npos) << r.err;
}

TEST_F(Tool, ExitStatusIsTheLibrarysCode) {
  ASSERT_EQ(ktic({"counter", "set", "2"}).exit, 0);
  ToolRun r = ktic({"counter", "dec", "3"});
  EXPECT_EQ(r.exit, 135);
  EXPECT_EQ(r.err, "ktic: val_dec: -135: the counter would go below zero\n");
  r = ktic({"--json", "counter", "read"});
  EXPECT_EQ(r.out, "{\"command\":\"counter read\",\"call\":\"val_read\",\"result\":0,\"value\":2}\n");
  // The library refuses an address before sending anything.
  r = ktic({"eeprom", "read", "384", "1"});
  EXPECT_EQ(r.exit, 144);
}

struct BadInput {
  std::vector<std::string> words;
  bool device;
  int exit;
  const char *err_starts;
};

TEST_F(Tool, BadInputGetsOneClearLine) {
  const std::string missing = dir_ + "/no-such-device";
  const BadInput cases[] = {
      {{"eeprom", "write", "0", "12 3"}, true, 2, "ktic: bad hex"},
      {{"eeprom", "write", "0", "zz"}, true, 2, "ktic: bad hex"},
      {{"eeprom", "read", "0", "99999999999"}, true, 2, "ktic: not a number"},
      {{"eeprom", "read", "0"}, true, 2, "ktic: usage: ktic eeprom read ADDR LEN"},
      {{"frobnicate"}, true, 2, "ktic: unknown command"},
      {{"call", "no_such_op"}, true, 2, "ktic: no operation no_such_op"},
      {{"status"}, false, 2, "ktic: no reader given"},
      {{"--device", missing, "status"}, false, 16, "ktic: ic_init: -16:"},
      {{"--speed", "fast", "status"}, true, 2, "ktic: not a line speed"},
  };
  for (const BadInput &c : cases) {
    ToolRun r = ktic(c.words, c.device);
    EXPECT_EQ(r.exit, c.exit) << c.words[0];
    EXPECT_EQ(r.err.rfind(c.err_starts, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(Tool, SilentReaderEndsWithACode) {
  sim_->add_faults("silence,always");
  ToolRun r = ktic({"status"});
  EXPECT_EQ(r.exit, 136);  // the open's version request is not answered
}

}  // namespace
