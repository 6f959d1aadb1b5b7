// Hexadecimal text in and out: one reader and one writer for every program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.h"

namespace {

using ktic::base::HexBlanks;
using ktic::base::HexCase;
using Bytes = std::vector<uint8_t>;

// HexBlanks decides where whitespace may stand. None allows it nowhere, BetweenBytes allows it
// only between whole pairs (space, colon and tab all count, and so do leading and trailing
// blanks), and Anywhere allows it even inside a pair. Every mode refuses an odd digit count, a 0x
// prefix and a sign.
TEST(Hex, ReadsPairsOfDigitsWithBlanksWhereTheyMayStand) {
  struct Case {
    const char *text;
    HexBlanks blanks;
    bool ok;
    Bytes bytes;
  } cases[] = {
      {"", HexBlanks::None, true, {}},
      {"00aAfF7e", HexBlanks::None, true, {0x00, 0xAA, 0xFF, 0x7E}},
      {"0A 1B", HexBlanks::None, false, {}},
      {"0A 1B:2c\t3D", HexBlanks::BetweenBytes, true, {0x0A, 0x1B, 0x2C, 0x3D}},
      {"  0A  ", HexBlanks::BetweenBytes, true, {0x0A}},
      {"0 A", HexBlanks::BetweenBytes, false, {}},
      {"0 A", HexBlanks::Anywhere, true, {0x0A}},
      {"0A1", HexBlanks::Anywhere, false, {}},
      {"0G", HexBlanks::None, false, {}},
      {"0x0A", HexBlanks::None, false, {}},
      {"-1", HexBlanks::Anywhere, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // out starts as {0x99}. Success replaces it with the parsed bytes rather than appending to it,
    // and refusal leaves it as it was.
    Bytes out = {0x99};
    EXPECT_EQ(ktic::base::parse_hex(c.text, out, c.blanks), c.ok);
    // A refusal leaves what the caller had.
    EXPECT_EQ(out, c.ok ? c.bytes : Bytes{0x99});
  }
}

TEST(Hex, WritesTwoDigitsPerByteInTheCaseAndWithTheSeparatorAsked) {
  const Bytes b = {0x00, 0x9F, 0xA0, 0xFF};
  // Upper case with no separator is the default. The separator goes only between bytes, never at
  // the ends, and no bytes give empty text.
  EXPECT_EQ(ktic::base::to_hex(b), "009FA0FF");
  EXPECT_EQ(ktic::base::to_hex(b, HexCase::Lower), "009fa0ff");
  EXPECT_EQ(ktic::base::to_hex(b, HexCase::Upper, " "), "00 9F A0 FF");
  EXPECT_EQ(ktic::base::to_hex(Bytes{}, HexCase::Upper, " "), "");
  // What it writes, it reads back.
  Bytes back;
  // Lower case with ':' between bytes parses back under BetweenBytes to the same bytes.
  ASSERT_TRUE(ktic::base::parse_hex(ktic::base::to_hex(b, HexCase::Lower, ":"), back, HexBlanks::BetweenBytes));
  EXPECT_EQ(back, b);
}

}  // namespace
