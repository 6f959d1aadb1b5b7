// Issue files replayed against the virtual reader: the counting rules, data
// and output files, and where a failing statement stops the run.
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
  // Runs text with file names in it relative to the test's directory.
  ktic::calls::ReplayResult run(std::string text) {
    for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/"))
      text.replace(at, 2, dir_.path() + "/");
    return replay_text(fd_, text);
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
  const Bytes m = card_memory();
  EXPECT_EQ(m[0], 0xAA);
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
