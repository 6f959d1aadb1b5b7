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

namespace systest {

inline bool kFlavourIsSco() { return ktic::kFlavour == ktic::Flavour::Sco; }

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "ktic-system-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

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
    fd_ = ic_init(config().c_str(), speed);
    return fd_;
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
    ASSERT_GT(open(), 0);
  }
};

}  // namespace systest
