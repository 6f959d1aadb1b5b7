// The reader keeps everything across restarts, and the program around it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim_fixture.h"
#include "state.h"
#include "status.h"
#include "test_card.h"

using namespace simtest;
namespace st = ktic::sim::status;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class StateTest : public SimTest {
 protected:
  ktic::sim::Options with_state() {
    ktic::sim::Options o;
    o.state_file = dir_.file("reader.state");
    return o;
  }
  void restart(ktic::sim::Options o) {
    link_.reset();
    sim_.reset();
    start(std::move(o));
  }
  TempDir dir_;
};

TEST_F(StateTest, RestartKeepsMemoryPasswordCounterAndSpeed) {
  start(with_state());
  EXPECT_EQ(link().ask(write_mem(0x100, {1, 2, 3})), response(0));
  EXPECT_EQ(link().ask(write_mem(0x182, {0xA1, 0xA2, 0xA3})), response(0));
  EXPECT_EQ(link().ask(write_mem(0x185, {0x02, 0x01, 0x00, 0x00})), response(0));
  EXPECT_EQ(link().ask(reader_request(0xB1, 0, {0x05})), response(0));
  EXPECT_FALSE(fs::exists(dir_.file("reader.state.tmp")));

  restart(with_state());
  EXPECT_EQ(sim().line_speed(), 19200);
  link().set_speed(B19200);
  EXPECT_EQ(link().ask(read_mem(0x180, 9)), response(0, {0x05, 0xFF, 0xA1, 0xA2, 0xA3, 0x02, 0x01, 0x00, 0x00}));
  EXPECT_EQ(link().ask(read_mem(0x100, 3)), response(0, {1, 2, 3}));

  // --speed overrides the stored speed, and is kept in turn.
  auto o = with_state();
  o.speed = 9600;
  restart(o);
  EXPECT_EQ(link().ask(read_mem(0x180, 1)), response(0, {0x04}));
}

TEST_F(StateTest, PasswordSwitchIsKeptAndLocksAfterRestart) {
  start(with_state());
  EXPECT_EQ(link().ask(write_mem(0x181, {0x00})), response(0));
  restart(with_state());
  EXPECT_EQ(link().ask(read_mem(0x000, 1)), response(st::kPassword));
  EXPECT_EQ(link().ask(reader_request(0xB5, 0x182, {0xFF, 0xFF, 0xFF})), response(0));
  EXPECT_EQ(link().ask(read_mem(0x000, 1)), response(0, {0xFF}));
}

TEST_F(StateTest, CardsAreKeptInTheSlotOrOut) {
  start(with_state());
  sim().insert_card(std::make_unique<ProbeCard>());
  EXPECT_EQ(link().ask(request(0x60, 0x79, 0, {0xC0, 0xDE})), response(0));
  EXPECT_EQ(link().ask(reader_request(0xB8)), response(0));
  // The ejected card's memory is in the file; a model this build lacks is
  // kept as it was written.
  const std::string text = slurp(dir_.file("reader.state"));
  EXPECT_NE(text.find("slot none"), std::string::npos);
  EXPECT_NE(text.find("card probe mem c0de"), std::string::npos);
  restart(with_state());
  EXPECT_EQ(sim().card_kind(), "none");
  link_.reset();
  sim_.reset();
  EXPECT_EQ(slurp(dir_.file("reader.state")), text);
}

TEST_F(StateTest, UnreadableStateIsNeverOverwritten) {
  const std::string path = dir_.file("reader.state");
  for (const char *content : {"not a state\n", "ktic-sim state 1\nmemory 00\n", "ktic-sim state 1\nslot none\n"}) {
    SCOPED_TRACE(content);
    { std::ofstream(path) << content; }
    ktic::sim::VirtualReader sim(with_state());
    std::string err;
    EXPECT_FALSE(sim.start(&err));
    EXPECT_NE(err.find("reader.state"), std::string::npos) << err;
    EXPECT_EQ(slurp(path), content);
  }
}

TEST_F(StateTest, ChangeThatCannotBeKeptIsUndone) {
  ktic::sim::Options o;
  TempDir sub;
  o.state_file = sub.file("reader.state");
  start(o);
  EXPECT_EQ(link().ask(write_mem(0x000, {0x01})), response(0));
  fs::remove_all(sub.path());  // nowhere to save to any more
  EXPECT_EQ(link().ask(write_mem(0x000, {0x02})), response(st::kStoreFailed));
  EXPECT_EQ(link().ask(reader_request(0xB1, 0, {0x05})), response(st::kStoreFailed));
  EXPECT_EQ(link().ask(read_mem(0x000, 1)), response(0, {0x01}));
  EXPECT_EQ(sim().line_speed(), 9600);
  EXPECT_EQ(sim().counters().save_failures, 2u);
}

TEST(StateText, RoundTrips) {
  ktic::sim::ReaderState s;
  s.memory = ktic::sim::fresh_memory();
  s.memory[7] = 0x5A;
  s.slot = "probe";
  s.cards["probe"]["mem"] = {0, 1, 2};
  s.cards["probe"]["empty"] = {};
  ktic::sim::ReaderState back;
  std::string err;
  ASSERT_TRUE(ktic::sim::from_text(ktic::sim::to_text(s), back, &err)) << err;
  EXPECT_EQ(back.memory, s.memory);
  EXPECT_EQ(back.slot, "probe");
  EXPECT_EQ(back.cards, s.cards);
}

// The program: path on standard output, link, state, a clean end on SIGTERM.
TEST(Program, ServesUntilSigterm) {
  TempDir dir;
  const std::string link = dir.file("reader"), state = dir.file("reader.state");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(KTIC_SIM_EXE, "ktic-sim", "--link", link.c_str(), "--state", state.c_str(), "--speed", "19200",
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string path;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') path += c;
  ::close(out[0]);
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  EXPECT_EQ(fs::read_symlink(link).string(), path);
  {
    RawLink host(link, B19200);
    EXPECT_EQ(host.ask(write_mem(0x000, {0x99})), response(0));
  }
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  ktic::sim::ReaderState s;
  ASSERT_EQ(ktic::sim::load_state(state, s, nullptr), ktic::sim::LoadResult::Loaded);
  EXPECT_EQ(s.memory[0], 0x99);
  EXPECT_EQ(s.memory[0x180], 0x05);
}

TEST(Program, RefusesBadArguments) {
  for (const char *args : {"--faults 'cut'", "--aux 'x'", "--card nosuch", "--speed 1234", "--bogus"}) {
    const std::string cmd = std::string(KTIC_SIM_EXE) + " " + args + " >/dev/null 2>&1 </dev/null";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) != 0) << args;
  }
}

}  // namespace
