// Opening and closing the Unix port: the settings applied, as read back from
// the port, and what ic_exit restores.
#include "ktic.h"

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS

#include <fcntl.h>
#include <gtest/gtest.h>

#include <ostream>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "common/flavour.h"
#include "support/wire_fixture.h"

using namespace testing_support;
using ktic::Flavour;
using ktic::kFlavour;

namespace {

constexpr bool kSco = kFlavour == Flavour::Sco;

termios slave_settings(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  tcgetattr(fd, &t);
  ::close(fd);
  return t;
}

struct SpeedCase {
  long requested;
  speed_t linux_direct, sco;
};

// Names a case in test output (its bytes include padding).
void PrintTo(const SpeedCase &c, std::ostream *os) { *os << c.requested; }

class PortSpeed : public WireTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(PortSpeed, OpensAtTheBuildsSpeed) {
  const SpeedCase &c = GetParam();
  ASSERT_GE(open_link(c.requested), 0);
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), kSco ? c.sco : c.linux_direct);
  EXPECT_EQ(cfgetispeed(&t), kSco ? c.sco : c.linux_direct);
}

INSTANTIATE_TEST_SUITE_P(Unix, PortSpeed,
                         ::testing::Values(SpeedCase{1200, B9600, B1200}, SpeedCase{4800, B9600, B4800},
                                           SpeedCase{9600, B9600, B9600}, SpeedCase{19200, B19200, B19200},
                                           SpeedCase{38400, B38400, B38400}, SpeedCase{57600, B57600, B9600},
                                           SpeedCase{115200, B115200, B9600}, SpeedCase{14400, B9600, B9600}));

using PortSetup = WireTest;

TEST_F(PortSetup, SettingsAppliedAndRestored) {
  // Start from the pty's cooked defaults, so that every change shows.
  termios before = slave_settings(reader->slave_path());
  before.c_lflag |= ICANON | ECHO;
  before.c_iflag |= ICRNL | IXON;
  before.c_oflag |= OPOST | ONLCR;
  {
    int k = ::open(reader->slave_path().c_str(), O_RDWR | O_NOCTTY);
    tcsetattr(k, TCSANOW, &before);
    ::close(k);
  }
  before = slave_settings(reader->slave_path());
  ASSERT_GE(open_link(), 0);
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_EQ(t.c_cflag & ~tcflag_t(CBAUD | CBAUDEX), 0x8F0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  if (kSco) {
    EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & (OPOST | ONLCR), 0u);
  } else {
    // A full set built from zero.
    EXPECT_EQ(t.c_iflag, 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, tcflag_t(ISIG | XCASE));
    for (cc_t c : t.c_cc) EXPECT_EQ(c, 0);
  }
  ASSERT_EQ(ic_exit(fd), 0);
  fd = -1;
  termios after = slave_settings(reader->slave_path());
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(PortSetup, OpenErrors) {
  std::string missing_dev = tmp->write("nodev.cfg", "P=" + tmp->file("no-such-device") + "\n");
  EXPECT_EQ(ic_init(missing_dev.c_str(), 9600), kSco ? -136 : -16);
  EXPECT_EQ(ic_init0(missing_dev.c_str(), 9600), -136);
  EXPECT_EQ(ic_init0(tmp->file("absent.cfg").c_str(), 9600), -1);
}

TEST_F(PortSetup, SilentReaderIsMinus136AndThePortIsRestored) {
  if (kSco) GTEST_SKIP() << "the SCO open asks the reader nothing";
  termios before = slave_settings(reader->slave_path());
  std::string cfg = tmp->write("link.cfg", "P=" + reader->slave_path() + "\n");
  EXPECT_EQ(ic_init(cfg.c_str(), 19200), -136);
  ASSERT_EQ(reader->requests().size(), 1u);
  EXPECT_EQ(hexs(reader->requests()[0]), "AA B0 00 07 80 00 00 00 00 00 0A 97");
  termios after = slave_settings(reader->slave_path());
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(PortSetup, ReaderTypeFromTheVersion) {
  if (kSco) GTEST_SKIP() << "the SCO open asks the reader nothing";
  reader->reply(response(0, Bytes{'R', 'D', 'V', 'L', 'T', '2', '0', '0', '0', '1'}));
  std::string cfg = tmp->write("link.cfg", "P=" + reader->slave_path() + "\n");
  fd = ic_init(cfg.c_str(), 9600);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(Reader_Type, 1);
}

TEST(LibVersion, IsTheLibraryString) {
  char buf[20];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(lib_ver(buf), 0);
  EXPECT_STREQ(buf, "KTIC-LIBRARY-V1.00A");
}

}  // namespace

#endif
