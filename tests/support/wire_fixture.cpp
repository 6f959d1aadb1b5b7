#include "support/wire_fixture.h"

#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ktic.h"
#include "test_util.h"

namespace testing_support {

std::string hexs(const Bytes &b) { return hex(b); }

void WireTest::SetUp() {
  reader = std::make_unique<ScriptedReader>();
  tmp = std::make_unique<TempDir>();
}

void WireTest::TearDown() {
  if (fd >= 0) ic_exit(fd);
  reader.reset();
}

int WireTest::open_link(long baud) {
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
  {
    // Port 6 is COM7, which the stand-in maps to the pty.
    setenv("KTIC_COM7", reader->slave_path().c_str(), 1);
    fd = ic_init(6, baud);
  }
#else
  {
    reader->reply(response(0, Bytes{'V', 'E', 'R', '-', '1', '.', '0', '0', ' ', ' '}));
    std::string cfg = tmp->write("link.cfg", "# reader on a pty\nP=" + reader->slave_path() + "\n");
    fd = ic_init(cfg.c_str(), baud);
  }
#endif
  reader->clear();
  return fd;
}

std::vector<std::string> WireTest::sent() {
  std::vector<std::string> out;
  for (const Bytes &r : reader->requests()) out.push_back(hex(r));
  return out;
}

}  // namespace testing_support
