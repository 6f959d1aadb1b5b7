// The link configuration named by something other than a regular file: a
// FIFO, a device, a folder is refused at once (a FIFO used to block the
// open for ever); a link to a regular configuration is read.
#include "ktic.h"

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "link/config.h"
#include "support/hostile_paths.h"
#include "support/temp_dir.h"

namespace {

using namespace testing_support;

TEST(ConfigPaths, OnlyARegularFileIsRead) {
  TempDir dir;
  const std::string target = dir.write("real.cfg", "P=/dev/ttyS3\n");
  for (Hostile h : kHostile) {
    SCOPED_TRACE(hostile_name(h));
    const std::string path = dir.file(std::string("c-") + hostile_name(h));
    ASSERT_TRUE(make_hostile(h, path, target));
    ktic::LinkConfig cfg;
    int rc = 1;
    EXPECT_TRUE(returns_within(std::chrono::seconds(10), {path}, [&] { rc = ktic::read_config(path.c_str(), cfg); }));
    if (h == Hostile::Link) {
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(cfg.device, "/dev/ttyS3");
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_FALSE(cfg.direct);
    }
    // The exported entry points refuse it the same way.
    if (h != Hostile::Link) {
      EXPECT_TRUE(returns_within(std::chrono::seconds(10), {path}, [&] { rc = ic_init0(path.c_str(), 9600); }));
      EXPECT_EQ(rc, -1);
    }
  }
}

}  // namespace

#endif
