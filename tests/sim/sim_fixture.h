// A virtual reader started in-process for each test, and the host's raw
// side of its pty.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "raw_link.h"
#include "server.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace simtest {

using TempDir = testing_support::TempDir;

using testing_support::eventually;

class SimTest : public ::testing::Test {
 protected:
  void start(ktic::sim::Options o = {}) {
    sim_ = std::make_unique<ktic::sim::VirtualReader>(std::move(o));
    std::string err;
    ASSERT_TRUE(sim_->start(&err)) << err;
    link_ = std::make_unique<RawLink>(sim_->slave_path());
  }
  void TearDown() override {
    link_.reset();
    sim_.reset();
  }
  RawLink &link() { return *link_; }
  ktic::sim::VirtualReader &sim() { return *sim_; }

  std::unique_ptr<ktic::sim::VirtualReader> sim_;
  std::unique_ptr<RawLink> link_;
};

}  // namespace simtest
