// What the CPU page records replays on the strict virtual card: each
// command is written down as an APDU, so a replay speaks the block
// protocol afresh (the page's own blocks, with whatever sequence numbers
// they had, would be refused by the card after the first).
#include <gtest/gtest.h>

#include <mutex>

#include "calls/recorder.h"
#include "calls/replay.h"
#include "cpu_page.h"
#include "demo_reader.h"

namespace demo {
namespace {

using Bytes = std::vector<uint8_t>;

class Quiet : public CpuPageEvents {
 public:
  void result_line(const std::string &) override {}
};

// The page's calls into a recording, as the issue dialog keeps them.
class Recording : public CallRecorder {
 public:
  void record(const CardCall &c) override { calls.record({c.name, c.args, c.data, c.sw}); }
  ktic::calls::Recorder calls;
};

// The card's answers to APDU exchanges (frames of command 0x21), seen on the
// wire: the PCB of each T=1 block the card sent.
struct Answers {
  std::mutex mu;
  uint8_t last_command = 0;
  std::vector<uint8_t> pcbs;
  size_t ok = 0;  // information blocks ending in 90 00
};

void watch(int direction, const unsigned char *bytes, int len, void *ctx) {
  auto *a = static_cast<Answers *>(ctx);
  std::lock_guard<std::mutex> l(a->mu);
  if (direction == 0 && len > 1) a->last_command = bytes[1];
  if (direction != 1 || a->last_command != 0x21 || len < 8) return;
  // Response: lead, status, length, ..., the card's block from byte 4.
  const uint8_t pcb = bytes[5], n = bytes[6];
  a->pcbs.push_back(pcb);
  if ((pcb & 0x80) == 0 && n >= 2 && len >= 7 + n && bytes[7 + n - 2] == 0x90 && bytes[7 + n - 1] == 0x00) ++a->ok;
}

class CpuRecording : public DemoReader {
 protected:
  void SetUp() override {
    DemoReader::SetUp();
    ktic::sim::Options o = options();
    o.card = "cpu";
    start_on_com2(o);
    use(Mode::Serial);
    ASSERT_TRUE(demo_->connect());
  }
};

// Three commands in a row from the page, the PCB left to the library as the
// page does by default: recorded, then replayed on a fresh card, every
// command is carried out (an information block with 90 00 answers each,
// never an R-block asking for a block again).
TEST_F(CpuRecording, ARecordedCpuSessionReplaysOnTheStrictCard) {
  Quiet quiet;
  CpuPage page(*demo_, quiet, CpuTarget::Card);
  Recording rec;
  page.set_recorder(&rec);
  ASSERT_TRUE(page.reset());
  for (const char *command : {"0084000008", "00B0000020", "80CA9F7F2D"}) ASSERT_TRUE(page.send("00", "", command));
  const std::string text = rec.calls.text();
  ASSERT_EQ(rec.calls.statements(), 4u) << text;

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(sim().insert_card("none"));
    ASSERT_TRUE(sim().insert_card("cpu"));
    Answers answers;
    ktic_set_trace(watch, &answers);
    const ktic::calls::ReplayResult r = ktic::calls::replay_text(demo_->handle(), text);
    ktic_set_trace(nullptr, nullptr);
    EXPECT_EQ(r.code, 0) << r.why << " at statement " << r.index << "\n" << text;
    std::lock_guard<std::mutex> l(answers.mu);
    EXPECT_GE(answers.ok, 3u);
    for (uint8_t pcb : answers.pcbs) EXPECT_NE(pcb & 0xC0, 0x80) << "the card asked for a block again";
  }
}

}  // namespace
}  // namespace demo
