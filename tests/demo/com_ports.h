// The serial ports as the demo's tests see them: COM2 is the virtual
// reader's pseudo-terminal (KTIC_COM2), COM1, COM3 and COM4 lead nowhere,
// and no parallel port answers unless a test installs one.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ktic.h"
#include "platform/portio.h"
#include "system_fixture.h"
#include "texts.h"

namespace demo {

class ComPorts : public systest::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    for (int n = 1; n <= 4; ++n) point_com(n, dir_.file("no-com" + std::to_string(n)));
    ktic::set_port_io_factory([](unsigned) { return nullptr; });
  }
  // Derived fixtures drop what uses the ports before calling this.
  void TearDown() override {
    ktic::set_port_io_factory(nullptr);
    if (busy_fd_ >= 0) ::close(busy_fd_);
    SystemTest::TearDown();
  }

  static void point_com(int n, const std::string &path) {
    ::setenv(("KTIC_COM" + std::to_string(n)).c_str(), path.c_str(), 1);
  }
  // The reader on COM2, started with these options.
  void start_on_com2(ktic::sim::Options o) {
    start(std::move(o));
    point_com(2, link_path());
  }
  void start_on_com2() { start_on_com2(options()); }
  // COM n is held by another program.
  void hold_com(int n) {
    std::string path = dir_.file("held-com" + std::to_string(n));
    busy_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(busy_fd_, 0);
    ASSERT_EQ(::flock(busy_fd_, LOCK_EX | LOCK_NB), 0);
    point_com(n, path);
  }

  // "COMn=<device>" as the failed connection names it.
  static std::string com(int n) {
    const char *dev = std::getenv(("KTIC_COM" + std::to_string(n)).c_str());
    return "COM" + std::to_string(n) + "=" + (dev ? dev : "");
  }
  static std::string all_ports() { return com(1) + ", " + com(2) + ", " + com(3) + ", " + com(4) + ", 0x378, 0x278"; }
  // The lines of a failed connection that tried these devices.
  static std::vector<std::string> failed(const std::string &tried) {
    return {text(Text::ConnectFailed), line<Text::DevicesTried>(tried)};
  }

  int busy_fd_ = -1;
};

}  // namespace demo
