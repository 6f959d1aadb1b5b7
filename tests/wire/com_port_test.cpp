// The Windows build's COM ports, over the stand-in for the Win32 calls:
// port numbers, speeds, exclusive opens, and a port that vanishes.
#include "ktic.h"

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS

#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>

#include "support/wire_fixture.h"

using namespace testing_support;

namespace {

using ComPort = WireTest;

TEST_F(ComPort, PortNumbersNameTheirDevices) {
  struct {
    kt_int port;
    const char *var;
  } rows[] = {{3, "KTIC_COM4"}, {12, "KTIC_COM13"}, {0, "KTIC_COM1"}, {25, "KTIC_COM1"}, {-1, "KTIC_COM1"}, {8, "KTIC_COM9"}};
  for (auto &r : rows) {
    setenv(r.var, reader->slave_path().c_str(), 1);
    int h = ic_init(r.port, 9600);
    EXPECT_GE(h, 0) << r.port;
    if (h >= 0) {
      EXPECT_EQ(ic_exit(h), 0);
    }
    unsetenv(r.var);
  }
  // Nothing maps COM5 to the pty here, and /dev/ttyS4 is no reader.
  setenv("KTIC_COM5", (tmp->file("no-such-port")).c_str(), 1);
  EXPECT_EQ(ic_init(4, 9600), -136);
}

TEST_F(ComPort, SpeedsAndTheLineFrame) {
  struct {
    long asked;
    speed_t got;
  } rows[] = {{115200, B115200}, {19200, B19200}, {14400, B9600}, {1200, B1200}};
  for (auto &r : rows) {
    ASSERT_GE(open_link(r.asked), 0);
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), r.got) << r.asked;
    // 8 data bits and a mark bit: two stop bits' worth on the line.
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB), tcflag_t(CS8 | CSTOPB));
    ic_exit(fd);
    fd = -1;
  }
}

TEST_F(ComPort, SecondOpenIsRefusedAsInUse) {
  ASSERT_GE(open_link(), 0);
  EXPECT_EQ(ic_init(6, 9600), -149);
  EXPECT_EQ(ic_exit(fd), 0);
  int again = ic_init(6, 9600);
  EXPECT_GE(again, 0);
  fd = again;
}

TEST_F(ComPort, ParallelHandlesCloseAtOnce) {
  EXPECT_EQ(ic_exit(6666), 0);
  EXPECT_EQ(ic_exit(8888), 0);
  EXPECT_EQ(ic_exit(12345), -136);  // not an open port
}

TEST_F(ComPort, SixteenBitResults) {
  ASSERT_GE(open_link(), 0);
  reader->reply(response(0x83));
  kt_int state;
  kt_int rc = get_status0(fd, &state);
  EXPECT_EQ(static_cast<uint16_t>(rc), 0xFF7D);
}

TEST_F(ComPort, ChkBaudFindsTheReaderAndClosesEveryPort) {
  reader->set_speed(B19200);
  reader->set_responder([](const Bytes &) { return Reply{response(0, {1})}; });
  setenv("KTIC_COM7", reader->slave_path().c_str(), 1);
  EXPECT_EQ(chk_baud(6), 19200);
  // Every handle was closed: the port opens again.
  int h = ic_init(6, 9600);
  EXPECT_GE(h, 0);
  fd = h;
}

}  // namespace

#endif
