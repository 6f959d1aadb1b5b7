// The outcomes a station keeps on its own disk while the database is away:
// kept in order and read back whole, owner-only, refused when they are not
// this station's or this batch's, and never taken for an empty store when
// the file is damaged or a kill stopped a write.
#include "issuing/outcome_spool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace {

using namespace ktic::issuing;

KeptOutcome step(long long attempt, KeptOutcome::Step s, Outcome o, const std::string &note = "") {
  KeptOutcome k;
  k.step = s;
  k.attempt = attempt;
  k.outcome = o;
  k.statement = s == KeptOutcome::Step::kSettle ? 2 : -1;
  k.code = -144;
  k.note = note;
  k.at = "2026-12-13T15:04:05.123Z";
  return k;
}

class Spool : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("st1.spool"); }
  testing_support::TempDir dir_;
};

TEST_F(Spool, KeepsStepsInOrderOwnerOnly) {
  {
    OutcomeSpool s(path(), "st1", "batch");
    ASSERT_EQ(s.load(), "");
    EXPECT_FALSE(std::filesystem::exists(path())) << "made before anything was kept";
    ASSERT_EQ(s.keep(step(7, KeptOutcome::Step::kSettle, Outcome::kWritten)), "");
    ASSERT_EQ(s.keep(step(7, KeptOutcome::Step::kSettle, Outcome::kFailed, "张三 'quoted'")), "");
    ASSERT_EQ(s.keep(step(8, KeptOutcome::Step::kDecide, Outcome::kSpoiled)), "");
    ASSERT_EQ(s.keep(step(8, KeptOutcome::Step::kClose, Outcome::kClaimed)), "");
    ASSERT_EQ(s.keep(step(9, KeptOutcome::Step::kRelease, Outcome::kClaimed)), "");
  }
  struct stat st;
  ASSERT_EQ(::lstat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto &f : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(f.path().string().find(".spool."), std::string::npos) << "a temporary file was left: " << f.path();

  OutcomeSpool again(path(), "st1", "batch");
  ASSERT_EQ(again.load(), "");
  ASSERT_EQ(again.kept().size(), 5u);
  const KeptOutcome &k = again.kept()[1];
  EXPECT_EQ(k.attempt, 7);
  EXPECT_EQ(k.step, KeptOutcome::Step::kSettle);
  EXPECT_EQ(k.outcome, Outcome::kFailed);
  EXPECT_EQ(k.statement, 2);
  EXPECT_EQ(k.code, -144);
  EXPECT_EQ(k.note, "张三 'quoted'");
  EXPECT_EQ(k.at, "2026-12-13T15:04:05.123Z");
  EXPECT_EQ(again.kept()[2].step, KeptOutcome::Step::kDecide);
  EXPECT_EQ(again.kept()[4].step, KeptOutcome::Step::kRelease);

  ASSERT_EQ(again.clear(), "");
  OutcomeSpool emptied(path(), "st1", "batch");
  ASSERT_EQ(emptied.load(), "");
  EXPECT_TRUE(emptied.kept().empty());
}

// What cannot be this station's store is refused before anything is
// claimed, saying why; nothing in it is dropped or overwritten.
TEST_F(Spool, RefusesWhatIsNotItsOwn) {
  {
    OutcomeSpool s(path(), "st1", "batch");
    ASSERT_EQ(s.keep(step(1, KeptOutcome::Step::kSettle, Outcome::kIssued)), "");
  }
  std::filesystem::create_symlink(path(), dir_.file("link.spool"));
  ASSERT_EQ(::mkfifo(dir_.file("fifo.spool").c_str(), 0600), 0);
  std::ofstream(dir_.file("junk.spool")) << "not a store of kept outcomes, but long enough to look like a file";
  struct Case {
    std::string path, station, batch, says;
  } cases[] = {
      {path(), "st2", "batch", "belong to station st1, not st2"},
      {path(), "st1", "other", "belong to another batch"},
      {dir_.file("link.spool"), "st1", "batch", "not a regular file"},
      {dir_.file("fifo.spool"), "st1", "batch", "not a regular file"},
      {dir_.file("junk.spool"), "st1", "batch", "cannot be read"},
      {dir_.file("no/such/folder/st1.spool"), "st1", "batch", "cannot keep outcomes in"},
  };
  for (const Case &c : cases) {
    OutcomeSpool s(c.path, c.station, c.batch);
    const std::string why = s.load();
    EXPECT_NE(why.find(c.says), std::string::npos) << c.path << ": " << why;
    EXPECT_NE(s.keep(step(2, KeptOutcome::Step::kSettle, Outcome::kIssued)), "") << c.path;
  }
  OutcomeSpool mine(path(), "st1", "batch");
  ASSERT_EQ(mine.load(), "");
  EXPECT_EQ(mine.kept().size(), 1u);
}

// A station killed while keeping outcomes: every outcome it was told was
// kept is read back whole; a store cut short is refused, not read as empty.
TEST_F(Spool, AKillLosesNothingKeptAndACutFileIsRefused) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    OutcomeSpool s(path(), "st1", "batch");
    for (long long i = 1;; ++i) {
      if (!s.keep(step(i, KeptOutcome::Step::kSettle, Outcome::kIssued, std::string(200, 'x'))).empty()) ::_exit(1);
      if (::write(ready[1], "k", 1) != 1) ::_exit(1);
    }
  }
  ::close(ready[1]);
  char b;
  size_t told = 0;
  while (told < 40 && ::read(ready[0], &b, 1) == 1) ++told;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ASSERT_EQ(told, 40u);

  OutcomeSpool after(path(), "st1", "batch");
  ASSERT_EQ(after.load(), "");
  ASSERT_GE(after.kept().size(), told);
  for (size_t i = 0; i < after.kept().size(); ++i) {
    EXPECT_EQ(after.kept()[i].attempt, (long long)(i + 1));
    EXPECT_EQ(after.kept()[i].note, std::string(200, 'x'));
  }

  // The store's main file cut in half (its log folded in first).
  const std::string cut = dir_.file("cut.spool");
  {
    OutcomeSpool s(cut, "st1", "batch");
    for (int i = 0; i < 50; ++i) ASSERT_EQ(s.keep(step(i, KeptOutcome::Step::kSettle, Outcome::kIssued, std::string(200, 'y'))), "");
  }
  const auto size = std::filesystem::file_size(cut);
  std::filesystem::resize_file(cut, size / 2);
  OutcomeSpool damaged(cut, "st1", "batch");
  const std::string why = damaged.load();
  EXPECT_NE(why.find("cannot be read"), std::string::npos) << "a cut store read as " << damaged.kept().size()
                                                            << " outcome(s): " << why;
}

// The default place of a station's kept outcomes follows the XDG rule:
// $XDG_STATE_HOME, else ~/.local/state (made, owner-only, when missing).
TEST(SpoolPlace, TheDefaultFollowsTheXdgRule) {
  testing_support::TempDir home;
  const char *old_state = std::getenv("XDG_STATE_HOME");
  const std::string kept_state = old_state ? old_state : "";
  const std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(default_spool_path("north/1"), home.path() + "/.local/state/ktic-north_1.spool");
  struct stat st;
  ASSERT_EQ(::stat((home.path() + "/.local/state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::setenv("XDG_STATE_HOME", home.file("state").c_str(), 1);
  EXPECT_EQ(default_spool_path("north"), home.file("state") + "/ktic-north.spool");
  if (old_state) ::setenv("XDG_STATE_HOME", kept_state.c_str(), 1);
  else ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", kept_home.c_str(), 1);
}

}  // namespace
