// A test of the ktic tool against a virtual reader of its own: a fresh
// folder holding the reader's link (and its state file when asked), the
// reader, and ktic run with --device pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace tooltest {

class ToolWithReader : public ::testing::Test {
 protected:
  // Starts (or starts again) the virtual reader with this card in its slot;
  // "" keeps the slot as the state file had it (empty on a fresh reader).
  void start(const std::string &card = "", bool keep_state = false) {
    sim_.reset();
    ktic::sim::Options o;
    o.link = reader();
    o.card = card;
    if (keep_state) o.state_file = dir_.file("reader.state");
    sim_ = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    ASSERT_TRUE(sim_->start(&err)) << err;
  }

  std::string reader() const { return dir_.file("reader"); }
  ToolRun ktic(const std::vector<std::string> &words, bool with_device = true) {
    return run_tool(dir_.path(), with_device ? reader() : "", words);
  }

  testing_support::TempDir dir_;
  std::unique_ptr<ktic::sim::VirtualReader> sim_;
};

}  // namespace tooltest
