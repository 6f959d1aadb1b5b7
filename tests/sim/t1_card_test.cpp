// The virtual CPU card as a strict T=1 card: what it answers to each block
// a host sends, in a row, from its reset on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/cpu_card.h"
#include "support/t1_bytes.h"

using ktic::sim::Bytes;
using ktic::sim::Script;
using ktic::sim::ScriptedCard;

using t1_bytes::blk;
using t1_bytes::cat;
using t1_bytes::garbled;

namespace {

Bytes fill(size_t n, uint8_t v) { return Bytes(n, v); }

ScriptedCard card(const std::string &extra = "") {
  Script s;
  std::string err;
  EXPECT_TRUE(Script::parse("atr 3B 81 81 31 FE 45 4B 00\n" + extra +
                                "00 84 00 00 => 11 22 90 00\n"
                                "00 D6 00 00 28 " + std::string(80, '5') + " => 90 00\n",
                            s, &err))
      << err;
  return ScriptedCard(s);
}

const Bytes kGet = {0x00, 0x84, 0x00, 0x00, 0x02};
const Bytes kAnswer = {0x11, 0x22, 0x90, 0x00};

struct Row {
  const char *what;
  std::string script;                             // lines before the rules
  std::vector<std::pair<Bytes, Bytes>> exchange;  // host block -> card block, from the reset on
};

class StrictCard : public ::testing::TestWithParam<Row> {};

TEST_P(StrictCard, AnswersAsTheStandardSays) {
  const Row &row = GetParam();
  ScriptedCard c = card(row.script);
  c.reset();
  for (size_t i = 0; i < row.exchange.size(); ++i) {
    const auto &[host, want] = row.exchange[i];
    const Bytes got = c.exchange(host.data(), host.size());
    EXPECT_EQ(got, want) << row.what << ", block " << i;
  }
}

const Bytes kWrite = cat({0x00, 0xD6, 0x00, 0x00, 0x28}, fill(40, 0x55));

std::vector<Row> rows() {
  return {
      {"I-blocks alternate on both sides",
       "",
       {{blk(0x00, kGet), blk(0x00, kAnswer)}, {blk(0x40, kGet), blk(0x40, kAnswer)}, {blk(0x00, kGet), blk(0x00, kAnswer)}}},
      {"the same N(S) twice is refused",
       "",
       {{blk(0x00, kGet), blk(0x00, kAnswer)}, {blk(0x00, kGet), blk(0x92)}, {blk(0x40, kGet), blk(0x40, kAnswer)}}},
      {"a wrong LRC is refused with the check error", "", {{garbled(blk(0x00, kGet)), blk(0x81)}}},
      {"R-block for the last block has it again",
       "",
       {{blk(0x00, kGet), blk(0x00, kAnswer)}, {blk(0x80), blk(0x00, kAnswer)}}},
      {"a block longer than the IFSC is refused", "ifsc 16\n", {{blk(0x00, cat(kGet, fill(12, 0))), blk(0x82)}}},
      {"chained blocks are acknowledged and gathered",
       "ifsc 16\n",
       {{blk(0x20, Bytes(kWrite.begin(), kWrite.begin() + 16)), blk(0x90)},
        {blk(0x60, Bytes(kWrite.begin() + 16, kWrite.begin() + 32)), blk(0x80)},
        {blk(0x00, Bytes(kWrite.begin() + 32, kWrite.end())), blk(0x00, {0x90, 0x00})}}},
      {"an empty block with M is refused", "", {{blk(0x20), blk(0x82)}}},
      {"IFSD told: replies chained to it",
       "",
       {{blk(0xC1, {0x02}), blk(0xE1, {0x02})},
        {blk(0x00, kGet), blk(0x20, {0x11, 0x22})},
        {blk(0x90), blk(0x40, {0x90, 0x00})},
        {blk(0x00, kGet), blk(0x92)}}},
      {"a garbled acknowledgement has the chain block again",
       "",
       {{blk(0xC1, {0x02}), blk(0xE1, {0x02})},
        {blk(0x00, kGet), blk(0x20, {0x11, 0x22})},
        {blk(0x80), blk(0x20, {0x11, 0x22})},
        {blk(0x90), blk(0x40, {0x90, 0x00})}}},
      {"wtx asks before the answer",
       "wtx 2 5\n",
       {{blk(0x00, kGet), blk(0xC3, {0x05})},
        {blk(0xE3, {0x05}), blk(0xC3, {0x05})},
        {blk(0xE3, {0x05}), blk(0x00, kAnswer)}}},
      {"an unasked S-response is refused", "", {{blk(0xE3, {0x01}), blk(0x82)}}},
      {"resynch sets both numbers to 0",
       "",
       {{blk(0x00, kGet), blk(0x00, kAnswer)}, {blk(0xC0), blk(0xE0)}, {blk(0x00, kGet), blk(0x00, kAnswer)}}},
      {"abort drops the chain",
       "ifsc 16\n",
       {{blk(0x20, Bytes(kWrite.begin(), kWrite.begin() + 16)), blk(0x90)}, {blk(0xC2), blk(0xE2)}}},
  };
}

void PrintTo(const Row &r, std::ostream *os) { *os << r.what; }

INSTANTIATE_TEST_SUITE_P(T1, StrictCard, ::testing::ValuesIn(rows()));

// The garbled block: its LRC is spoiled the one time.
TEST(StrictCardScript, GarbleOnceAndIfscInTheAtr) {
  ScriptedCard c = card("garble 1\nifsc 20\n");
  const Bytes atr = c.reset();
  EXPECT_EQ(atr[4], 20);
  uint8_t x = 0;
  for (size_t i = 1; i < atr.size(); ++i) x ^= atr[i];
  EXPECT_EQ(x, 0) << "TCK";
  const Bytes b = blk(0x00, kGet);
  Bytes got = c.exchange(b.data(), b.size());
  Bytes good = blk(0x00, kAnswer);
  EXPECT_NE(got, good);
  got.back() ^= 0xFF;
  EXPECT_EQ(got, good);
  const Bytes r = blk(0x80);
  EXPECT_EQ(c.exchange(r.data(), r.size()), good);  // sent again, unspoiled
}

TEST(StrictCardScript, ScriptMistakes) {
  for (const char *bad : {"atr 3B 00\nifsc 20\n", "atr 3B 81 81 31 FE 45 4B 00\nifsc 255\n",
                          "atr 3B 81 81 31 FE 45 4B 00\nwtx 1 0\n", "atr 3B 81 81 31 FE 45 4B 00\ngarble 0\n"}) {
    Script s;
    std::string err;
    EXPECT_FALSE(Script::parse(bad, s, &err)) << bad;
    EXPECT_FALSE(err.empty());
  }
}

}  // namespace
