// ktic-sim's command line: card names in any spelling, usage errors that say
// what was wrong, and help, man page and user documentation that follow the
// option and card tables.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "card.h"
#include "cli.h"
#include "reader.h"
#include "sim_fixture.h"

namespace {

using simtest::TempDir;

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct SimRun {
  int exit = -1;
  std::string out, err;
};

// ktic-sim with shell words (quoted as the shell wants, and maybe more shell
// after them), its output and errors kept.
SimRun sim_program(const std::string &args) {
  TempDir dir;
  const std::string out = dir.file("out"), err = dir.file("err");
  const std::string cmd = "{ " + std::string(KTIC_SIM_EXE) + " " + args + "; } >" + out + " 2>" + err + " </dev/null";
  const int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(Cli, UsageErrorsSayWhatWasWrong) {
  struct Row {
    const char *args;
    const char *says;
  } rows[] = {
      {"--bogus", "ktic-sim: unknown option --bogus\n"},
      {"stray", "ktic-sim: unexpected argument stray\n"},
      {"--card", "ktic-sim: --card needs a value: --card NAME\n"},
      {"--help=1", "ktic-sim: --help takes no value\n"},
      {"--card 4443", "ktic-sim: unknown card 4443; the names are: 4442, 4432, 4428,"},
      {"--card=sle", "unknown card sle; the names are: "},
      {"--speed fast", "--speed takes one of 1200, 2400, 4800, 9600, 19200, 28800, 38400, 57600, 115200 (bits "
                       "per second), not fast"},
      {"--speed 12345", "not 12345"},
      {"--gap 0", "--gap takes 1 to 60000 ms, not 0"},
      {"--faults boom", "--faults: fault rule 1 \"boom\": unknown fault kind"},
      // A control byte from the command line is shown, not sent to the terminal.
      {"--card \"$(printf 'x\\033[2Jy')\"", "unknown card x\\x1B[2Jy;"},
      {"--faults \"$(printf 'cut=\\a')\"", "\\x07"},
  };
  for (const Row &row : rows) {
    const SimRun r = sim_program(row.args);
    EXPECT_EQ(r.exit, 2) << row.args;
    EXPECT_TRUE(has(r.err, row.says)) << row.args << ": " << r.err;
    EXPECT_TRUE(has(r.err, "(see: ktic-sim --help)")) << row.args;
    EXPECT_EQ(r.err.find_first_of("\a\033"), std::string::npos) << row.args;
    EXPECT_EQ(r.out, "") << row.args;
  }
}

TEST(Cli, VersionIsOneLine) {
  const SimRun r = sim_program("--version");
  EXPECT_EQ(r.exit, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("ktic-sim [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
}

// --help: a line for each option (the hidden one aside), the card names, and
// where the details are; no line wider than a terminal.
TEST(Cli, HelpFollowsTheTables) {
  const SimRun r = sim_program("--help");
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, ktic::sim::help_text());
  for (const ktic::sim::CliOption &o : ktic::sim::cli_options())
    EXPECT_EQ(has(r.out, std::string("\n  ") + o.name + " "), !o.hidden) << o.name;
  EXPECT_TRUE(has(r.out, ktic::cards::card_name_list().substr(0, 30)));
  EXPECT_TRUE(has(r.out, "man ktic-sim"));
  EXPECT_TRUE(has(r.out, "docs/virtual-reader.md"));
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(Cli, ManPageCoversOptionsCardsAndSections) {
  const SimRun r = sim_program("--man-page");
  EXPECT_EQ(r.exit, 0);
  const std::string &page = r.out;
  EXPECT_EQ(page.rfind(".TH KTIC-SIM 1 ", 0), 0u);
  for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CARDS", "FAULTS", "CPU CARD SCRIPTS",
                              "SIGNALS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
    EXPECT_TRUE(has(page, std::string(".SH ") + section + "\n")) << section;
  for (const ktic::sim::CliOption &o : ktic::sim::cli_options()) {
    std::string roffed;  // option names as roff spells them: \- for -
    for (char c : std::string(o.name)) roffed += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_EQ(has(page, roffed), !o.hidden) << o.name;
  }
  for (const ktic::cards::CardName &c : ktic::cards::kCardNames)
    EXPECT_TRUE(has(page, std::string(".B ") + c.name + "\n")) << c.name;
  // groff, where the machine has it, finds nothing to warn about.
  if (std::system("command -v groff >/dev/null 2>&1") == 0) {
    TempDir dir;
    std::ofstream(dir.file("ktic-sim.1")) << page;
    const std::string cmd = "groff -man -Tutf8 -ww -z " + dir.file("ktic-sim.1") + " 2>" + dir.file("warnings");
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(dir.file("warnings")), "");
  }
}

// The user documentation names every option and every card.
TEST(Cli, UserDocumentationNamesEveryOptionAndCard) {
  const std::string doc = slurp(std::string(KTIC_SOURCE_DIR) + "/docs/virtual-reader.md");
  ASSERT_FALSE(doc.empty());
  for (const ktic::sim::CliOption &o : ktic::sim::cli_options())
    if (!o.hidden) {
      EXPECT_TRUE(has(doc, std::string(o.name).substr(0, std::string(o.name).find(',')))) << o.name;
    }
  for (const ktic::cards::CardName &c : ktic::cards::kCardNames)
    EXPECT_TRUE(has(doc, std::string("`") + c.name + "`")) << c.name;
}

// Every name of the card-name table reaches one virtual card, whatever its
// spelling, and the card keeps its key (the state file's) as its kind.
TEST(CardNames, EverySpellingReachesTheSameCard) {
  for (const ktic::cards::CardName &c : ktic::cards::kCardNames) {
    const ktic::sim::CardKind *k = ktic::sim::find_card_kind(c.name);
    ASSERT_NE(k, nullptr) << c.name;
    EXPECT_EQ(ktic::sim::find_card_kind(c.chip), k) << c.chip;
    EXPECT_EQ(ktic::sim::find_card_kind(k->name), k) << k->name;
    if (k->make) {
      EXPECT_EQ(k->make()->kind(), k->name) << c.name;
    }
  }
  EXPECT_EQ(ktic::sim::find_card_kind("sle4443"), nullptr);

  ktic::sim::Reader r;
  ASSERT_TRUE(r.insert("4442"));
  const ktic::sim::CardModel *card = r.card();
  EXPECT_EQ(r.card_kind(), "sle4442");
  ASSERT_TRUE(r.insert("SLE4442"));
  EXPECT_EQ(r.card(), card);  // the same card, still in the slot
  ASSERT_TRUE(r.insert("NONE"));
  EXPECT_EQ(r.card(), nullptr);
  ASSERT_TRUE(r.insert("sle4442"));
  EXPECT_EQ(r.card(), card);  // back from the tray, not a fresh one
}

TEST(Cli, CardInAnySpellingStarts) {
  TempDir dir;
  const std::string link = dir.file("reader");
  // The reader starts, prints its terminal, and stops on SIGTERM.
  const SimRun r = sim_program("--card At24C64 --link " + link + " & sleep 0.3; kill -TERM $!; wait $!");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.rfind("/dev/pts/", 0), 0u) << r.out;
}

}  // namespace
