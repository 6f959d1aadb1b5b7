// What a file-system CPU card holds of an issue file's APDU writes: the
// plan (each write with the selects before it; a write that uses an answer
// cannot be planned), and the read-back after a reset and the same selects
// against the virtual card: all, none, part, or nothing it will show.
#include <fstream>

#include "calls/apdu_read_back.h"
#include "calls/replay.h"
#include "system_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ktic::calls::ReadBack;

const char kProfile[] =
    "mf\n"
    "  df 1001 name A0000001\n"
    "    ef 0015 binary 16 sfi 21\n"
    "    ef 0016 records 4 4 sfi 22\n"
    "    ef 0017 binary 8 sfi 23 read never\n"
    "  end\n"
    "end\n";

const char kText[] =
    "cpu_reset(icdev);\n"
    "cpu_transmit(icdev,*);{0x00,0xA4,0x04,0x0C,0x04,0xA0,0x00,0x00,0x01}\n"
    "cpu_transmit(icdev,*);{0x00,0xA4,0x02,0x0C,0x02,0x00,0x15}\n"
    "cpu_transmit(icdev,*);{0x00,0xD6,0x00,0x02,0x03,\"ABC\"}\n"
    "cpu_transmit(icdev,*);{0x00,0xE2,0x00,0xB0,0x04,\"WXYZ\"}\n"
    "cpu_transmit(icdev,answer=c,*);{0x00,0x84,0x00,0x00,0x08}\n"
    "cpu_transmit(icdev,*);{0x00,0xD6,0x97,0x00,0x04,${=c[0][4]}}\n"
    "cpu_transmit(icdev,*);{0x00,0xD6,0x97,0x04,0x04,0x01,0x02,0x03,0x04}\n";

class ApduReadBack : public systest::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    std::ofstream(dir_.file("card.profile")) << kProfile;
    ktic::sim::Options o = options();
    o.state_file.clear();
    o.card = "cpu";
    o.profile = dir_.file("card.profile");
    start(o);
    ASSERT_GT(open(), 0);
  }
  ktic::calls::ReplayResult run(const std::string &text) {
    ktic::calls::FileRules rules;
    rules.folder = dir_.path();
    return ktic::calls::replay_text(fd_, text, ktic::calls::read_file, rules);
  }
  ReadBack read(size_t *compared = nullptr) {
    long long code = 0;
    std::string why;
    const ReadBack rb = ktic::calls::read_back(fd_, plan_, code, why, compared);
    EXPECT_NE(rb, ReadBack::kFailed) << why << " " << code;
    return rb;
  }
  void fresh_card() {
    ASSERT_EQ(auto_pull(fd_), 0);
    sim().with_reader([](ktic::sim::Reader &r) { return r.insert_blank("cpu"); });
  }
  std::vector<ktic::calls::WrittenArea> plan_;
};

TEST_F(ApduReadBack, AllNoneAndPart) {
  size_t unplanned = 0;
  const auto p = ktic::calls::plan_text(kText, ktic::calls::read_file, {}, {}, plan_, unplanned);
  ASSERT_EQ(p.code, 0) << p.why;
  // The two writes of the readable files with the selects before them; the
  // one of the answer cannot be known; the one of the file never read is
  // planned, and skipped when read back.
  EXPECT_EQ(unplanned, 1u);
  ASSERT_EQ(plan_.size(), 3u);
  EXPECT_EQ(plan_[0].index, 3u);
  EXPECT_EQ(plan_[0].data, (Bytes{'A', 'B', 'C'}));
  ASSERT_EQ(plan_[0].selects.size(), 2u);
  EXPECT_EQ(plan_[0].selects[1], (Bytes{0x00, 0xA4, 0x02, 0x0C, 0x02, 0x00, 0x15}));
  EXPECT_EQ(plan_[1].args[1], 0xE2);

  EXPECT_EQ(read(), ReadBack::kNone);  // a blank card
  ASSERT_EQ(run(kText).code, 0);
  size_t compared = 0;
  EXPECT_EQ(read(&compared), ReadBack::kAll);
  EXPECT_EQ(compared, 2u);
  // The record changed since: part of it.
  ASSERT_EQ(run("cpu_reset(icdev);cpu_transmit(icdev,*);{0x00,0xA4,0x04,0x0C,0x04,0xA0,0x00,0x00,0x01}\n"
                "cpu_transmit(icdev,*);{0x00,0xDC,0x01,0xB4,0x04,\"0000\"}")
                .code,
            0);
  EXPECT_EQ(read(), ReadBack::kPart);
  // Only the first file written, the record not yet appended: part.
  fresh_card();
  ASSERT_EQ(run("cpu_reset(icdev);cpu_transmit(icdev,*);{0x00,0xA4,0x04,0x0C,0x04,0xA0,0x00,0x00,0x01}\n"
                "cpu_transmit(icdev,*);{0x00,0xD6,0x95,0x02,0x03,\"ABC\"}")
                .code,
            0);
  EXPECT_EQ(read(), ReadBack::kPart);
}

// A card without the application cannot show the plan; a second append to
// the same file is read back as its second record.
TEST_F(ApduReadBack, NothingReadableAndRecordsInTheOrderAppended) {
  const std::string text =
      "cpu_reset(icdev);\n"
      "cpu_transmit(icdev,*);{0x00,0xA4,0x04,0x0C,0x04,0xA0,0x00,0x00,0x01}\n"
      "cpu_transmit(icdev,*);{0x00,0xE2,0x00,0xB0,0x04,\"1111\"}\n"
      "cpu_transmit(icdev,*);{0x00,0xE2,0x00,0xB0,0x04,\"2222\"}\n";
  size_t unplanned = 0;
  ASSERT_EQ(ktic::calls::plan_text(text, ktic::calls::read_file, {}, {}, plan_, unplanned).code, 0);
  ASSERT_EQ(run(text).code, 0);
  EXPECT_EQ(read(), ReadBack::kAll);
  std::swap(plan_[0].data, plan_[1].data);
  EXPECT_EQ(read(), ReadBack::kNone);  // neither where the plan says

  std::vector<ktic::calls::WrittenArea> other = plan_;
  for (auto &w : other) w.selects[0][8] = 0x99;  // another application's name
  plan_ = other;
  EXPECT_EQ(read(), ReadBack::kNothingReadable);
}

}  // namespace
