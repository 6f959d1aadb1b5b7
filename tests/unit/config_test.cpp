// The link configuration file of the Unix builds.
#include "ktic.h"

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include <string>

#include "common/flavour.h"
#include "link/config.h"
#include "support/wire_fixture.h"

using namespace ktic;

namespace {

struct ConfigCase {
  const char *name;
  std::string file;
  bool direct;
  std::string device, start_write, end_write;
};

// Names a case in test output (its bytes include padding).
void PrintTo(const ConfigCase &c, std::ostream *os) { *os << c.name; }

const std::string kEsc(1, '\x1B');
const bool kSco = kFlavour == Flavour::Sco;

std::vector<ConfigCase> config_cases() {
  return {
      {"only_comments", "# a comment\n# another\n", false, "", "", ""},
      {"empty_file", "", false, "", "", ""},
      // P ends reading: the later lines are ignored.
      {"p_then_more", "P=/dev/ttyS1\nW=abc\nA=def\n", true, "/dev/ttyS1", "", ""},
      {"strings_before_p", "W=ab\nP=/dev/ttyS1\n", true, "/dev/ttyS1", "ab", ""},
      // Blanks around "=" and inside the value are removed.
      {"blanks", "P = /dev/tty S1 \n", true, "/dev/ttyS1", "", ""},
      // A carriage return before the line end ends the value on Linux; the
      // SCO build keeps it.
      {"crlf", "W=ab\r\nA=cd\r\n", false, "", kSco ? "ab\r" : "ab", kSco ? "cd\r" : "cd"},
      // A backslash and any three characters are one ESC.
      {"escape", "W=\\xyzZ\n", false, "", kEsc + "Z", ""},
      {"two_escapes", "W=\\033A\\033B\n", false, "", kEsc + "A" + kEsc + "B", ""},
      {"escape_at_end", "W=a\\03\n", false, "", "a" + kEsc, ""},
      // A later line for the same letter replaces the earlier value.
      {"later_replaces", "W=first\nW=second\n", false, "", "second", ""},
      // Lower-case letters select nothing.
      {"lower_case", "w=abc\np=/dev/x\n", false, "", "", ""},
      {"no_equals", "Wabc\n", false, "", "", ""},
      // A line longer than 59 characters: the rest is read as a line of its
      // own, and its first character decides what it is.
      {"long_line", "W=" + std::string(57, 'x') + "A=tail\n", false, "", std::string(57, 'x'), "tail"},
  };
}

class ConfigFile : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigFile, Reads) {
  const ConfigCase &c = GetParam();
  testing_support::TempDir dir;
  LinkConfig cfg;
  ASSERT_EQ(read_config(dir.write("c.cfg", c.file).c_str(), cfg), 0);
  EXPECT_EQ(cfg.direct, c.direct);
  EXPECT_EQ(std::string(cfg.device), c.device);
  EXPECT_EQ(std::string(cfg.start_write), c.start_write);
  EXPECT_EQ(std::string(cfg.end_write), c.end_write);
}

INSTANTIATE_TEST_SUITE_P(Unix, ConfigFile, ::testing::ValuesIn(config_cases()),
                         [](const ::testing::TestParamInfo<ConfigCase> &i) { return std::string(i.param.name); });

TEST(ConfigFileErrors, MissingFileIsMinusOneAndChangesNothing) {
  testing_support::TempDir dir;
  ASSERT_EQ(getpar(dir.write("c.cfg", "P=/dev/null\n").c_str()), 0);
  EXPECT_EQ(getpar(dir.file("absent.cfg").c_str()), -1);
  EXPECT_EQ(ic_init0(dir.file("absent.cfg").c_str(), 9600), -1);
}

TEST(ConfigFileErrors, AFileWithoutEndIsRefusedAtOnce) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(getpar("/dev/zero"), -1);
  EXPECT_EQ(ic_init0("/dev/zero", 9600), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(ConfigFileErrors, GetSReturnsTheLength) {
  char target[60];
  EXPECT_EQ(get_s("S = \\033[5i\n", target), 4);
  EXPECT_EQ(std::string(target), kEsc + "[5i");
}

}  // namespace

#endif
