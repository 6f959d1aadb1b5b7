// Names in an issue file that are not the regular file a statement expects:
// a link, a FIFO, a device, a folder as a read's output or an include, and a
// link on the way out of the working folder. Each is refused before the
// first call (the card keeps what it had), nothing outside the folder
// changes, and nothing blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "calls/files.h"
#include "calls/replay.h"
#include "eeprom_sys.h"
#include "support/hostile_paths.h"

using namespace systest;
using ktic::calls::FileRules;
using ktic::calls::kReplayFileError;
using testing_support::Hostile;
using testing_support::hostile_name;
using testing_support::kHostile;
using testing_support::make_hostile;
using testing_support::returns_within;

namespace {

constexpr auto kBound = std::chrono::seconds(10);

std::string contents(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class HostileFiles : public EepromSystem {
 protected:
  void SetUp() override {
    EepromSystem::SetUp();
    insert("at24c02");
    std::ofstream(elsewhere_.file("precious"), std::ios::binary) << "precious\n";
  }
  ktic::calls::ReplayResult run(const std::string &text, bool any_path = false) {
    FileRules rules;
    rules.folder = dir_.path();
    rules.any_path = any_path;
    ktic::calls::ReplayResult r;
    const bool returned = returns_within(kBound, fifos_, [&] {
      r = ktic::calls::replay_text(fd_, text, ktic::calls::read_file, rules);
    });
    EXPECT_TRUE(returned) << "the replay blocked on " << text;
    return r;
  }
  std::string make(Hostile h, const std::string &name) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(make_hostile(h, path, elsewhere_.file("precious"))) << hostile_name(h);
    if (h == Hostile::Fifo) fifos_.push_back(path);
    return path;
  }

  testing_support::TempDir elsewhere_;
  std::vector<std::string> fifos_;
};

// A read's output file: refused before the card is touched, with or without
// --any-path; only a link under --any-path is followed (to a regular file).
TEST_F(HostileFiles, OutputFilesThatAreNotRegularFilesAreRefusedBeforeTheFirstCall) {
  struct Case {
    Hostile kind;
    bool any_path;
    const char *why;  // "" when the replay succeeds
  } cases[] = {
      {Hostile::Link, false, "symbolic link"},   {Hostile::Fifo, false, "not a regular file"},
      {Hostile::Device, false, ""},              {Hostile::Directory, false, "not a regular file"},
      {Hostile::Link, true, ""},                 {Hostile::Fifo, true, "not a regular file"},
      {Hostile::Device, true, "not a regular file"}, {Hostile::Directory, true, "not a regular file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(hostile_name(c.kind)) + (c.any_path ? " with any path" : ""));
    const std::string name = std::string("out-") + hostile_name(c.kind) + (c.any_path ? "-any" : "");
    const std::string path = make(c.kind, name);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // A device made as a link to /dev/zero (no right to make a node) is a link.
    const char *why = c.kind == Hostile::Device && !c.any_path
                          ? (S_ISLNK(st.st_mode) ? "symbolic link" : "not a regular file")
                          : c.why;
    set_card_memory(Bytes(256, 0xFF));
    const std::string target = c.any_path ? path : name;
    const auto r = run("swr_24c02(icdev,0,1,*);{0xAA}\nsrd_24c02(icdev,0,4,\"" + target + "\");", c.any_path);
    if (*why == 0) {
      EXPECT_EQ(r.code, 0) << r.why;
      EXPECT_EQ(contents(elsewhere_.file("precious")), std::string("\xAA\xFF\xFF\xFF", 4));
      std::ofstream(elsewhere_.file("precious"), std::ios::binary) << "precious\n";
      continue;
    }
    EXPECT_EQ(r.code, kReplayFileError);
    EXPECT_EQ(r.index, 1u);
    EXPECT_NE(r.why.find(why), std::string::npos) << r.why;
    EXPECT_EQ(card_memory()[0], 0xFF);
    EXPECT_EQ(contents(elsewhere_.file("precious")), "precious\n");
  }
}

TEST_F(HostileFiles, IncludesThatAreNotRegularFilesAreRefused) {
  for (Hostile h : kHostile) {
    SCOPED_TRACE(hostile_name(h));
    const std::string name = std::string("in-") + hostile_name(h);
    make(h, name);
    const auto r = run("swr_24c02(icdev,0,1,*);{0xAA}\nswr_24c02(icdev,0,1,*);{<" + name + ">}");
    EXPECT_EQ(r.code, kReplayFileError);
    EXPECT_EQ(r.index, 1u);
    EXPECT_EQ(card_memory()[0], 0xFF);
  }
}

// "lnk/escaped.bin" with lnk a link to a folder outside: the name lies
// inside the folder, the file would not.
TEST_F(HostileFiles, ALinkOnTheWayOutOfTheWorkingFolderIsRefused) {
  ASSERT_EQ(::symlink(elsewhere_.path().c_str(), dir_.file("lnk").c_str()), 0);
  ASSERT_EQ(::mkdir(dir_.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere_.path().c_str(), dir_.file("sub/deeper").c_str()), 0);
  for (const char *text : {"srd_24c02(icdev,0,4,\"lnk/escaped.bin\");", "srd_24c02(icdev,0,4,\"sub/deeper/escaped.bin\");",
                           "swr_24c02(icdev,0,1,*);{<lnk/precious>}"}) {
    SCOPED_TRACE(text);
    const auto r = run(std::string("swr_24c02(icdev,0,1,*);{0xAA}\n") + text);
    EXPECT_EQ(r.code, kReplayFileError);
    EXPECT_NE(r.why.find("symbolic link"), std::string::npos) << r.why;
    EXPECT_EQ(card_memory()[0], 0xFF);
  }
  EXPECT_FALSE(std::ifstream(elsewhere_.file("escaped.bin")).good());
  // The user may allow it.
  const auto r = run(std::string("srd_24c02(icdev,0,2,\"") + dir_.file("lnk/escaped.bin") + "\");", true);
  ASSERT_EQ(r.code, 0) << r.why;
  EXPECT_EQ(contents(elsewhere_.file("escaped.bin")), "\xFF\xFF");
  // Real folders inside are fine.
  ASSERT_EQ(run("srd_24c02(icdev,0,2,\"sub/./in.bin\");").code, 0);
  EXPECT_EQ(contents(dir_.file("sub/in.bin")), "\xFF\xFF");
}

// A name that became a FIFO after the check: the write is refused at once
// (a FIFO is never opened for a blocking write).
TEST(NamedFiles, WritingToAFifoReturnsAtOnce) {
  testing_support::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("late").c_str(), 0644), 0);
  for (bool any_path : {false, true}) {
    FileRules rules;
    rules.folder = dir.path();
    rules.any_path = any_path;
    const std::string name = any_path ? dir.file("late") : "late";
    std::string why;
    bool ok = true;
    EXPECT_TRUE(returns_within(kBound, {dir.file("late")},
                               [&] { ok = ktic::calls::write_named(rules, name, false, {1, 2}, why); }));
    EXPECT_FALSE(ok);
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
    // Even with a reader waiting on it.
    const int reader = ::open(dir.file("late").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_LT(ktic::calls::open_named(rules, name, O_WRONLY | O_CREAT, why), 0);
    ::close(reader);
  }
}

// An output file is replaced whole, never cut and rewritten in place: one
// who had the old file open still reads the old bytes, the new file keeps
// the old one's permissions, nothing is left beside it, and appending adds
// to the same file.
TEST(NamedFiles, AReplacedFileIsANewFileRenamedOverTheOld) {
  testing_support::TempDir dir;
  const std::string path = dir.write("out.bin", "old bytes");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const int old = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(old, 0);
  FileRules rules;
  rules.folder = dir.path();
  std::string why;
  ASSERT_TRUE(ktic::calls::write_named(rules, "out.bin", false, {'n', 'e', 'w'}, why)) << why;
  char held[16] = {};
  EXPECT_EQ(::pread(old, held, sizeof held, 0), 9);
  EXPECT_STREQ(held, "old bytes");
  ::close(old);
  ASSERT_TRUE(ktic::calls::write_named(rules, "out.bin", true, {'!'}, why)) << why;
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new!");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

}  // namespace
