// Terminal auxiliary mode exists in the Unix builds only.
#include "ktic.h"
#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
// Terminal auxiliary mode end to end: the library opens the terminal of its
// standard output (here the virtual reader's pty), sends the S and I strings,
// wraps every request byte in W and A, and sends C at close; the reader must
// see only the requests. Runs in a child whose standard input and output are
// the pty.
#include <fcntl.h>
#include <sys/wait.h>

#include <cstring>

#include "system_fixture.h"

using namespace systest;

namespace {

// The child's steps; its exit code is the number of the first that failed.
int aux_session(const char *config) {
  const int fd = ic_init(config, 9600);
  if (fd < 0) return 10;
  unsigned char ver[10];
  if (srd_ver(fd, 10, ver) != 0) return 11;
  if (std::memcmp(ver, "KTSIM-V1.0", 10) != 0) return 12;
  // Bytes that look like the terminal strings must pass as data.
  const unsigned char data[6] = {0x1B, '[', '4', 'i', 0x1B, 0x1B};
  if (swr_eeprom(fd, 0x1B, 6, data) != 0) return 13;
  unsigned char back[6] = {};
  if (srd_eeprom(fd, 0x1B, 6, back) != 0) return 14;
  if (std::memcmp(back, data, 6) != 0) return 15;
  kt_long v = 0;
  if (val_set(fd, 27) != 0 || val_read(fd, &v) != 0 || v != 27) return 16;
  ic_exit(fd);
  return 0;
}

TEST_F(SystemTest, TerminalAuxModeIsStripped) {
  auto o = options();
  std::string err;
  o.aux = ktic::sim::parse_aux("\\033[5i,\\033[4i", &err);
  ASSERT_TRUE(o.aux) << err;
  start(o);
  std::ofstream(config()) << "S=\\033c\nI=\\033[0m\nW=\\033[5i\nA=\\033[4i\nC=\\033[?5l\n"
                          << "D=\\033[2h\nE=\\033[2l\n";

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int tty = ::open(link_path().c_str(), O_RDWR | O_NOCTTY);
    if (tty < 0) ::_exit(2);
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::_exit(aux_session(config().c_str()));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed";
  const auto mem = sim().memory();
  EXPECT_EQ(mem[0x1B], 0x1B);
  EXPECT_EQ(mem[0x185], 27);
  EXPECT_EQ(sim().counters().dropped_frames, 0u);
}

}  // namespace

#endif
