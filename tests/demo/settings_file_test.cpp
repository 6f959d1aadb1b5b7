// The settings file: its defaults at their offsets, the round trip, the
// repair of a file of the wrong size, and the name a second running copy
// takes while the first holds its lock.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "demo.h"
#include "recorder.h"
#include "settings_file.h"
#include "support/temp_dir.h"
#include "texts.h"

namespace demo {
namespace {

using testing_support::TempDir;

std::string bytes_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<SettingsFile> open_in(const TempDir &dir, SettingsFile::Opened *how = nullptr) {
  SettingsFile::Opened ignored;
  std::string error;
  auto f = SettingsFile::open(dir.path(), how ? how : &ignored, &error);
  EXPECT_TRUE(f) << error;
  return f;
}

TEST(SettingsFile, NewFileHoldsTheDefaultsAtTheirOffsets) {
  TempDir dir;
  SettingsFile::Opened how;
  auto f = open_in(dir, &how);
  EXPECT_EQ(how, SettingsFile::Opened::Created);
  std::string img = bytes_of(dir.file("InitDemo.dat"));
  ASSERT_EQ(img.size(), 6000u);
  std::string expected(6000, '\0');
  expected[1] = 2;  // automatic test
  expected[2] = 0;  // COM1
  expected[3] = 3;  // 9600
  expected[4] = 0;  // 0x378
  expected[5] = 1;  // half byte
  EXPECT_EQ(img, expected);
  ConnectionSettings s = f->load();
  EXPECT_EQ(s.mode_value(), Mode::Automatic);
  EXPECT_EQ(s.line_speed(), 9600);
  EXPECT_EQ(s.parallel_base(), 0x378);
  EXPECT_EQ(s.transfer_value(), 0);  // half byte is 0 for the library
}

TEST(SettingsFile, StoredSettingsComeBackAndTouchOnlyOffsetsOneToFive) {
  TempDir dir;
  const uint8_t slot[] = {3, 0x00, 0xA4, 0x04};
  {
    auto f = open_in(dir);
    ASSERT_TRUE(f->write(SettingsFile::kCommandSlots, slot, sizeof slot));
    ConnectionSettings s;
    s.mode = 0;
    s.serial_port = 1;
    s.speed_index = 4;
    s.parallel_port = 1;
    s.parallel_transfer = 0;
    ASSERT_TRUE(f->store(s));
  }
  std::string img = bytes_of(dir.file("InitDemo.dat"));
  ASSERT_EQ(img.size(), 6000u);
  EXPECT_EQ(img.substr(0, 6), std::string("\0\0\1\4\1\0", 6));
  EXPECT_EQ(img.substr(20, 4), std::string(reinterpret_cast<const char *>(slot), 4));

  SettingsFile::Opened how;
  auto again = open_in(dir, &how);
  EXPECT_EQ(how, SettingsFile::Opened::Existing);
  ConnectionSettings s = again->load();
  EXPECT_EQ(s.mode_value(), Mode::Serial);
  EXPECT_EQ(s.serial_port, 1);
  EXPECT_EQ(s.line_speed(), 19200);
  EXPECT_EQ(s.parallel_base(), 0x278);
  EXPECT_TRUE(s.full_byte());
  // Nothing outside the file is reached.
  uint8_t b[2];
  EXPECT_FALSE(again->read(5999, b, 2));
  EXPECT_FALSE(again->write(6000, b, 1));
}

TEST(SettingsFile, ValuesNoControlCanShowLoadAsDefaults) {
  TempDir dir;
  std::string img(6000, '\0');
  img[1] = 9;    // no such mode
  img[2] = 7;    // no COM8 on the form
  img[3] = 42;   // a speed index the list lacks: read as 9600, kept
  img[4] = 5;    // no third parallel port
  img[5] = 3;    // no third transfer mode
  dir.write("InitDemo.dat", img);
  ConnectionSettings s = open_in(dir)->load();
  EXPECT_EQ(s.mode_value(), Mode::Automatic);
  EXPECT_EQ(s.serial_port, 0);
  EXPECT_EQ(s.speed_index, 42);
  EXPECT_EQ(s.line_speed(), 9600);
  EXPECT_EQ(s.parallel_port, 0);
  EXPECT_EQ(s.parallel_transfer, 1);
}

// A file of the wrong size keeps what it can: its first 6000 bytes when
// longer (the CPU page's slots from offset 20 on among them), the defaults
// behind a shorter one; the file as it was stays beside it.
TEST(SettingsFile, FileOfTheWrongSizeKeepsWhatItCanAndTheOldFileBesideIt) {
  std::string pattern;
  for (size_t i = 0; i < 70000; ++i) pattern += static_cast<char>(i * 7 % 251);
  for (size_t size : {size_t(1), size_t(4), size_t(5999), size_t(6001), size_t(70000)}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const std::string old = pattern.substr(0, size);
    dir.write("InitDemo.dat", old);
    Recorder rec;
    Demo demo(rec, dir.path());
    std::string error;
    ASSERT_TRUE(demo.open_settings(&error)) << error;
    EXPECT_EQ(rec.lines(), std::vector<std::string>{text(Text::SettingsKeptBad)});
    const std::string img = bytes_of(dir.file("InitDemo.dat"));
    ASSERT_EQ(img.size(), 6000u);
    EXPECT_EQ(img.substr(0, std::min(size, size_t(6000))), old.substr(0, 6000));
    std::string defaults(6000, '\0');
    defaults.replace(1, 5, std::string("\2\0\3\0\1", 5));
    if (size < 6000) {
      EXPECT_EQ(img.substr(size), defaults.substr(size));
    }
    EXPECT_EQ(bytes_of(dir.file("InitDemo.dat.bad")), old);
  }
}

TEST(SettingsFile, RunningCopiesTakeTheNextNameWhileTheFirstHoldsItsLock) {
  TempDir dir;
  auto first = open_in(dir);
  auto second = open_in(dir);
  auto third = open_in(dir);
  EXPECT_EQ(first->path(), dir.file("InitDemo.dat"));
  EXPECT_EQ(second->path(), dir.file("InitDemo.dat0"));
  EXPECT_EQ(third->path(), dir.file("InitDemo.dat1"));
  // The first copy ends: its file is free for the next start.
  first.reset();
  auto fourth = open_in(dir);
  EXPECT_EQ(fourth->path(), dir.file("InitDemo.dat"));
}

TEST(SettingsFile, ALockHeldByAnotherProcessCounts) {
  TempDir dir;
  open_in(dir);  // creates the file, and lets it go
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(dir.file("InitDemo.dat").c_str(), O_RDWR);
    char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto mine = open_in(dir);
  EXPECT_EQ(mine->path(), dir.file("InitDemo.dat0"));
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(SettingsFile, ADirectoryThatCannotHoldTheFileIsAnError) {
  TempDir dir;
  SettingsFile::Opened how;
  std::string error;
  EXPECT_FALSE(SettingsFile::open(dir.file("missing"), &how, &error));
  EXPECT_NE(error.find("InitDemo.dat"), std::string::npos);
}

TEST(SettingsFile, SettingsAreWrittenBackOnSave) {
  TempDir dir;
  Recorder rec;
  {
    Demo demo(rec, dir.path());
    ASSERT_TRUE(demo.open_settings(nullptr));
    ConnectionSettings s = demo.settings();
    s.mode = 1;
    s.parallel_port = 1;
    demo.set_settings(s);
    demo.save_settings();
  }
  EXPECT_EQ(bytes_of(dir.file("InitDemo.dat")).substr(1, 5), std::string("\1\0\3\1\1", 5));
}

}  // namespace
}  // namespace demo
