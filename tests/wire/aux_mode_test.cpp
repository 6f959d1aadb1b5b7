// Terminal auxiliary mode for real: a child process whose standard input and
// output are a pseudo-terminal opens the link through its own terminal; the
// test plays the terminal and the reader on the master side.
#include "ktic.h"

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/flavour.h"
#include "support/wire_fixture.h"
#include "test_util.h"

extern char **environ;

using namespace testing_support;
using ktic::Flavour;
using ktic::kFlavour;

namespace {

constexpr bool kSco = kFlavour == Flavour::Sco;

// Runs the child with the pty slave as standard input and output; returns
// what it reported.
std::string run_child(const std::string &slave, const std::string &cfg, const TempDir &tmp) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  std::string out = tmp.file("child.out");
  const char *argv[] = {KTIC_AUX_CHILD, cfg.c_str(), out.c_str(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, KTIC_AUX_CHILD, &fa, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return "spawn failed";
  int st = 0;
  waitpid(pid, &st, 0);
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The bytes of a frame, each wrapped as the terminal needs it.
std::string wrapped(const std::string &hexframe) {
  std::string s;
  for (uint8_t b : unhex(hexframe)) s += "<" + std::string(1, char(b)) + ">";
  return s;
}

const char *kConfig = "# reader on the terminal's printer port\nS=\\033[5i\nI=ii\nW=<\nA=>\nC=cc\nE=ee\nD=dd\n";

TEST(AuxMode, EveryByteIsWrappedAndTheTerminalIsSwitched) {
  ScriptedReader reader("<", ">");
  TempDir tmp;
  if (!kSco) reader.reply(response(0, Bytes(10, 'V')));
  reader.reply(response(0, {1}));
  std::string result = run_child(reader.slave_path(), tmp.write("aux.cfg", kConfig), tmp);
  EXPECT_EQ(result, "init=1 status=0 state=1 exit=0");

  const std::string status = wrapped("AA B9 00 05 80 00 00 00 00 96");
  std::string expected = "\x1b[5iii";
  if (kSco) {
    // The SCO build opens without asking, and switches the keyboard off
    // around each exchange.
    expected += "dd" + status + "ee";
  } else {
    expected += wrapped("AA B0 00 07 80 00 00 00 00 00 0A 97") + status;
  }
  expected += "cc";
  // The child has exited; its last bytes may still be on their way.
  reader.wait_raw(expected.size());
  Bytes raw = reader.raw();
  EXPECT_EQ(std::string(raw.begin(), raw.end()), expected);
}

TEST(AuxMode, EmptyWrapStringFailsEverySend) {
  ScriptedReader reader("<", ">");
  TempDir tmp;
  reader.reply(response(0, Bytes(10, 'V')));
  reader.reply(response(0, {1}));
  std::string result = run_child(reader.slave_path(), tmp.write("aux.cfg", "W=<\nA=\n"), tmp);
  // Linux: the version request cannot be sent, so the open fails. SCO opens
  // without asking, and the status request fails to send.
  EXPECT_EQ(result, kSco ? "init=1 status=-129 state=-1 exit=0" : "init=-136 status=999 state=-1 exit=999");
}

}  // namespace

#endif
