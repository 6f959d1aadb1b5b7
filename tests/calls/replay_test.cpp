// Issue files replayed against the virtual reader: the counting rules, data
// and output files, and where a failing statement stops the run.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "calls/replay.h"
#include "eeprom_sys.h"

using namespace systest;
using ktic::calls::kReplayFileError;
using ktic::calls::replay_file;
using ktic::calls::replay_text;

namespace {

class Replay : public EepromSystem {
 protected:
  std::string file(const std::string &name) const { return dir_.file(name); }
  Bytes read_back(const std::string &name) const {
    std::ifstream f(file(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  // Runs text with the test's directory as the working folder ("@/" in
  // the text: a name inside it).
  ktic::calls::ReplayResult run(std::string text, bool any_path = false) {
    for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/")) text.erase(at, 2);
    ktic::calls::FileRules rules;
    rules.folder = dir_.path();
    rules.any_path = any_path;
    return replay_text(fd_, text, ktic::calls::read_file, rules);
  }
};

TEST_F(Replay, WritesTheDataBlockWhereTheStatementSays) {
  insert("at24c02");
  const auto r = run("swr_24c02(icdev,0x10,0x2,*);\r\n{0x12,0x34};\r\n\r\n");
  ASSERT_EQ(r.code, 0) << r.why;
  EXPECT_EQ(r.statements, 1u);
  const Bytes m = card_memory();
  EXPECT_EQ(m[0x10], 0x12);
  EXPECT_EQ(m[0x11], 0x34);
  EXPECT_EQ(m[0x12], 0xFF);
  EXPECT_EQ(m[0x0F], 0xFF);
}

TEST_F(Replay, CountZeroAndMinusOne) {
  insert("at24c02");
  // 0: as many bytes as the block holds; -1: at most to the end of the card.
  ASSERT_EQ(run("swr_24c02(icdev,0x20,0,*);{(7)*5}").code, 0);
  ASSERT_EQ(run("swr_24c02(icdev,0xFD,-1,*);{1,2,3,4,5}").code, 0);
  const Bytes m = card_memory();
  EXPECT_EQ(Bytes(m.begin() + 0x1F, m.begin() + 0x26), (Bytes{0xFF, 7, 7, 7, 7, 7, 0xFF}));
  EXPECT_EQ(Bytes(m.begin() + 0xFC, m.end()), (Bytes{0xFF, 1, 2, 3}));
  // Without data, a read's count 0 is the rest of the card.
  ASSERT_EQ(run("srd_24c02(icdev,0xF0,0,\"@/tail.bin\")").code, 0);
  EXPECT_EQ(read_back("tail.bin"), Bytes(m.begin() + 0xF0, m.end()));
}

TEST_F(Replay, TooFewDataBytesStopAtThatStatement) {
  insert("at24c02");
  const auto r = run("swr_24c02(icdev,0,1,*);{0xAA}\r\nswr_24c02(icdev,0x10,4,*);{1,2}\r\nswr_24c02(icdev,0x20,1,*);{0xBB}");
  EXPECT_EQ(r.code, kReplayFileError);
  EXPECT_EQ(r.index, 1u);
  // Found before the first call: nothing was written.
  const Bytes m = card_memory();
  EXPECT_EQ(m[0], 0xFF);
  EXPECT_EQ(m[0x10], 0xFF);
  EXPECT_EQ(m[0x20], 0xFF);
}

TEST_F(Replay, AMistakeAnywhereLeavesTheCardUntouched) {
  insert("at24c02");
  for (const char *bad : {"swr_24c02(icdev,0,1,*);{1}\nswr_24c02(icdev,0,1,*);{0x1FF}",
                          "swr_24c02(icdev,0,1,*);{1}\nswr_24c02x(icdev,0,1,*);{1}",
                          "swr_24c02(icdev,0,1,*);{1}\nswr_24c02(icdev,0,1,*);{1",
                          "swr_24c02(icdev,0,1,*);{1}\nswr_24c02(icdev,0,1,*);{<@/none.bin>}"}) {
    SCOPED_TRACE(bad);
    const auto r = run(bad);
    EXPECT_EQ(r.code, kReplayFileError);
    EXPECT_EQ(r.index, 1u);
    EXPECT_FALSE(r.why.empty());
    EXPECT_EQ(card_memory()[0], 0xFF);
  }
}

TEST_F(Replay, ReadsGoToTheirFilesAppendingWhenAsked) {
  insert("at24c02");
  ASSERT_EQ(run("swr_24c02(icdev,0,4,*);{\"ABCD\"}").code, 0);
  const std::string read = "srd_24c02(icdev,0,4,\"@/out.bin/a\");";
  ASSERT_EQ(run(read).code, 0);
  ASSERT_EQ(run(read).code, 0);
  EXPECT_EQ(read_back("out.bin"), (Bytes{'A', 'B', 'C', 'D', 'A', 'B', 'C', 'D'}));
  ASSERT_EQ(run("srd_24c02(icdev,1,2,\"@/out.bin\");").code, 0);
  EXPECT_EQ(read_back("out.bin"), (Bytes{'B', 'C'}));
  // A value is written as text.
  ASSERT_EQ(run("get_status(icdev,\"@/status.txt\")").code, 0);
  EXPECT_EQ(read_back("status.txt"), (Bytes{'1', '\n'}));
  // An output file that cannot be opened stops the statement before the call.
  const auto r = run("srd_24c02(icdev,0,4,\"@/no/such/dir.bin\");");
  EXPECT_EQ(r.code, kReplayFileError);
}

TEST_F(Replay, CallsWithoutDataRunInTheirOwnTurn) {
  // An erase recorded before a write runs, then the write.
  insert("at93c46");
  set_card_memory(Bytes(128, 0x00));
  const auto r = run("eral_93c46(icdev);\r\n\r\nswr_93c46(icdev,0x0,0x2,*);\r\n{0x12,0x34};\r\n\r\n");
  ASSERT_EQ(r.code, 0) << r.why;
  EXPECT_EQ(r.statements, 2u);
  Bytes want(128, 0xFF);
  want[0] = 0x12;
  want[1] = 0x34;
  EXPECT_EQ(card_memory(), want);
}

TEST_F(Replay, WordsAndPagedFlash) {
  insert("at93c46a");
  // Words: the count and the data length count 16-bit words.
  ASSERT_EQ(run("swr_93c46a(icdev,62,-1,*);{1,2,3,4,5,6}").code, 0);
  const Bytes m = card_memory();
  EXPECT_EQ(Bytes(m.end() - 4, m.end()), (Bytes{1, 2, 3, 4}));

  // Flash: a write and a read longer than a piece, starting inside a page.
  insert("at45d041");
  ASSERT_EQ(run("swr_45d041(icdev,1,10,0,*);{(\"0123456789\")*450}").code, 0);
  ASSERT_EQ(run("srd_45d041(icdev,1,10,4500,\"@/flash.bin\")").code, 0);
  Bytes want;
  for (int i = 0; i < 450; ++i)
    for (char c : std::string("0123456789")) want.push_back(uint8_t(c));
  EXPECT_EQ(read_back("flash.bin"), want);
}

TEST_F(Replay, TheLibrarysCodeAndIndexOfAFailingCall) {
  insert("at24c02");
  const auto r = run("swr_24c02(icdev,0,1,*);{1}\nswr_24c02(icdev,0x200,1,*);{2}");
  EXPECT_EQ(r.index, 1u);
  EXPECT_EQ(r.code, KT_ERR_ADDRESS);
  EXPECT_EQ(card_memory()[0], 1);
  // A number the C type cannot hold is refused, not cut to another address.
  EXPECT_EQ(run("swr_24c02(icdev,0x100000000,1,*);{2}").code, kReplayFileError);
  EXPECT_EQ(run("swr_24c02(icdev,0xFFFFFFFF,1,*);{2}").code, KT_ERR_LENGTH);
}

// Everything that can stop a statement before its call is found before the
// first call of the file: the card keeps what it had.
TEST_F(Replay, EveryFileErrorIsFoundBeforeTheFirstCall) {
  insert("at24c02");
  struct Case {
    const char *second;
    const char *why;  // words the reason holds
  } cases[] = {
      {"swr_24c02(icdev,0x10,1,2,3,*);{1}", "numbers after the handle"},
      {"swr_24c02(icdev,0x10,4,*);{1,2}", "the count asks for 4"},
      {"srd_24c02(icdev,0,4,\"no/such/dir.bin\");", "cannot open the output file"},
      {"srd_24c02(icdev,0,4);", "needs an output file"},
      {"get_status(icdev);", "needs an output file"},
      {"ic_exit(icdev);", "not an operation an issue file may run"},
      {"val_set(icdev,5);", "not an operation an issue file may run"},
      {"send_com(icdev,2,*);{1,2}", "not an operation an issue file may run"},
      {"swrsc_102(icdev,1,2,*);{1,2}", "not an operation an issue file may run"},
      {"swr_24c02(icdev,0,1,*);{<../outside.bin>}", "outside the working folder"},
      {"swr_24c02(icdev,0,1,*);{</etc/hostname>}", "outside the working folder"},
      {"srd_24c02(icdev,0,4,\"../../x.bin\");", "outside the working folder"},
      {"srd_24c02(icdev,0,4,\"/tmp/x.bin\");", "outside the working folder"},
      {"swr_24c02(icdev,0,0,*);{((\"AB\")*0x80000)*0x40}", "longer than"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.second);
    const auto r = run(std::string("swr_24c02(icdev,0,1,*);{0xAA}\n") + c.second);
    EXPECT_EQ(r.code, kReplayFileError);
    EXPECT_EQ(r.index, 1u);
    EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
    EXPECT_EQ(card_memory()[0], 0xFF);
  }
  // The reader is still open and answers.
  kt_int state = 0;
  EXPECT_EQ(get_status(fd_, &state), 0);
}

TEST_F(Replay, FileNamesOutsideTheFolderOnlyWhenAllowed) {
  insert("at24c02");
  TempDir elsewhere;
  std::ofstream(elsewhere.file("in.bin"), std::ios::binary) << "XY";
  const std::string text = "swr_24c02(icdev,0,2,*);{<" + elsewhere.file("in.bin") + ">}\nsrd_24c02(icdev,0,2,\"" +
                           elsewhere.file("out.bin") + "\");";
  EXPECT_EQ(run(text).code, kReplayFileError);
  const auto r = run(text, true);
  ASSERT_EQ(r.code, 0) << r.why;
  std::ifstream f(elsewhere.file("out.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "XY");
}

TEST_F(Replay, AStatementIncludesWhatAnEarlierOneRead) {
  insert("at24c02");
  ASSERT_EQ(run("swr_24c02(icdev,0,4,*);{\"CARD\"}").code, 0);
  const auto r = run("srd_24c02(icdev,0,4,\"@/first.bin\");\nswr_24c02(icdev,0x10,0,*);{<@/first.bin>, 0x21}");
  ASSERT_EQ(r.code, 0) << r.why;
  const Bytes m = card_memory();
  EXPECT_EQ(Bytes(m.begin() + 0x10, m.begin() + 0x15), (Bytes{'C', 'A', 'R', 'D', '!'}));
}

TEST_F(Replay, AFailedReadKeepsWhatItsFileHeld) {
  insert("at24c02");
  std::ofstream(file("keep.log"), std::ios::binary) << "old";
  const auto r = run("srd_24c02(icdev,0x200,4,\"@/keep.log\");");
  EXPECT_EQ(r.code, KT_ERR_ADDRESS);
  EXPECT_EQ(read_back("keep.log"), (Bytes{'o', 'l', 'd'}));
}

TEST_F(Replay, FlashPlacesOutsideAPageGetTheLibrarysAnswer) {
  insert("at45d041");
  const Bytes before = card_state()["memory"];
  for (const char *bad : {"swr_45d041(icdev,1,300,1,*);{1}", "swr_45d041(icdev,0,-1,1,*);{1}",
                          "swr_45d041(icdev,2048,0,1,*);{1}", "srd_45d041(icdev,1,264,1,\"@/f.bin\")"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run(bad).code, KT_ERR_ADDRESS);
  }
  EXPECT_EQ(card_state()["memory"], before);
}

TEST_F(Replay, IncludesReadRegularFilesOnly) {
  insert("at24c02");
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  ::mkdir(file("folder").c_str(), 0700);
  for (const char *bad : {"swr_24c02(icdev,0,1,*);{<@/fifo>}", "swr_24c02(icdev,0,1,*);{<@/folder>}"}) {
    SCOPED_TRACE(bad);
    const auto r = run(bad);  // returns at once: a FIFO is never opened for a blocking read
    EXPECT_EQ(r.code, kReplayFileError);
    EXPECT_NE(r.why.find("cannot read the included file"), std::string::npos) << r.why;
  }
  EXPECT_EQ(replay_file(fd_, file("fifo")).code, kReplayFileError);
}

TEST_F(Replay, TheIssueFile) {
  insert("at24c02");
  EXPECT_EQ(replay_file(fd_, file("missing.dst")).code, kReplayFileError);
  std::ofstream(file("card.dst"), std::ios::binary) << "swr_24c02(icdev,0x0,0x1,*);\r\n{0x5a};\r\n\r\n";
  const auto r = replay_file(fd_, file("card.dst"));
  ASSERT_EQ(r.code, 0) << r.why;
  EXPECT_EQ(card_memory()[0], 0x5A);
}

}  // namespace

namespace {

// What a recording writes, a replay runs: the statements composed for an
// SLE4442 session (code, a run of bytes, the protected area) issue a fresh
// card the same way.
TEST_F(Replay, ARecordingReplaysOnAFreshCard) {
  insert("sle4442");
  ktic::calls::Recording rec;
  const Bytes code = {0xFF, 0xFF, 0xFF};
  const Bytes run = {'C', 'A', 'R', 'D'};
  const Bytes tail(224, 0x5A);
  ASSERT_TRUE(rec.append("csc_4442", {3}, code.data(), code.size()));
  ASSERT_TRUE(rec.append("swr_4442", {0x20, 224}, tail.data(), tail.size()));
  ASSERT_TRUE(rec.append("swr_4442", {0x40, 4}, run.data(), run.size()));
  const auto r = replay_text(fd_, rec.text());
  ASSERT_EQ(r.code, 0) << r.why << " at " << r.index;
  EXPECT_EQ(r.statements, 3u);
  Bytes back(256);
  ASSERT_EQ(srd_4442(fd_, 0, 256, back.data()), 0);
  Bytes want = tail;
  std::copy(run.begin(), run.end(), want.begin() + 0x20);  // 0x40 on the card
  EXPECT_EQ(Bytes(back.begin() + 0x20, back.end()), want);
}

}  // namespace
