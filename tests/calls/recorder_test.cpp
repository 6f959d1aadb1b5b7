// The recorder: which successful calls become which statements, the bound
// on a recording (a statement that does not fit is refused whole and said
// so), and recording from several threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "calls/recorder.h"

using namespace ktic::calls;

namespace {

using Bytes = std::vector<uint8_t>;

// The values a call of the row was made with: the numbers and the data laid
// out as its argument kinds take them.
std::vector<Value> values(const Call &c, std::vector<long long> numbers, Bytes data = {}) {
  std::vector<Value> v;
  size_t k = 0;
  for (const char *kind = c.kinds; *kind; ++kind) {
    Value x;
    if (*kind == 'h') x.num = 3;
    if (*kind == 'n') x.num = numbers.at(k++);
    if (*kind == 'x') x.bytes = data;
    v.push_back(x);
  }
  return v;
}

Recorder::Note record(Recorder &r, const char *op, std::vector<long long> numbers, Bytes data = {}) {
  const Call *c = find(op);
  EXPECT_NE(c, nullptr) << op;
  return r.record(*c, values(*c, std::move(numbers), std::move(data)));
}

struct Case {
  const char *op;
  std::vector<long long> numbers;
  Bytes data;
  const char *text;  // the statement, without its empty line
};

TEST(Recorder, EachCardChangeAsTheStatementThatDoesItAgain) {
  const Case cases[] = {
      // Words, and only the bytes the call took (two a word).
      {"swr_93c46a", {3, 2}, {1, 2, 3, 4, 5, 6}, "swr_93c46a(icdev,0x3,0x2,*);\r\n{0x01,0x02,0x03,0x04};"},
      // Page and offset as the call took them.
      {"swr_45d041", {7, 260, 2}, {0xAA, 0xBB}, "swr_45d041(icdev,0x7,0x104,0x2,*);\r\n{0xaa,0xbb};"},
      // Zone and offset.
      {"swr_1604", {2, 1, 2}, {0xA1, 0xB2}, "swr_1604(icdev,0x2,0x1,0x2,*);\r\n{0xa1,0xb2};"},
      {"ser_102", {1, 4, 8}, {}, "ser_102(icdev,0x1,0x4,0x8);"},
      {"csc_1604", {2, 2}, {0x12, 0x34}, "csc_1604(icdev,0x2,0x2,*);\r\n{0x12,0x34};"},
      // The spelling recordings of this code change have always had.
      {"wsc_1604b", {1, 2}, {0x12, 0x34}, "wsc_1604B(icdev,0x1,0x2,*);\r\n{0x12,0x34};"},
      {"eral_93c46", {}, {}, "eral_93c46(icdev);"},
      {"fakefus_4404", {1}, {}, "fakefus_4404(icdev,0x1);"},
      {"psnl_102", {}, {}, "psnl_102(icdev);"},
      {"cpu_reset", {}, {}, "cpu_reset(icdev);"},
      {"cpu_protocol", {5}, {0, 0, 1, 0x84, 0x85}, "cpu_protocol(icdev,0x5,*);\r\n{0x00,0x00,0x01,0x84,0x85};"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.op);
    Recorder r;
    const Recorder::Note n = record(r, c.op, c.numbers, c.data);
    EXPECT_EQ(n.outcome, Recorder::Outcome::kRecorded) << n.line;
    EXPECT_EQ(r.text(), std::string(c.text) + "\r\n\r\n");
  }
}

// An APDU is written down as the APDU, expecting the status word its answer
// ended with; the library's blocks are its own on every run.
TEST(Recorder, AnApduExpectsTheStatusWordItGot) {
  Recorder r;
  const Call *c = find("cpu_transmit");
  ASSERT_NE(c, nullptr);
  std::vector<Value> v = values(*c, {4, 64}, {0x00, 0x84, 0x00, 0x00, 0x08});
  v[3].bytes = {0x11, 0x22, 0x63, 0xC2, 0x99};  // the reply buffer: four bytes long
  v[5].out32 = 4;
  v[5].out16 = 4;
  EXPECT_EQ(r.record(*c, v).outcome, Recorder::Outcome::kRecorded);
  EXPECT_EQ(r.record(RecordedCall{"sam_transmit", {}, {0x80, 0xCA, 0x00, 0x00}, "6A82"}).outcome,
            Recorder::Outcome::kRecorded);
  EXPECT_EQ(r.record(RecordedCall{"sam_reset", {}, {}, ""}).outcome, Recorder::Outcome::kRecorded);
  EXPECT_EQ(r.text(),
            "cpu_transmit(icdev,sw=63C2,*);\r\n{0x00,0x84,0x00,0x00};\r\n\r\n"
            "sam_transmit(icdev,sw=6A82,*);\r\n{0x80,0xca,0x00,0x00};\r\n\r\n"
            "sam_reset(icdev);\r\n\r\n");
}

TEST(Recorder, ReadsPassQuietlyAndChangesNoReplayRunsAreSaid) {
  Recorder r;
  for (const char *op : {"srd_24c02", "rsct_4442", "swr_eeprom", "auto_pull", "val_set"}) {
    SCOPED_TRACE(op);
    const Call *c = find(op);
    ASSERT_NE(c, nullptr);
    const Recorder::Note n = r.record(*c, values(*c, {1, 1, 1, 1}, Bytes(4)));
    EXPECT_EQ(n.outcome, Recorder::Outcome::kNotRecorded);
    EXPECT_EQ(n.line, "");
  }
  EXPECT_EQ(r.missed(), 0u);
  // Card changes an issue file may not run: not written down, and said.
  for (const char *op : {"wral_93c46", "swrSC_102"}) {
    const Call *c = find(op);
    const Recorder::Note n = r.record(*c, values(*c, {1, 1, 1}, Bytes(1)));
    EXPECT_EQ(n.outcome, Recorder::Outcome::kCannotReplay);
    EXPECT_NE(n.line.find(op), std::string::npos) << n.line;
  }
  EXPECT_EQ(r.missed(), 2u);
  EXPECT_EQ(r.text(), "");
}

TEST(Recorder, AStatementThatDoesNotFitIsRefusedWholeAndSaid) {
  // "eral_93c46(icdev);" and its line ends: 22 bytes a statement.
  Recorder r(50);
  EXPECT_EQ(record(r, "eral_93c46", {}).outcome, Recorder::Outcome::kRecorded);
  EXPECT_EQ(record(r, "eral_93c46", {}).outcome, Recorder::Outcome::kRecorded);
  const Recorder::Note full = record(r, "eral_93c46", {});
  EXPECT_EQ(full.outcome, Recorder::Outcome::kFull);
  EXPECT_EQ(full.line, "eral_93c46 was not recorded: its statement of 22 bytes does not fit the recording (44 of 50 bytes used)");
  EXPECT_EQ(r.text().size(), 44u);
  EXPECT_EQ(r.statements(), 2u);
  EXPECT_EQ(r.missed(), 1u);
  // The default bound is the recording buffer's.
  Recorder big;
  const Recorder::Note n = record(big, "swr_45d041", {0, 0, 540672}, Bytes(540672, 0x5A));
  EXPECT_EQ(n.outcome, Recorder::Outcome::kFull) << n.line;
  EXPECT_NE(n.line.find("of 800000 bytes used"), std::string::npos) << n.line;
  EXPECT_EQ(big.text(), "");
}

TEST(Recorder, ThreadsRecordWholeStatements) {
  Recorder r;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&r, t] {
      for (int i = 0; i < 500; ++i) record(r, "swr_24c02", {t, 3}, {uint8_t(t), uint8_t(i), uint8_t(i >> 8)});
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(r.statements(), 2000u);
  std::vector<StatementText> parts;
  size_t bad = 0;
  std::string why;
  ASSERT_TRUE(split_statements(r.text(), parts, bad, why)) << why;
  EXPECT_EQ(parts.size(), 2000u);
}

}  // namespace
