// The files every program reads and writes: the regular file it expects or
// a refusal at once, never more than the bound, and replacements that leave
// the old contents or the new ones and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "support/hostile_paths.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ktic::base::Links;
using ktic::base::Problem;
using ktic::base::Refusal;
using testing_support::Hostile;
using testing_support::TempDir;

// Passed to returns_within as the time each read has to come back, so a read that blocks on a FIFO
// fails the test instead of hanging it.
constexpr auto kBound = std::chrono::seconds(10);

// The file names in dir, compared before and after a call to show that it left nothing beside the
// file.
std::set<std::string> names_in(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Reads a file back with links followed and a 1 MiB bound; a failed read fails the test and shows
// the refusal's text.
std::string contents(const std::string &path) {
  std::string s;
  Refusal r;
  EXPECT_TRUE(ktic::base::read_file(path, 1 << 20, Links::Follow, s, r)) << r.text();
  return s;
}

TEST(Files, ANameThatIsNoRegularFileIsRefusedAtOnceAndSaysWhatItIs) {
  // Each case pairs a kind of name with a link rule and the expected problem. A link read with
  // Links::Follow reaches "real" and succeeds, while a FIFO is refused under either rule.
  struct Case {
    Hostile kind;
    Links links;
    Problem problem;
  } cases[] = {
      {Hostile::Link, Links::Refuse, Problem::Link},      {Hostile::Link, Links::Follow, Problem::None},
      {Hostile::Fifo, Links::Refuse, Problem::Fifo},      {Hostile::Fifo, Links::Follow, Problem::Fifo},
      {Hostile::Directory, Links::Follow, Problem::Folder},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(testing_support::hostile_name(c.kind)) + (c.links == Links::Follow ? " followed" : ""));
    TempDir dir;
    dir.write("real", "abc");
    const std::string path = dir.file("name");
    // The hostile object is made at "name", with "real" as the target for the kind that needs one.
    ASSERT_TRUE(testing_support::make_hostile(c.kind, path, dir.file("real")));
    std::string text;
    Refusal r;
    bool read = false;
    ASSERT_TRUE(testing_support::returns_within(kBound, {path},
                                                [&] { read = ktic::base::read_file(path, 100, c.links, text, r); }));
    EXPECT_EQ(read, c.problem == Problem::None);
    EXPECT_EQ(r.problem, c.problem) << r.text();
    // On refusal text stays empty; only the followed link yields the target's bytes.
    EXPECT_EQ(text, read ? "abc" : "");
    // not_regular holds exactly for the refused cases here.
    EXPECT_EQ(r.not_regular(), c.problem != Problem::None);
  }
  // A device is refused before it is opened; nothing at all is Missing.
  Refusal r;
  std::string text;
  EXPECT_FALSE(ktic::base::read_file("/dev/zero", 100, Links::Follow, text, r));
  EXPECT_EQ(r.problem, Problem::Device);
  TempDir dir;
  // An absent name under Links::Refuse is Missing, not a link problem.
  EXPECT_FALSE(ktic::base::read_file(dir.file("none"), 100, Links::Refuse, text, r));
  EXPECT_EQ(r.problem, Problem::Missing);
}

TEST(Files, AReadTakesNoMoreThanItsBound) {
  TempDir dir;
  const std::string path = dir.write("f", "0123456789");
  std::vector<uint8_t> bytes;
  Refusal r;
  // A file of exactly the bound is read. One bound below it gives TooLarge and leaves the vector
  // empty, so its earlier ten bytes are not kept and no partial read stays behind.
  EXPECT_TRUE(ktic::base::read_file(path, 10, Links::Refuse, bytes, r));
  EXPECT_EQ(bytes.size(), 10u);
  EXPECT_FALSE(ktic::base::read_file(path, 9, Links::Refuse, bytes, r));
  EXPECT_EQ(r.problem, Problem::TooLarge);
  EXPECT_TRUE(bytes.empty());
  // A prefix, from the start whatever was read before on the descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string head;
  // read_from_start reads from offset zero whatever the descriptor's position. The second call
  // returns the whole file although the first one already read four bytes, and a bound past the
  // end simply stops at the end.
  ASSERT_TRUE(ktic::base::read_from_start(fd, 4, head));
  EXPECT_EQ(head, "0123");
  ASSERT_TRUE(ktic::base::read_from_start(fd, 100, head));
  EXPECT_EQ(head, "0123456789");
  ::close(fd);
}

TEST(Files, AReplacementLeavesTheNewFileAloneUnderTheNameWithTheOldPermissions) {
  TempDir dir;
  const std::string path = dir.write("settings", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Someone's own file with the name a careless program would write first.
  dir.write("settings.tmp", "someone's");
  const auto before = names_in(dir.path());
  const ktic::base::Replaced r = ktic::base::replace_file(path, "new contents");
  ASSERT_TRUE(r) << ktic::base::replace_problem(r);
  EXPECT_TRUE(r.in_place);
  EXPECT_EQ(contents(path), "new contents");
  EXPECT_EQ(contents(dir.file("settings.tmp")), "someone's");
  EXPECT_EQ(names_in(dir.path()), before);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The old file's mode bits, 0600, carry over to the new one.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A new name is made too.
  ASSERT_TRUE(ktic::base::replace_file(dir.file("fresh"), "x"));
  EXPECT_EQ(contents(dir.file("fresh")), "x");
}

TEST(Files, AReplacementRefusesWhatIsNoRegularFileUnlessALinkIsFollowed) {
  // For each kind of non-regular name, the replacement fails without touching it. lstat's inode
  // stays the same, the target keeps "kept", and the folder holds only target and name.
  for (Hostile h : {Hostile::Link, Hostile::Fifo, Hostile::Directory}) {
    SCOPED_TRACE(testing_support::hostile_name(h));
    TempDir dir;
    const std::string target = dir.write("target", "kept");
    const std::string path = dir.file("name");
    ASSERT_TRUE(testing_support::make_hostile(h, path, target));
    struct stat before;
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const ktic::base::Replaced r = ktic::base::replace_file(path, "new");
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.in_place);
    EXPECT_TRUE(r.refused.not_regular());
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(contents(target), "kept");
    EXPECT_EQ(names_in(dir.path()).size(), 2u);  // nothing left beside
  }
  // Followed, the file the link leads to is replaced and the link stays.
  TempDir dir;
  const std::string target = dir.write("target", "old");
  ASSERT_EQ(::symlink(target.c_str(), dir.file("link").c_str()), 0);
  ktic::base::ReplaceOptions follow;
  follow.links = Links::Follow;
  // With Links::Follow the target's contents are replaced, while the name stays a symlink.
  ASSERT_TRUE(ktic::base::replace_file(dir.file("link"), "new", follow));
  EXPECT_TRUE(fs::is_symlink(dir.file("link")));
  EXPECT_EQ(contents(target), "new");
}

TEST(Files, AKeptLockPassesWithTheNameToTheNewFile) {
  TempDir dir;
  const std::string path = dir.write("locked", "old");
  int locked = -1;
  ktic::base::ReplaceOptions o;
  // keep_locked receives a descriptor of the new file, with the same inode as the name now has.
  o.keep_locked = &locked;
  ASSERT_TRUE(ktic::base::replace_file(path, "new", o));
  ASSERT_GE(locked, 0);
  struct stat held, named;
  ASSERT_EQ(::fstat(locked, &held), 0);
  ASSERT_EQ(::stat(path.c_str(), &named), 0);
  EXPECT_EQ(held.st_ino, named.st_ino);
  const int other = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  // The kept descriptor holds an exclusive flock, so a non-blocking LOCK_EX from another
  // descriptor fails.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  ::close(locked);
}

TEST(Files, AWholeFileIsLinkedIntoPlaceOnlyWhereNothingIsYet) {
  TempDir dir;
  std::string made, again;
  // Two calls for the same name give two distinct open files in the name's folder.
  const int fd = ktic::base::create_beside(dir.file("journal"), made);
  ASSERT_GE(fd, 0);
  const int fd2 = ktic::base::create_beside(dir.file("journal"), again);
  ASSERT_GE(fd2, 0);
  EXPECT_NE(made, again);
  EXPECT_EQ(ktic::base::folder_of(made), dir.path());
  ASSERT_TRUE(ktic::base::write_all(fd, "whole", 5));
  ::close(fd);
  ::close(fd2);
  bool in_place = false;
  // The first link finds the name free: it returns 0 and sets in_place.
  EXPECT_EQ(ktic::base::link_into_place(made, dir.file("journal"), &in_place), 0);
  EXPECT_TRUE(in_place);
  EXPECT_EQ(contents(dir.file("journal")), "whole");
  // A second one finds the name taken: the first stays, the second goes.
  EXPECT_EQ(ktic::base::link_into_place(again, dir.file("journal"), &in_place), EEXIST);
  EXPECT_FALSE(in_place);
  EXPECT_EQ(contents(dir.file("journal")), "whole");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"journal"});
}

}  // namespace
