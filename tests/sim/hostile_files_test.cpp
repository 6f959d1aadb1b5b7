// ktic-sim given names that are not the regular files it reads (its state
// file, a CPU card script, a SAM script): a link to /dev/zero, a FIFO, a
// device, a folder, a file larger than such a file holds. The program ends
// at once with status 1 and a message naming the file (it used to block on
// a FIFO with no word, and to grow on /dev/zero until it aborted), and the
// name is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "card.h"
#include "reader.h"
#include "state.h"
#include "support/hostile_paths.h"
#include "support/temp_dir.h"
#include "text_file.h"

namespace {

using namespace testing_support;

// The bound is far above a refusal and far below "for ever".
constexpr auto kBound = std::chrono::seconds(10);

struct FileOption {
  const char *name;
  std::vector<std::string> before;  // the options it needs beside it
  size_t most;
};

TEST(SimHostileFiles, EachFileTheProgramReadsIsARegularFileOrRefused) {
  const FileOption options[] = {
      {"--state", {}, ktic::sim::kMaxStateFile},
      {"--script", {"--card", "cpu"}, ktic::sim::kMaxScriptFile},
      {"--sam", {}, ktic::sim::kMaxScriptFile},
  };
  enum Kind { kLink, kFifo, kDevice, kDirectory, kTooLarge };
  struct Case {
    Kind kind;
    const char *says;
  } cases[] = {
      {kLink, "not a regular file"},      {kFifo, "not a regular file"},
      {kDevice, "not a regular file"},    {kDirectory, "not a regular file"},
      {kTooLarge, "larger than"},
  };
  for (const FileOption &o : options) {
    for (const Case &c : cases) {
      TempDir dir;
      const std::string path = dir.file("file");
      switch (c.kind) {
        case kLink: ASSERT_TRUE(make_hostile(Hostile::Link, path, "/dev/zero")); break;
        case kFifo: ASSERT_TRUE(make_hostile(Hostile::Fifo, path, "")); break;
        case kDevice: ASSERT_TRUE(make_hostile(Hostile::Device, path, "")); break;
        case kDirectory: ASSERT_TRUE(make_hostile(Hostile::Directory, path, "")); break;
        case kTooLarge: {
          // Sparse: the size counts, not what is on the disk.
          const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(::ftruncate(fd, off_t(o.most) + 1), 0);
          ::close(fd);
          break;
        }
      }
      struct stat before;
      ASSERT_EQ(::lstat(path.c_str(), &before), 0);
      std::vector<std::string> argv{KTIC_SIM_EXE, "--link", dir.file("reader")};
      argv.insert(argv.end(), o.before.begin(), o.before.end());
      argv.insert(argv.end(), {o.name, path});
      SCOPED_TRACE(std::string(o.name) + " " + std::to_string(int(c.kind)));
      const BoundedRun r = run_bounded(argv, dir.path(), kBound);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit, 1);
      EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      struct stat after;
      ASSERT_EQ(::lstat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

// The bound leaves room: a reader that has held every kind of card saves
// a file far smaller.
TEST(SimHostileFiles, EveryKindOfCardAtOnceFitsTheStateBound) {
  size_t total = 0;
  for (const ktic::sim::CardKind &k : ktic::sim::card_kinds()) {
    if (!k.make) continue;
    ktic::sim::Reader r;
    ASSERT_TRUE(r.insert(k.name)) << k.name;
    if (k.name == "at45d041") {
      // Its flash keeps only the pages written: every one of them is.
      std::vector<uint8_t> pages;
      for (unsigned pg = 0; pg < 2048; ++pg) {
        pages.insert(pages.end(), {uint8_t(pg >> 8), uint8_t(pg)});
        pages.insert(pages.end(), 264, 0x00);
      }
      ASSERT_TRUE(r.card()->load({{"pages", pages}, {"buffer1", std::vector<uint8_t>(264)},
                                  {"buffer2", std::vector<uint8_t>(264)}}));
    }
    total += ktic::sim::to_text(r.save()).size();
  }
  EXPECT_GT(total, 1000000u);  // the AT45D041 alone is a megabyte in hexadecimal
  EXPECT_LT(total * 4, ktic::sim::kMaxStateFile);
}

// A link to a regular file is what the user meant: it is read.
TEST(SimHostileFiles, ALinkToARegularFileIsRead) {
  TempDir dir;
  dir.write("real", "abc");
  ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
  std::string text, why;
  EXPECT_EQ(ktic::sim::read_text_file(dir.file("link"), 3, text, why), ktic::sim::TextFile::Read);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(ktic::sim::read_text_file(dir.file("link"), 2, text, why), ktic::sim::TextFile::Refused);
  EXPECT_EQ(ktic::sim::read_text_file(dir.file("none"), 2, text, why), ktic::sim::TextFile::Missing);
}

}  // namespace
