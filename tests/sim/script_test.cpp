// CPU card scripts: what a script line may hold, and that a script that
// parses writes back as text that parses to the same rules.
#include <gtest/gtest.h>

#include <string>

#include "cards/cpu_card.h"

namespace {

using ktic::sim::Script;

TEST(Script, RulesParseAndReadBackTheSame) {
  const std::string text =
      "atr 3B 84 81 31 FE 45 4B 54 49 43 9A  # the card\n"
      "chunk 16\n"
      "00A4000002 3F00 => 6F0A 8402 3F00 8504 0000 1000 9000\n"
      "0084000008 => 1122334455667788 9000\n"
      "00B0000002 0102 10 => 9000\n";
  Script s;
  std::string why;
  ASSERT_TRUE(Script::parse(text, s, &why)) << why;
  ASSERT_EQ(s.rules.size(), 3u);
  EXPECT_EQ(s.chunk, 16u);
  // Le is no part of a rule's command.
  EXPECT_EQ(s.rules[1].command, (ktic::sim::Bytes{0x00, 0x84, 0x00, 0x00}));
  EXPECT_EQ(s.rules[2].command, (ktic::sim::Bytes{0x00, 0xB0, 0x00, 0x00, 0x02, 0x01, 0x02}));
  Script again;
  ASSERT_TRUE(Script::parse(s.text(), again, &why)) << why;
  EXPECT_EQ(again.text(), s.text());
}

TEST(Script, BadLinesAreRefusedWithTheirNumber) {
  const struct {
    const char *text;
    const char *why;
  } rows[] = {
      {"chunk 32\n", "script line 0: no atr line"},
      {"atr\n", "script line 1: atr takes 1 to 33 hex bytes"},
      {"atr 3B\nchunk 65537\n", "script line 2: chunk takes 1 to 65536"},
      {"atr 3B\n00A4 => 9000\n", "script line 2: the command is not an APDU"},
      {"atr 3B\n00A4000003 01 => 9000\n", "script line 2: the command is not an APDU"},
      // An Lc of 0 followed by an Le: written back, the rule would read as
      // a header with an Le.
      {"atr 3B\n00A4000000 10 => 9000\n", "script line 2: the command is not an APDU"},
      {"atr 3B\n00A40000 => 90\n", "script line 2: the response is data (at most 65536 bytes) and SW1 SW2"},
      {"atr 3B\n00A40000 => 9G00\n", "script line 2: bad hex"},
      {"atr 3B\n00A40000\n", "script line 2: expected COMMAND => RESPONSE"},
  };
  for (const auto &r : rows) {
    Script s;
    std::string why;
    EXPECT_FALSE(Script::parse(r.text, s, &why)) << r.text;
    EXPECT_EQ(why, r.why) << r.text;
  }
}

}  // namespace
