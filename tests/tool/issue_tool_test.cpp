// The tool's issuing commands against the virtual reader: an issue file run
// once, a failing statement's exit status, and cards issued one after the
// other with ejection and counting.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reader.h"
#include "server.h"
#include "reader_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

class IssueTool : public tooltest::ToolWithReader {
 protected:
  void SetUp() override {
    start("at24c02");
    std::ofstream(dir_.file("card.dst"), std::ios::binary)
        << "swr_24c02(icdev,0x10,0x2,*);\r\n{0x12,0x34};\r\n\r\nsrd_24c02(icdev,0x10,2,\"" << dir_.file("log.bin")
        << "/a\");\r\n";
  }
  // The issue file names its log by its full path: outside the tool's
  // working folder, so the tool is told to allow it.
  tooltest::ToolRun ktic(std::vector<std::string> words) {
    words.insert(words.begin(), "--any-path");
    return ToolWithReader::ktic(words);
  }
  Bytes card() {
    return sim_->with_reader([](ktic::sim::Reader &r) { return r.card() ? r.card()->save()["memory"] : Bytes{}; });
  }
};

TEST_F(IssueTool, FilesOutsideTheWorkingFolderNeedAnyPath) {
  const auto r = tooltest::run_tool(dir_.path(), dir_.file("reader"), {"replay", dir_.file("card.dst")});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("outside the working folder"), std::string::npos) << r.err;
  EXPECT_EQ(card()[0x10], 0xFF);  // checked before the first call
}

TEST_F(IssueTool, ReplayRunsTheFileOnce) {
  const auto r = ktic({"replay", dir_.file("card.dst")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  const Bytes m = card();
  EXPECT_EQ(m[0x10], 0x12);
  EXPECT_EQ(m[0x11], 0x34);
  EXPECT_EQ(tooltest::slurp(dir_.file("log.bin")), "\x12\x34");
}

TEST_F(IssueTool, AFailingStatementNamesItselfInTheExitStatus) {
  std::ofstream(dir_.file("bad.dst")) << "swr_24c02(icdev,0,1,*);{1}\nswr_24c02(icdev,0,4,*);{1,2}\n";
  auto r = ktic({"replay", dir_.file("bad.dst")});
  EXPECT_EQ(r.exit, 4);  // the file is wrong
  EXPECT_NE(r.err.find("statement 1"), std::string::npos) << r.err;
  std::ofstream(dir_.file("addr.dst")) << "swr_24c02(icdev,0x300,1,*);{1}\n";
  r = ktic({"--json", "replay", dir_.file("addr.dst")});
  EXPECT_EQ(r.exit, 1);  // the library refused the address
  EXPECT_NE(r.out.find("\"statement\":0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"result\":-144"), std::string::npos) << r.out;
  EXPECT_EQ(ktic({"replay", dir_.file("none.dst")}).exit, 4);
}

// A file's mistakes are told before the first card is waited for, and a
// file for two types of card is one of them: the slot holds one card.
TEST_F(IssueTool, TheFileIsCheckedBeforeTheFirstCard) {
  ASSERT_TRUE(sim_->remove_card());
  std::ofstream(dir_.file("two.dst")) << "swr_24c02(icdev,0x10,0x2,*);\n{0x12,0x34};\nswr_24c64(icdev,0,0,*);{\"ISSUER\"}\n";
  std::ofstream(dir_.file("typo.dst")) << "swr_24c02(icdev,0,1,*);{1}\nswr_24c99(icdev,0,1,*);{1}\n";
  const std::string two_types =
      "ktic: statement 1: it is for the AT24C64, statement 0 for the AT24C02: an issue file is for one type of card (254)\n";
  struct Row {
    std::string file, err;
  } rows[] = {{"two.dst", two_types}, {"typo.dst", "ktic: statement 1: unknown operation swr_24c99 (254)\n"}};
  for (const Row &row : rows) {
    const auto began = std::chrono::steady_clock::now();
    const auto r = ktic({"issue", dir_.file(row.file), "1", "30"});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));  // not the 30 s wait
    EXPECT_EQ(r.exit, 4);
    EXPECT_EQ(r.err, row.err);
  }
  // replay: the card in the slot stays untouched.
  ASSERT_TRUE(sim_->insert_card("at24c02"));
  auto r = ktic({"replay", dir_.file("two.dst")});
  EXPECT_EQ(r.exit, 4);
  EXPECT_EQ(r.err, two_types);
  EXPECT_EQ(card()[0x10], 0xFF);
  // A microprocessor card's statements are another card's too; the
  // reader's own operations go with any card.
  std::ofstream(dir_.file("cpu.dst")) << "cpu_reset(icdev);\nswr_24c02(icdev,0,1,*);{1}\n";
  r = ktic({"replay", dir_.file("cpu.dst")});
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("statement 1: it is for the AT24C02, statement 0 for the CPU"), std::string::npos) << r.err;
  std::ofstream(dir_.file("reader.dst")) << "dv_beep(icdev,1);\nswr_24c02(icdev,0x10,1,*);{0x5A}\nswr_eeprom(icdev,0,1,*);{1}\n";
  r = ktic({"replay", dir_.file("reader.dst")});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(card()[0x10], 0x5A);
}

TEST_F(IssueTool, CardsIssuedOneAfterTheOther) {
  // A second card goes in a while after the first was ejected.
  std::thread feeder([&] {
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (card().empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sim_->insert_card("at24c02");
  });
  const auto r = ktic({"issue", dir_.file("card.dst"), "2", "10"});
  feeder.join();
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "issued 1\nissued 2\n");
  EXPECT_EQ(tooltest::slurp(dir_.file("log.bin")), "\x12\x34\x12\x34");
  // No third card: the wait ends with the count so far.
  const auto t = ktic({"issue", dir_.file("card.dst"), "1", "1"});
  EXPECT_EQ(t.exit, 3);
  EXPECT_NE(t.err.find("0 issued"), std::string::npos) << t.err;
}

}  // namespace

namespace {

// Ctrl-C while issue waits for the next card: the loop stops at once, the
// card already issued stays counted, and the status says it was stopped.
TEST_F(IssueTool, CtrlCStopsTheRunWhileItWaitsForACard) {
  const std::string out = dir_.file("out"), err = dir_.file("err");
  std::vector<std::string> argv{KTIC_TOOL, "--any-path", "--device", dir_.file("reader"), "issue",
                                dir_.file("card.dst"), "5", "60"};
  std::vector<char *> a;
  for (auto &s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, KTIC_TOOL, &fa, nullptr, a.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  // The first card is issued and ejected; then the tool waits for the next.
  bool waiting = false;
  for (int i = 0; i < 100 && !waiting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    waiting = tooltest::slurp(out) == "issued 1\n" && tooltest::slurp(err).find("insert a card") != std::string::npos;
  }
  EXPECT_TRUE(waiting) << tooltest::slurp(err);
  kill(pid, SIGINT);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 130);
  EXPECT_NE(tooltest::slurp(err).find("ktic: stopped; 1 issued"), std::string::npos) << tooltest::slurp(err);
}

}  // namespace

namespace {

// Several readers issue at once, each from its own feeder: every card of
// every reader is issued and counted on its own, and one summary adds them.
TEST(IssueOnSeveralReaders, EachReaderIssuesItsCards) {
  testing_support::TempDir dir;
  std::vector<std::unique_ptr<ktic::sim::VirtualReader>> sims;
  std::vector<std::string> argv{"--any-path"};
  for (int i = 0; i < 4; ++i) {
    ktic::sim::Options o;
    o.link = dir.file("reader" + std::to_string(i));
    o.card = "at24c02";
    o.feeder_ms = 50;
    sims.push_back(std::make_unique<ktic::sim::VirtualReader>(o));
    std::string err;
    ASSERT_TRUE(sims.back()->start(&err)) << err;
    argv.insert(argv.end(), {"--device", o.link});
  }
  std::ofstream(dir.file("card.dst"), std::ios::binary) << "swr_24c02(icdev,0x10,0x2,*);\r\n{0x12,0x34};\r\n";
  argv.insert(argv.end(), {"issue", dir.file("card.dst"), "3", "10"});
  const tooltest::ToolRun r = tooltest::run_tool(dir.path(), "", argv);
  ASSERT_EQ(r.exit, 0) << r.err;
  for (int i = 0; i < 4; ++i) {
    const std::string who = dir.file("reader" + std::to_string(i)) + ": issued ";
    for (int n = 1; n <= 3; ++n) EXPECT_NE(r.out.find(who + std::to_string(n) + "\n"), std::string::npos) << r.out;
    // The last card went out; the feeder puts a fresh one in.
    bool fed = false;
    for (int k = 0; k < 100 && !fed; ++k) {
      fed = sims[size_t(i)]->card_kind() == "at24c02";
      if (!fed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(fed);
  }
  EXPECT_NE(r.err.find("ktic: 12 issued on 4 readers"), std::string::npos) << r.err;
}

// --device more than once is for issue only.
TEST(IssueOnSeveralReaders, OtherCommandsTakeOneReader) {
  testing_support::TempDir dir;
  const tooltest::ToolRun r = tooltest::run_tool(dir.path(), "", {"--device", "a", "--device", "b", "status"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.err.find("except for issue"), std::string::npos) << r.err;
}

}  // namespace
