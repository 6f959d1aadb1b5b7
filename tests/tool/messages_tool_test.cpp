// What a new user meets: the version, the help, usage errors, the reader's
// statuses named with the next step, open failures that name the device and
// the system's error, bad numbers and bad files refused with one status per
// meaning, control bytes escaped, and nothing left in the temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server.h"
#include "reader_fixture.h"

namespace {

namespace fs = std::filesystem;

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

class Messages : public tooltest::ToolWithReader {
 protected:
  // ktic with the virtual reader (or no --device when device is false), with
  // TMPDIR a fresh empty folder that must stay empty.
  tooltest::ToolRun ktic(const std::vector<std::string> &words, bool device = true, const std::string &input = "") {
    const std::string tmp = dir_.file("tmp");
    fs::create_directory(tmp);
    tooltest::ToolRun r =
        tooltest::run_tool(dir_.path(), device ? reader() : "", words, {"TMPDIR=" + tmp}, input);
    EXPECT_TRUE(fs::is_empty(tmp)) << "left in TMPDIR by: " << words.at(0);
    return r;
  }
};

struct Case {
  std::vector<std::string> words;
  int exit;
  std::vector<std::string> out_has, err_has;  // words the user sees
  std::vector<std::string> out_lacks = {};
};

void check(const tooltest::ToolRun &r, const Case &c) {
  const std::string what = c.words.empty() ? "" : c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : "");
  EXPECT_EQ(r.exit, c.exit) << what << "\n" << r.err;
  for (const std::string &w : c.out_has) EXPECT_TRUE(contains(r.out, w)) << what << ": " << w << " not in\n" << r.out;
  for (const std::string &w : c.err_has) EXPECT_TRUE(contains(r.err, w)) << what << ": " << w << " not in\n" << r.err;
  for (const std::string &w : c.out_lacks) EXPECT_FALSE(contains(r.out, w)) << what << ": " << w << " in\n" << r.out;
}

TEST_F(Messages, VersionHelpAndUsageErrors) {
  const Case cases[] = {
      {{"--version"}, 0, {"ktic 1.0.0 (libktic KTIC-LIBRARY-V1.00A)\n"}, {}},
      {{"version"}, 0, {"ktic 1.0.0 (libktic "}, {}},
      {{"-V", "frobnicate"}, 0, {"ktic 1.0.0 (libktic "}, {}},
      // The whole help: groups, a meaning per command, the exit statuses.
      {{"--help"},
       0,
       {"The reader:", "  counter dec [N]", "never below zero", "CARD present HEX", "present the security code",
        "cpu apdu HEX", "issue FILE", "Exit status:", "  3  no card to work with",
        "  5  the reader cannot be reached"},
       {}},
      // One group: by its first word, with --help or help after it or before.
      {{"4442", "--help"}, 0, {"ktic 4442: SLE4442", "4442 present HEX", "a wrong one spends a try"}, {}, {"24c64"}},
      {{"help", "4442"}, 0, {"4442 present HEX"}, {}, {"4428"}},
      {{"4442", "help"}, 0, {"4442 change-code HEX"}, {}},
      {{"sle4442", "--help"}, 0, {"4442 present HEX"}, {}},
      {{"eeprom", "--help"}, 0, {"eeprom read ADDR LEN", "the reader's own memory"}, {}, {"4442", "cpu"}},
      {{"cpu", "--help"}, 0, {"cpu reset", "cpu apdu HEX"}, {}, {"sam"}},
      {{"help", "cpu-sam-des"}, 0, {"sam apdu HEX", "des enc KEY HEX"}, {}},
      {{"help", "nosuch"}, 2, {}, {"ktic: no command group 'nosuch'"}},
      // Usage errors say what was wrong.
      {{"--frobnicate", "status"}, 2, {}, {"ktic: unknown option --frobnicate"}},
      {{"--device"}, 2, {}, {"ktic: --device needs a value"}},
      {{"frobnicate"}, 2, {}, {"ktic: unknown command 'frobnicate' (see: ktic help)"}},
      {{"4442", "present"}, 2, {}, {"ktic: usage: ktic 4442 present HEX\nktic:   present the security code"}},
      {{"eeprom"}, 2, {}, {"ktic: 'eeprom' needs more words", "eeprom write ADDR HEX"}},
      {{}, 2, {}, {"usage: ktic", "no command given (see: ktic --help)"}},
      {{"list"}, 0, {"kinds: one letter per argument: h the open reader", "srd_4442"}, {}},
  };
  for (const Case &c : cases) check(ktic(c.words, false), c);
}

// The man page and the completion come from the command table.
TEST_F(Messages, ManPageAndCompletionFromTheTable) {
  tooltest::ToolRun r = ktic({"--man-page"}, false);
  check(r, {{"--man-page"},
            0,
            {".TH KTIC 1", ".SH SYNOPSIS", ".SH OPTIONS", ".SH COMMANDS", ".SH EXIT STATUS", ".SH ENVIRONMENT",
             "KTIC_DEVICE", "KTIC_CONFIG", ".SH EXAMPLES", "ktic CARD present HEX", "4442", "ktic cpu apdu HEX"},
            {}});

  r = ktic({"--bash-completion"}, false);
  ASSERT_EQ(r.exit, 0);
  const std::string script = dir_.write("ktic.bash", r.out);
  // Complete "ktic --device D 4442 p" and "ktic --sp" in a bash that read the script.
  const std::string probe = dir_.write(
      "probe.sh", ". " + script +
                      "\nCOMP_WORDS=(ktic --device D 4442 p); COMP_CWORD=4; _ktic; echo \"${COMPREPLY[*]}\""
                      "\nCOMP_WORDS=(ktic --sp); COMP_CWORD=1; _ktic; echo \"${COMPREPLY[*]}\""
                      "\nCOMP_WORDS=(ktic --speed ''); COMP_CWORD=2; _ktic; echo \"${COMPREPLY[*]}\"\n");
  const std::string out = dir_.file("completion.out");
  ASSERT_EQ(std::system(("bash " + probe + " > " + out).c_str()), 0);
  EXPECT_EQ(tooltest::slurp(out),
            "protection protect present\n--speed\n1200 2400 4800 9600 19200 38400 57600 115200\n");
}

// What a line ending in TAB offers: a file after --record and then the
// commands, both spellings of a card's name, each candidate once.
TEST_F(Messages, CompletionAfterRecordAndForChipNames) {
  const std::string script = dir_.write("ktic.bash", ktic({"--bash-completion"}, false).out);
  struct Row {
    std::string words, offered;
  } rows[] = {
      {"--record " + dir_.file("ktic.ba"), dir_.file("ktic.bash")},
      {"--record card.dst 24c0", "24c01a 24c02 24c04 24c08"},
      {"--device D --record card.dst 4442 pre", "present"},
      {"sle44", "sle4442 sle4432 sle4428 sle4418 sle4406 sle4404"},
      {"SLE4442 pre", "present"},
      {"at24c6", "at24c64"},
      {"44", "4442 4432 4428 4418 4404 4406"},
      {"4442 ch", "check change-code"},
  };
  std::string probe = ". " + script + "\n";
  for (const Row &r : rows)
    probe += "COMP_WORDS=(ktic " + r.words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _ktic; echo \"${COMPREPLY[*]}\"\n";
  // The first word of every command, once each.
  probe += "COMP_WORDS=(ktic ''); COMP_CWORD=1; _ktic; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | uniq -d | wc -l\n";
  const std::string out = dir_.file("completion.out");
  ASSERT_EQ(std::system(("bash " + dir_.write("probe.sh", probe) + " > " + out).c_str()), 0);
  std::string expected;
  for (const Row &r : rows) expected += r.offered + "\n";
  EXPECT_EQ(tooltest::slurp(out), expected + "0\n");
}

TEST_F(Messages, NumbersAreDecimalOrHexNeverOctal) {
  start("at24c02");
  ASSERT_EQ(ktic({"eeprom", "write", "010", "AB"}).exit, 0);
  EXPECT_EQ(ktic({"eeprom", "read", "0x0A", "1"}).out, "AB\n");  // address ten, not eight
  ASSERT_EQ(ktic({"counter", "set", "0100"}).exit, 0);
  EXPECT_EQ(ktic({"counter", "read"}).out, "100\n");
  ASSERT_EQ(ktic({"24c02", "write", "08", "CD"}).exit, 0);  // not an octal digit: still decimal 8
  EXPECT_EQ(ktic({"24c02", "read", "8", "1"}).out, "CD\n");
  check(ktic({"eeprom", "read", "0x", "1"}), {{"0x"}, 2, {}, {"ktic: not a number"}});
  check(ktic({"eeprom", "read", " 1", "1"}), {{"blank"}, 2, {}, {"ktic: not a number"}});
}

// What would be done is not what was asked: refused, with the reason.
TEST_F(Messages, RefusedInsteadOfDoingSomethingElse) {
  start("at24c02");
  ASSERT_EQ(ktic({"counter", "set", "3"}).exit, 0);
  const std::string speeds = "the reader takes these line speeds: 1200, 2400, 4800, 9600, 19200, 38400";
  const Case cases[] = {
      {{"counter", "inc", "-5"}, 2, {}, {"ktic: the amount must not be negative: -5"}},
      {{"counter", "dec", "-5"}, 2, {}, {"ktic: the amount must not be negative: -5"}},
      {{"counter", "set", "-1"}, 2, {}, {"ktic: the amount must not be negative: -1"}},
      {{"speed", "set", "12345"}, 2, {}, {speeds + " (not 12345)"}},
      {{"speed", "set", "-1"}, 2, {}, {speeds}},
      {{"speed", "set", "28800"}, 2, {}, {speeds}},  // a Windows-only speed
      {{"--speed", "12345", "status"}, 2, {}, {"not a line speed of the reader: 12345 (a serial device"}},
      // The library opens a device line at 9600 for these: refused, not changed.
      {{"--speed", "1200", "status"}, 2, {}, {"--speed 1200 is for a terminal's printer port (--config)"}},
      {{"--speed", "28800", "status"}, 2, {}, {"not a line speed of the reader: 28800"}},
  };
  for (const Case &c : cases) check(ktic(c.words), c);
  EXPECT_EQ(ktic({"counter", "read"}).out, "3\n");
  // The probe reads the device's configuration from memory, as the open does.
  check(ktic({"speed", "probe"}), {{"speed probe"}, 0, {"9600\n"}, {}});
}

TEST_F(Messages, ReaderStatusesNamedWithTheNextStep) {
  start("at24c02");
  const Case cases[] = {
      // An I2C card does not answer an SLE4442's commands.
      {{"4442", "read", "0", "4"},
       1,
       {},
       {"ktic: 4442 read: the reader answered status 0x93: the card has not been reset or does not answer (-147)\n"
        "ktic: next: ",
        "(ktic detect)"}},
      {{"--json", "4442", "read", "0", "4"}, 1, {"\"result\":-147", "\"next\":"}, {}},
  };
  for (const Case &c : cases) check(ktic(c.words), c);
  ASSERT_TRUE(sim_->remove_card());
  check(ktic({"24c02", "read", "0", "4"}),
        {{"empty slot"},
         1,
         {},
         {"ktic: 24c02 read: the reader answered status 0x86: no card in the slot (-134)\nktic: next: insert a card\n"}});
  // A CPU card answers 0x94 to a memory card's read: no code would help.
  ASSERT_TRUE(sim_->insert_card("cpu"));
  for (const char *card : {"4442", "24c02", "102"}) {
    const tooltest::ToolRun r = ktic({card, "read"});
    check(r, {{card}, 1, {}, {"status 0x94", "ktic: next: the card in the slot may take no such command: is it of this type? (ktic detect)"}});
    EXPECT_FALSE(contains(r.err, "present")) << r.err;
  }
  // After a code was presented, the next code is the step.
  start("sle4442");
  check(ktic({"4442", "present", "123456"}), {{"present"}, 1, {}, {"status 0x94", "ktic: next: present the right code"}});
}

// With --json every outcome is one JSON object with "result": the
// library's code, 0 on success, null when no operation ran (a usage or
// file error, with the exit status beside it).
TEST_F(Messages, JsonForEveryOutcome) {
  start("at24c02");
  struct Row {
    std::vector<std::string> words;
    int exit;
    std::string out;  // exactly, or its start when it ends in "..."
  } rows[] = {
      {{"des", "enc", "0123456789ABCDEF", "4E6F772069732074"},
       0,
       "{\"command\":\"des enc\",\"call\":\"DES_Encrypt\",\"result\":0,\"data\":\"3FA40E8A984D4815\"}\n"},
      {{"24c02", "read", "0xFC"}, 0, "{\"command\":\"24c02 read\",\"call\":\"srd_24c02\",\"result\":0,\"bytes\":4,\"data\":\"FFFFFFFF\"}\n"},
      {{"4442", "present"},
       2,
       "{\"command\":\"4442 present\",\"result\":null,\"exit\":2,\"error\":\"usage: ktic 4442 present HEX\"}\n"},
      {{"frobnicate"}, 2, "{\"command\":\"frobnicate\",\"result\":null,\"exit\":2,\"error\":\"unknown command 'frobnicate' (see: ktic help)\"}\n"},
      {{"--frobnicate", "status"}, 2, "{\"command\":\"\",\"result\":null,\"exit\":2,\"error\":\"unknown option --frobnicate..."},
      {{"eeprom", "write", "0", "zz"}, 2, "{\"command\":\"eeprom write\",\"result\":null,\"exit\":2,\"error\":\"bad hex: zz\"}\n"},
      {{"24c02", "write", "0", "@" + dir_.file("none")}, 4, "{\"command\":\"24c02 write\",\"result\":null,\"exit\":4,..."},
      {{"counter", "dec", "1000"}, 1, "{\"command\":\"counter dec\",\"call\":\"val_dec\",\"result\":-135,..."},
  };
  for (const Row &r : rows) {
    std::vector<std::string> words = r.words;
    words.insert(words.begin(), "--json");
    const tooltest::ToolRun run = ktic(words);
    EXPECT_EQ(run.exit, r.exit) << r.words[0] << "\n" << run.err;
    const size_t dots = r.out.size() > 3 && r.out.substr(r.out.size() - 3) == "..." ? r.out.size() - 3 : std::string::npos;
    if (dots == std::string::npos) EXPECT_EQ(run.out, r.out);
    else EXPECT_EQ(run.out.substr(0, dots), r.out.substr(0, dots)) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  }
}

// Open failures name the device or the file and the system's reason.
TEST_F(Messages, OpenFailuresNameTheDeviceAndTheReason) {
  const std::string plain = dir_.write("plain", "not a terminal");
  const std::string blank = dir_.file("a b");
  const std::string long_path = "/dev/" + std::string(60, 'x');
  const Case cases[] = {
      {{"--device", "/nonexistent", "status"}, 5, {}, {"ktic: cannot open /nonexistent: No such file or directory"}},
      {{"--device", dir_.path(), "status"}, 5, {}, {"ktic: cannot open " + dir_.path() + ": Is a directory"}},
      {{"--device", plain, "status"}, 5, {}, {"ktic: cannot use " + plain + ": not a terminal"}},
      {{"--device", blank, "status"}, 5, {}, {"ktic: cannot open " + blank + ": No such file or directory"}},
      {{"--device", long_path, "status"}, 5, {}, {"ktic: cannot open " + long_path + ": No such file or directory"}},
      {{"--config", dir_.file("none.cfg"), "status"},
       5,
       {},
       {"ktic: cannot open the configuration file " + dir_.file("none.cfg") + ": No such file or directory (-1)"}},
      {{"--device", "/nonexistent", "--json", "status"}, 5, {"\"result\":-16"}, {}},
  };
  for (const Case &c : cases) check(ktic(c.words, false), c);
}

// A device path that a configuration line could not carry (a blank, more
// than 57 characters) opens exactly that device, never another.
TEST_F(Messages, DevicePathsWithBlanksOrLongOpenThatDevice) {
  start("at24c02");
  const std::string blank = dir_.file("my reader");
  const std::string long_path = dir_.file(std::string(70, 'r'));
  fs::create_symlink(dir_.file("reader"), blank);
  fs::create_symlink(dir_.file("reader"), long_path);
  for (const std::string &path : {blank, long_path}) {
    const tooltest::ToolRun r = ktic({"--device", path, "24c02", "write", "0", "5A"}, false);
    EXPECT_EQ(r.exit, 0) << path << "\n" << r.err;
  }
  EXPECT_EQ(ktic({"24c02", "read", "0", "1"}).out, "5A\n");
  // Its shorter cut (what the configuration's rules would have opened) is
  // nothing: nothing else was opened.
  EXPECT_FALSE(fs::exists(dir_.file("myreader")));
}

// Data files: regular files (or standard input) no larger than the card
// can take; anything else is refused before a byte is sent (status 4).
TEST_F(Messages, DataFilesAreBoundedRegularFiles) {
  start("at24c64");
  ASSERT_EQ(ktic({"24c64", "write", "0", "00"}).exit, 0);
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir_.write("big", std::string(8193, 'x'));
  const std::string tail = dir_.write("tail", "12");
  const Case cases[] = {
      {{"24c64", "write", "0", "@" + dir_.path()}, 4, {}, {"ktic: cannot read " + dir_.path() + ": a directory"}},
      {{"24c64", "write", "0", "@/dev/zero"}, 4, {}, {"ktic: cannot read /dev/zero: not a regular file"}},
      {{"24c64", "write", "0", "@" + fifo}, 4, {}, {"not a regular file"}},
      {{"24c64", "write", "0", "@/proc/self/mem"}, 4, {}, {"ktic: cannot read /proc/self/mem: "}},
      {{"24c64", "write", "0", "@" + big}, 4, {}, {"holds more than the 8192 bytes this command can write"}},
      {{"24c64", "write", "8191", "@" + tail}, 4, {}, {"holds more than the 1 bytes"}},
      {{"24c64", "write", "0", "@" + dir_.file("none")}, 4, {}, {"No such file or directory"}},
      {{"24c64", "read", "0", "4", dir_.path()}, 4, {}, {"ktic: cannot write " + dir_.path()}},
  };
  for (const Case &c : cases) check(ktic(c.words), c);
  EXPECT_EQ(ktic({"24c64", "read", "0", "1"}).out, "00\n");  // nothing was written

  // @- reads standard input, bounded the same way.
  const std::string in = dir_.write("in", "\x12\x34");
  check(ktic({"24c64", "write", "0x10", "@-"}, true, in), {{"@-"}, 0, {"ok"}, {}});
  EXPECT_EQ(ktic({"24c64", "read", "0x10", "2"}).out, "12 34\n");
  check(ktic({"24c64", "write", "0", "@-"}, true, big), {{"@- big"}, 4, {}, {"standard input holds more than"}});
}

TEST_F(Messages, CallTextFilesMustBeRegularFiles) {
  start("at24c02");
  const Case cases[] = {
      {{"replay", "/dev/zero"}, 4, {}, {"ktic: cannot read /dev/zero: not a regular file"}, {"ok"}},
      {{"replay", dir_.path()}, 4, {}, {"a directory"}, {"ok"}},
      {{"issue", "/dev/zero", "1", "1"}, 4, {}, {"not a regular file"}, {"issued"}},
  };
  for (const Case &c : cases) check(ktic(c.words), c);
}

TEST_F(Messages, ControlBytesAreEscaped) {
  start("at24c02");
  const std::string evil = "\x1b]0;owned\x07";
  const Case cases[] = {
      {{evil}, 2, {}, {"ktic: unknown command '\\x1B]0;owned\\x07'"}},
      {{"24c02", "write", "0", "@/no\x1b[2Jsuch"}, 4, {}, {"cannot read /no\\x1B[2Jsuch"}},
      {{"--device", "/dev/a\tb", "status"}, 5, {}, {"/dev/a\\x09b"}},
  };
  for (const Case &c : cases) {
    const tooltest::ToolRun r = ktic(c.words, c.words[0] != "--device");
    check(r, c);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  }
}

TEST_F(Messages, ChipNamesAreTakenForCardNames) {
  start("sle4442");
  check(ktic({"SLE4442", "present", "FFFFFF"}), {{"SLE4442"}, 0, {"ok"}, {}});
  ASSERT_EQ(ktic({"sle4442", "write", "0x40", "AB"}).exit, 0);
  check(ktic({"4442", "read", "0x40", "1"}), {{"4442"}, 0, {"AB"}, {}});
  ASSERT_TRUE(sim_->insert_card("at24c64"));
  ASSERT_EQ(ktic({"AT24C64", "write", "0", "5A"}).exit, 0);
  check(ktic({"at24c64", "read", "0", "1"}), {{"at24c64"}, 0, {"5A"}, {}});
}

}  // namespace
