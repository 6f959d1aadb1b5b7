// A card that refuses an APDU fails the card at that statement: the answer
// of a hand-written T=1 block is checked as that of an APDU statement.
#include "calls/replay.h"
#include "cards/cpu_card.h"
#include "system_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class RefusedApdu : public systest::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    ktic::sim::Options o = options();
    o.state_file.clear();
    o.card = "cpu";
    start(o);
    ASSERT_GT(open(), 0);
  }
  ktic::calls::ReplayResult run(const std::string &text) {
    ktic::calls::FileRules rules;
    rules.folder = dir_.path();
    return ktic::calls::replay_text(fd_, text, ktic::calls::read_file, rules);
  }
  // The card answers GET CHALLENGE with 11 .. 88, and EXTERNAL AUTHENTICATE
  // only with those bytes; VERIFY of 12 34 56 is refused with 63 C2.
  void script_card() {
    ktic::sim::Script s = ktic::sim::default_cpu_script();
    s.rules.push_back({{0x00, 0x82, 0x00, 0x00, 0x08, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, {0x90, 0x00}});
    s.rules.push_back({{0x00, 0x82, 0x00, 0x01, 0x04, 0x33, 0x44, 0x55, 0x66}, {0x90, 0x00}});
    s.rules.push_back({{0x00, 0x20, 0x00, 0x01, 0x03, 0x12, 0x34, 0x56}, {0x63, 0xC2}});
    sim().with_reader([&](ktic::sim::Reader &r) {
      static_cast<ktic::sim::CpuCard *>(r.card())->card().set_script(s);
    });
  }
};

// An information block with NAD 0 and its LRC.
Bytes i_block(uint8_t pcb, const Bytes &apdu) {
  Bytes b{0x00, pcb, static_cast<uint8_t>(apdu.size())};
  uint8_t lrc = b[0] ^ b[1] ^ b[2];
  for (uint8_t x : apdu) {
    b.push_back(x);
    lrc ^= x;
  }
  b.push_back(lrc);
  return b;
}

std::string block_statement(const Bytes &block) {
  std::string s = "cpu_protocol(icdev," + std::to_string(block.size()) + ",*);{";
  for (uint8_t b : block) s += std::to_string(b) + ",";
  return s + "}\n";
}

// A card that refuses an APDU (or does not take its block at all) fails the
// card at that statement, its status word and meaning named; nothing after
// it runs.
TEST_F(RefusedApdu, ARefusedApduFailsTheCardAtItsStatement) {
  const std::string reset = "cpu_reset(icdev);\n";
  const std::string challenge = block_statement(i_block(0x00, {0x00, 0x84, 0x00, 0x00, 0x08}));
  const struct {
    const char *what;
    std::string text;
    size_t index;
    const char *named;
  } rows[] = {
      {"a block the card answers 6D 00", reset + block_statement(i_block(0x00, {0x00, 0xEE, 0x00, 0x00})), 1,
       "6D 00 (instruction not supported)"},
      // The second block repeats N(S) 0: the strict card asks again with an
      // R-block and carries nothing out.
      {"a block out of turn", reset + challenge + challenge, 2, "R-block"},
      {"an APDU the card answers 6D 00", reset + "cpu_transmit(icdev,*);{0x00,0xEE,0x00,0x00}\n", 1,
       "6D 00 (instruction not supported)"},
      {"an APDU answered 63 C2", reset + "cpu_transmit(icdev,*);{0x00,0x20,0x00,0x01,0x03,0x12,0x34,0x56}\n", 1,
       "63 C2 (verification failed, 2 tries left)"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    script_card();
    const ktic::calls::ReplayResult r = run(row.text + "cpu_transmit(icdev,*);{0x00,0x84,0x00,0x00,0x08}\n");
    EXPECT_LT(r.code, 0);
    EXPECT_EQ(r.index, row.index);
    EXPECT_EQ(r.statements, row.index);
    EXPECT_NE(r.why.find(row.named), std::string::npos) << r.why;
  }
}

}  // namespace
