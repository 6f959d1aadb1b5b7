// Virtual readers started in-process, each opened through its own
// configuration file: as many as a test wants, each with a card.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ktic.h"
#include "server.h"
#include "support/temp_dir.h"

namespace threadtest {

struct Reader {
  testing_support::TempDir dir;
  std::unique_ptr<ktic::sim::VirtualReader> sim;
  int fd = -1;
};

class Readers : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto &r : readers_) {
      if (r->fd >= 0) ic_exit(r->fd);
      r->sim.reset();
    }
  }

  // Starts a reader with the card in its slot and opens it; the handle.
  int add(const std::string &card) {
    auto r = std::make_unique<Reader>();
    ktic::sim::Options o;
    o.link = r->dir.file("reader");
    o.card = card;
    std::ofstream(r->dir.file("ktic.cfg")) << "P=" << o.link << "\n";
    r->sim = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    EXPECT_TRUE(r->sim->start(&err)) << err;
    r->fd = ic_init(r->dir.file("ktic.cfg").c_str(), 9600);
    EXPECT_GT(r->fd, 0);
    readers_.push_back(std::move(r));
    return readers_.back()->fd;
  }
  Reader &reader(size_t i) { return *readers_[i]; }

  std::vector<std::unique_ptr<Reader>> readers_;
};

}  // namespace threadtest
