// The library's public API against a virtual reader started in-process. The
// configuration file names the reader by a link that survives a restart of
// the virtual reader (whose pty path changes).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/flavour.h"
#include "ktic.h"
#include "server.h"
#include "support/temp_dir.h"

namespace systest {

inline bool kFlavourIsSco() { return ktic::kFlavour == ktic::Flavour::Sco; }
constexpr bool kWin = ktic::kFlavour == ktic::Flavour::Windows;
// The codes for a wrong lead byte and a wrong check byte differ by build.
constexpr int kLeadCode = kWin ? KT_ERR_LEAD_WIN : KT_ERR_LEAD;
constexpr int kBccCode = kWin ? KT_ERR_BCC_CHECK : KT_ERR_BCC;
// The Windows build reaches the reader as COM7 (port number 6), which the
// Win32 stand-in maps to the virtual reader's link.
constexpr int kComPort = 6;

using TempDir = testing_support::TempDir;

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(config()) << "# the virtual reader\nP=" << link_path() << "\n";
  }
  void TearDown() override {
    close();
    sim_.reset();
  }

  std::string config() const { return dir_.file("ktic.cfg"); }
  std::string link_path() const { return dir_.file("reader"); }
  std::string state_path() const { return dir_.file("reader.state"); }

  ktic::sim::Options options() const {
    ktic::sim::Options o;
    o.link = link_path();
    o.state_file = state_path();
    return o;
  }
  void start(ktic::sim::Options o) {
    sim_ = std::make_unique<ktic::sim::VirtualReader>(std::move(o));
    std::string err;
    ASSERT_TRUE(sim_->start(&err)) << err;
  }
  void start() { start(options()); }
  // Stops the virtual reader and starts a new one on the same state and link.
  void restart() {
    sim_.reset();
    start();
  }

  // ic_init at the given speed; the handle, kept for TearDown.
  int open(long speed = 9600) {
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
    ::setenv("KTIC_COM7", link_path().c_str(), 1);
    fd_ = ic_init(kComPort, speed);
#else
    fd_ = ic_init(config().c_str(), speed);
#endif
    return fd_;
  }
  // chk_baud in this build's form.
  long probe() {
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
    ::setenv("KTIC_COM7", link_path().c_str(), 1);
    return chk_baud(kComPort);
#else
    return chk_baud(config().c_str());
#endif
  }
  void close() {
    if (fd_ >= 0) ic_exit(fd_);
    fd_ = -1;
  }
  // Throws away what a spoiled answer left on the line, once it has all come.
  void drain(int settle_ms = 300) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    ::tcflush(fd_, TCIFLUSH);
  }

  ktic::sim::VirtualReader &sim() { return *sim_; }

  TempDir dir_;
  std::unique_ptr<ktic::sim::VirtualReader> sim_;
  int fd_ = -1;
};

// A fixture whose reader is running and open at 9600.
class OpenReader : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    start();
#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
    type_before_ = Reader_Type;  // it lives for the process, across tests
#endif
    ASSERT_GT(open(), 0);
  }
  unsigned char type_before_ = 0;
};

}  // namespace systest
