// The demo's own files under names that are not the regular files it keeps
// there (a link, a FIFO, a device, a folder) and settings files cut off at
// any moment of a save: the demo refuses the name at once and says so,
// writes nothing through a link, never blocks on a FIFO (the automatic card
// test used to hang holding the reader), and its settings file is always
// the old image or the new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "demo_reader.h"
#include "id_codes.h"
#include "settings_file.h"
#include "support/hostile_paths.h"
#include "support/temp_dir.h"

namespace demo {
namespace {

using namespace testing_support;

constexpr auto kBound = std::chrono::seconds(10);
const std::string kPrecious = "a text file of 28 bytes....\n";

std::string bytes_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t kind_at(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// What the refusal says for each kind (a device made as a link to
// /dev/zero, where the test may make no node, is a link).
std::string said_for(Hostile h, const std::string &path) {
  if (kind_at(path) == S_IFLNK) return "symbolic link";
  switch (h) {
    case Hostile::Fifo: return "FIFO";
    case Hostile::Device: return "device";
    default: return "folder";
  }
}

TEST(DemoHostileFiles, TheSettingsFileIsRefusedUnlessItIsARegularFile) {
  for (Hostile h : kHostile) {
    SCOPED_TRACE(hostile_name(h));
    TempDir dir;
    const std::string target = dir.write("notes.txt", kPrecious);
    const std::string path = dir.file("InitDemo.dat");
    ASSERT_TRUE(make_hostile(h, path, target));
    const mode_t before = kind_at(path);
    std::unique_ptr<SettingsFile> file;
    std::string error;
    SettingsFile::Opened how;
    EXPECT_TRUE(returns_within(kBound, {path}, [&] { file = SettingsFile::open(dir.path(), &how, &error); }));
    EXPECT_FALSE(file);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(said_for(h, path)), std::string::npos) << error;
    // Left as it was, and nothing written anywhere.
    EXPECT_EQ(kind_at(path), before);
    EXPECT_EQ(bytes_of(target), kPrecious);
    EXPECT_EQ(kind_at(dir.file("InitDemo.dat0")), 0u);
    EXPECT_EQ(kind_at(dir.file("InitDemo.dat.bad")), 0u);
  }
}

// The names beside it are the demo's to replace, never to write through.
TEST(DemoHostileFiles, LinksBesideTheSettingsFileAreNotWrittenThrough) {
  TempDir dir;
  const std::string target = dir.write("notes.txt", kPrecious);
  dir.write("InitDemo.dat", std::string(100, '\x01'));  // the wrong size: a copy goes beside it
  ASSERT_EQ(::symlink(target.c_str(), dir.file("InitDemo.dat.bad").c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), dir.file("InitDemo.dat.tmp").c_str()), 0);
  std::string error;
  SettingsFile::Opened how;
  auto file = SettingsFile::open(dir.path(), &how, &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(how, SettingsFile::Opened::Repaired);
  const uint8_t b = 9;
  ASSERT_TRUE(file->write(100, &b, 1));
  EXPECT_EQ(bytes_of(target), kPrecious);
  EXPECT_EQ(bytes_of(dir.file("InitDemo.dat.bad")), std::string(100, '\x01'));
  EXPECT_EQ(kind_at(dir.file("InitDemo.dat")), unsigned(S_IFREG));
  EXPECT_EQ(bytes_of(dir.file("InitDemo.dat"))[100], 9);
}

TEST(DemoHostileFiles, CodeFilesAreRefusedUnlessTheyAreRegularFiles) {
  constexpr int kSle4442 = 8;
  for (Hostile h : kHostile) {
    SCOPED_TRACE(hostile_name(h));
    TempDir dir;
    const std::string target = dir.write("notes.txt", "1\r\n1A2B\r\n");
    const std::string path = id_code_path(dir.path(), kSle4442);
    ASSERT_TRUE(make_hostile(h, path, target));
    const mode_t before = kind_at(path);
    std::vector<std::string> codes{"x"};
    bool read = true, created = true, written = true;
    EXPECT_TRUE(returns_within(kBound, {path}, [&] {
      read = read_id_codes(dir.path(), kSle4442, false, &codes);  // the card test
      created = read_id_codes(dir.path(), kSle4442, true, &codes);  // the editor
      written = write_id_codes(dir.path(), kSle4442, {"FFFF"});
    }));
    EXPECT_FALSE(read);
    EXPECT_FALSE(created);
    EXPECT_FALSE(written);
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(kind_at(path), before);
    EXPECT_EQ(bytes_of(target), "1\r\n1A2B\r\n");
  }
}

TEST(DemoHostileFiles, AHugeCodeFileIsReadOnlyAsFarAsCodesGo) {
  TempDir dir;
  const std::string path = dir.write("SLE4442.Code", "2\r\n1A2B\r\nFFFF\r\n");
  ASSERT_EQ(::truncate(path.c_str(), off_t(1) << 32), 0);  // sparse: 4 GiB of zeros behind
  std::vector<std::string> codes;
  EXPECT_TRUE(returns_within(kBound, {}, [&] { EXPECT_TRUE(read_id_codes(dir.path(), 8, false, &codes)); }));
  EXPECT_EQ(codes, (std::vector<std::string>{"1A2B", "FFFF"}));
}

// "自动测卡" with every code file a FIFO: the test runs, finds the card and
// lets the reader go.
TEST_F(DemoReader, TheCardTestDoesNotWaitOnFifoCodeFiles) {
  std::vector<std::string> fifos;
  for (int kind = 0; kind < kIdCodeKindCount; ++kind) {
    fifos.push_back(id_code_path(dir_.path(), kind));
    ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0644), 0);
  }
  connect_com2();
  ASSERT_TRUE(sim().insert_card("4442"));
  std::optional<CardSelection> sel;
  EXPECT_TRUE(returns_within(kBound, fifos, [&] { sel = demo_->auto_card_test(); }));
  ASSERT_TRUE(sel);
  EXPECT_EQ(std::string(card_name(*sel)), "SLE4442");
}

// A process that saves its settings in a loop, killed at random moments:
// the file is always a whole image, the one before a save or the one after.
TEST(DemoHostileFiles, AKilledSaveLeavesTheOldImageOrTheNew) {
  TempDir dir;
  std::string error;
  SettingsFile::Opened how;
  std::string images[2];
  for (int k = 0; k < 2; ++k) {
    images[k].assign(SettingsFile::kSize, static_cast<char>(0x11 * (k + 1)));
    images[k][0] = static_cast<char>(k);
  }
  std::mt19937 random(2026);
  std::string last = [&] {
    auto f = SettingsFile::open(dir.path(), &how, &error);
    return bytes_of(f->path());
  }();
  int torn = 0, kills = 0;
  for (int round = 0; round < 30; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      auto f = SettingsFile::open(dir.path(), &how, &error);
      if (!f) ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      for (unsigned i = 0;; ++i) {
        const std::string &img = images[i % 2];
        if (!f->write(0, reinterpret_cast<const uint8_t *>(img.data()), img.size())) ::_exit(2);
      }
    }
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // A moment anywhere in the first saves, or well into the loop.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    kills += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    const std::string now = bytes_of(dir.file("InitDemo.dat"));
    const bool whole = now == last || now == images[0] || now == images[1];
    torn += !whole;
    EXPECT_TRUE(whole) << "round " << round << ": " << now.size() << " bytes";
    last = now;
    // The next start finds it whole and takes the same name.
    auto again = SettingsFile::open(dir.path(), &how, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(how, SettingsFile::Opened::Existing);
    EXPECT_EQ(again->path(), dir.file("InitDemo.dat"));
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(kills, 30);
}

}  // namespace
}  // namespace demo
