/*
 * Builds the tool's help text, man page, version line and bash completion script from the command
 * tables. kSections groups the rows that each table function returns, and lines_of folds card rows
 * that differ only in their first word into one "CARD ..." line. print_help, print_man_page and
 * print_bash_completion all walk the same sections, so the three outputs list the same commands.
 * Text bound for the man page goes through roff, which escapes backslashes, hyphens and a leading
 * dot or quote.
 */
#include "tools/ktic/help.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "calls/calls.h"
#include "cards/card_names.h"
#include "ktic.h"
#include "link/line_speeds.h"
#include "tools/ktic/open_reader.h"
#include "tools/ktic/output.h"

#ifndef KTIC_VERSION
// Used when the build gives no KTIC_VERSION; it appears in the version line, the JSON version
// object and the man page header.
#define KTIC_VERSION "unknown"
#endif

namespace ktic::tool {

namespace {

// value is the placeholder shown after the option, or null for an option that takes no value.
struct Option {
  const char *name, *value, *what;
};
// The order here is the order in the help text and the man page, and the names also become the
// completion words offered for an argument that starts with a dash.
const Option kOptions[] = {
    {"--device", "PATH", "the reader's serial device (or set KTIC_DEVICE); issue takes several, one per reader"},
    {"--config", "FILE", "a link configuration file, e.g. for a terminal's printer port (or set KTIC_CONFIG)"},
    {"--speed", "BPS", "the line speed the reader is set to (default 9600)"},
    {"--trace", nullptr, "show every frame as hex on standard error (-> sent, <- received)"},
    {"--json", nullptr, "print the result as one JSON value on standard output (see JSON OUTPUT in man ktic)"},
    {"--record", "FILE", "add the card changes the command makes to FILE as call text (an issue file)"},
    {"--any-path", nullptr, "let issue files include and write files outside the working folder or through symbolic links"},
    {"--help", nullptr, "this help; ktic GROUP --help for one group"},
    {"--version", nullptr, "the tool's and the library's version (also -V)"},
};

// Puts the detect rows after the reader's own rows, so both show as one "reader" section.
std::vector<Command> reader_and_detect() {
  std::vector<Command> c = reader_commands();
  for (const Command &d : detect_commands()) c.push_back(d);
  return c;
}

// The tool's own words, beside the table's commands.
std::vector<Command> general_commands() {
  // Every row has a what text, so meaning() returns it and never looks up an operation by the
  // empty call name; the runner is null.
  return {
      {"call", "", "", 0, 0, "call NAME ARGS...", false, false, nullptr,
       "any operation of the library by its name (see: ktic list)"},
      {"list", "", "", 0, 0, "list", false, false, nullptr,
       "every operation with the kinds of its arguments"},
      {"help", "", "", 0, 0, "help [GROUP]", false, false, nullptr,
       "this help, or one group's (e.g. ktic help 4442)"},
      {"version", "", "", 0, 0, "version", false, false, nullptr,
       "the tool's and the library's version"},
  };
}

// key is the word for "help GROUP" and for the completion line "help KEY"; rows is called afresh
// each time a section is printed, listed or completed.
struct Section {
  const char *key, *title;
  std::vector<Command> (*rows)();
  bool cards;  // the rows are one set per card: shown once with CARD
};
// The order here is the order of the sections in the help text, the man page and the completion
// words.
const Section kSections[] = {
    {"reader", "The reader", reader_and_detect, false},
    {"security-cards", "Security memory cards (SLE4442/4432, SLE4428/4418, SLE4404/4406, AT88SC)", security_commands,
     true},
    {"eeprom-cards", "EEPROM and flash cards (AT24C, AT93C, AT45D041)", eeprom_commands, true},
    {"cpu-sam-des", "CPU cards, SAM and DES", cpu_commands, false},
    {"issuing", "Issuing cards from a call-text file", issue_commands, false},
    {"general", "Any operation, and the tool itself", general_commands, false},
};

// Returns the whole string when it has no blank: "4442 read" gives "4442", "list" gives "list".
std::string first_word(const std::string &s) { return s.substr(0, s.find(' ')); }


// A row's meaning; a row without one borrows its operation's help.
std::string meaning(const Command &c) {
  // Falls back to the operation's help text, and to an empty string when no operation has that
  // name.
  if (c.what) return c.what;
  const calls::Call *call = calls::find(c.call);
  return call ? call->help : "";
}

// One line of help (and the man page): the syntax, then what it does; a
// card row stands for the cards named in chips.
struct Line {
  // chips stays empty for a row that is not a card row, or one that every card of the section has.
  std::string usage, what, chips;
};

// In a card section, a row whose first word is a card name becomes "CARD" plus the rest of its
// usage and merges with an earlier line that has the same usage and meaning. For example, "4442
// read [ADDR [LEN]]" and "4432 read [ADDR [LEN]]" become one "CARD read [ADDR [LEN]]" line with
// chips 4442 and 4432, while "102 read [ZONE ADDR [LEN]]" gets a line of its own.
std::vector<Line> lines_of(const Section &s) {
  std::vector<Line> out;
  // Parallel to out: chips[i] collects the card words of out[i].
  std::vector<std::vector<std::string>> chips;
  size_t cards = 0;
  std::vector<std::string> seen;
  for (const Command &c : s.rows()) {
    const std::string first = first_word(c.usage);
    // Every line pushed to out needs its entry in chips, even an empty one, so that the two
    // vectors stay index-aligned.
    if (!s.cards || !ktic::cards::canonical_card_name(first)) {
      out.push_back({c.usage, meaning(c), ""});
      chips.emplace_back();
      continue;
    }
    // cards counts the distinct card words in the section, and the test at the end compares
    // against it.
    if (std::find(seen.begin(), seen.end(), first) == seen.end()) seen.push_back(first), ++cards;
    const std::string usage = "CARD" + std::string(c.usage).substr(first.size());
    size_t i = 0;
    while (i < out.size() && !(out[i].usage == usage && out[i].what == meaning(c))) ++i;
    // A new line starts with an empty chip list; the next line then adds the first card to it.
    if (i == out.size()) out.push_back({usage, meaning(c), ""}), chips.emplace_back();
    chips[i].push_back(first);
  }
  for (size_t i = 0; i < out.size(); ++i) {
    // A line that every card has keeps an empty chips field. In the security section, "CARD check"
    // comes from each family's memory(), so it is printed under "every CARD" and gets no "(...
    // only)" in the man page.
    if (chips[i].empty() || chips[i].size() == cards) continue;
    for (const std::string &k : chips[i]) out[i].chips += (out[i].chips.empty() ? "" : " ") + k;
  }
  return out;
}

// Card words in the order they first appear, each once; first words that are not card names are
// skipped.
std::string card_list(const Section &s) {
  std::string list;
  std::vector<std::string> seen;
  for (const Command &c : s.rows()) {
    const std::string first = first_word(c.usage);
    if (!ktic::cards::canonical_card_name(first) || std::find(seen.begin(), seen.end(), first) != seen.end()) continue;
    seen.push_back(first);
    list += (list.empty() ? "" : " ") + first;
  }
  return list;
}

void print_line(std::FILE *to, const std::string &usage, const std::string &what) {
  // Usage is padded to 34 columns. A longer usage takes a line of its own, and its description
  // goes on the next line after a blank field of the same width, so all descriptions stay in one
  // column.
  if (usage.size() <= 34) std::fprintf(to, "  %-34s  %s\n", usage.c_str(), what.c_str());
  else std::fprintf(to, "  %s\n  %-34s  %s\n", usage.c_str(), "", what.c_str());
}

// Lines are grouped by their chip set, and the sets are printed in the order they first appear.
void print_section(std::FILE *to, const Section &s) {
  std::fprintf(to, "%s:\n", s.title);
  if (s.cards) std::fprintf(to, "  (CARD is one of: %s)\n", card_list(s).c_str());
  // Card rows come in runs for the same cards: each run under its cards.
  const std::vector<Line> lines = lines_of(s);
  std::vector<std::string> sets;
  for (const Line &l : lines)
    if (std::find(sets.begin(), sets.end(), l.chips) == sets.end()) sets.push_back(l.chips);
  for (const std::string &set : sets) {
    // A section that is not a card section prints no subheading: all of its chip sets are empty,
    // so there is only one group.
    if (s.cards) std::fprintf(to, " %s:\n", set.empty() ? "every CARD" : set.c_str());
    for (const Line &l : lines)
      if (l.chips == set) print_line(to, l.usage, l.what);
  }
}

void print_exit_statuses(std::FILE *to) {
  std::fprintf(to, "Exit status:\n");
  // The statuses and their meanings come from exit_meanings(); the man page lists the same table.
  for (const ExitMeaning &e : exit_meanings()) std::fprintf(to, "  %d  %s\n", e.status, e.meaning);
  std::fprintf(to, "The library's own code is always on standard error, and is \"result\" with --json.\n");
}

// ---- roff ----------------------------------------------------------------------

std::string roff(const std::string &s) {
  // A backslash becomes \e and a hyphen becomes \-, so man shows a real minus sign and options
  // copied from the page still work.
  std::string o;
  for (char c : s) {
    if (c == '\\') o += "\\e";
    else if (c == '-') o += "\\-";
    else o += c;
  }
  // A line starting with a dot or a quote would be read as a request.
  if (!o.empty() && (o[0] == '.' || o[0] == '\'')) o = "\\&" + o;
  return o;
}

// What each command prints with --json, for the man page.
struct JsonShape {
  const char *commands, *shape;
};
// Used only for the man page: this text describes the JSON shapes and takes no part in producing
// them.
const JsonShape kJsonShapes[] = {
    {"any command that runs one operation (status, eeprom read, CARD read, call NAME ...)",
     "{\"command\":\"eeprom read\",\"call\":\"srd_eeprom\",\"result\":0, ...} with \"data\" (bytes read, "
     "in hex), \"text\" (a version) or \"value\" (a number the operation gives)"},
    {"CARD read, CARD write (the card commands that move bytes)",
     "{\"command\":...,\"call\":...,\"result\":0,\"bytes\":N} with \"data\" (hex) for a read and \"file\" "
     "when one was written"},
    {"a failed operation",
     "{\"command\":...,\"call\":...,\"result\":CODE,\"error\":TEXT} and \"next\", the next step, where "
     "there is one"},
    {"a refusal before or instead of an operation (a usage, file or database error)",
     "{\"command\":...,\"result\":null,\"exit\":STATUS,\"error\":TEXT}"},
    {"version, --version", "{\"command\":\"version\",\"result\":0,\"ktic\":VERSION,\"libktic\":TEXT}"},
    {"list", "[{\"name\":...,\"kinds\":...,\"help\":...}, ...], one object an operation"},
    {"detect",
     "{\"command\":\"detect\",\"call\":\"chk_card\",\"result\":0,\"code\":N,\"name\":...,\"note\":...} and "
     "\"atr\" for a microprocessor card"},
    {"cpu reset, sam reset", "{...,\"atr\":HEX}"},
    {"cpu apdu, sam apdu",
     "{...,\"data\":HEX,\"sw\":\"9000\",\"meaning\":TEXT} for one APDU; for several (words, or lines of "
     "@FILE) an array of these, each with its \"apdu\", and {...,\"atr\":HEX} for a reset line"},
    {"cpu raw, des enc, des dec", "{...,\"data\":HEX}"},
    {"replay", "{\"command\":\"replay\",\"result\":0}, or {...,\"result\":CODE,\"statement\":N,\"error\":TEXT}"},
    {"issue FILE",
     "an array (or the one object) of {\"command\":\"issue\",\"result\":0,\"issued\":N}, one a card, with "
     "\"reader\" when several issue; a failure as {...,\"result\":CODE,\"card\":N,\"statement\":N,"
     "\"error\":TEXT}"},
    {"issue TEMPLATE --records ...",
     "an array, printed as its cards come: {...,\"record\":KEY,\"serial\":N,\"count\":N,\"per_minute\":X} a card issued, {...,"
     "\"result\":CODE,\"record\":KEY,\"serial\":N,\"statement\":N,\"error\":TEXT} a card that failed, then "
     "the run's account {\"command\":\"issue\",\"result\":0,\"records\":N,\"issued\":N,\"failed\":N,"
     "\"spoiled\":N,\"doubt\":N,\"in_flight\":N,\"pending\":N,\"journal\":TEXT}, on a shared batch with "
     "\"station\":{\"name\":NAME,\"records\":N and the same counts of the station's own cards}"},
    {"journal FILE|DATABASE",
     "{\"command\":\"journal\",\"result\":0,\"journal\":PATH (null for a database),\"template_sha256\":HEX,"
     "\"records_sha256\":HEX,\"records\":N,\"attempts\":N,\"issued\":N,\"failed\":N,\"spoiled\":N,"
     "\"doubt\":N,\"in_flight\":N,\"pending\":N,\"stray_attempts\":N}"},
    {"journal ... --state STATE", "{...,\"state\":STATE,\"records\":[ROW, ...]}"},
    {"journal ... --json (the export)",
     "{...,\"attempts\":[ROW, ...]}; without the tool's --json the same rows one a line. ROW: {\"key\",\"state\","
     "\"attempt\",\"serial\",\"device\",\"reader_snr\",\"started\",\"ended\",\"outcome\",\"statement\","
     "\"code\",\"note\",\"written_sha256\"}"},
    {"journal DATABASE --release STATION", "{...,\"released\":STATION,\"issued\":N,\"doubt\":N,\"closed\":N}"},
    {"db init", "{\"command\":\"db init\",\"result\":0,\"schema_before\":N,\"schema\":N}"},
    {"db import", "{\"command\":\"db import\",\"result\":0,\"records\":N,\"file\":PATH}"},
    {"db status",
     "{\"command\":\"db status\",\"result\":0,\"records\":N,\"issued\":N,\"failed\":N,\"spoiled\":N,"
     "\"doubt\":N,\"in_flight\":N,\"pending\":N,\"done\":BOOL,\"readers\":[{\"station\",\"reader\" and the same counts}, "
     "...]}; --watch is for people and refused with --json"},
};

void print_json_shapes() {
  std::printf(".SH JSON OUTPUT\n"
              "With \\fB\\-\\-json\\fR the tool prints one JSON value on standard output when the command has "
              "ended, and nothing else there: the command's object, or an array of objects in the order they "
              "came for a command that makes several (issue \\-\\-records prints its array as its cards come, "
              "and ends it when the run ends). Text is UTF\\-8; bytes are upper-case hex without "
              "blanks. \"result\" is the library's code (0 on success), null when no operation ran.\n");
  // The shapes as written: no hyphens added, no blanks stretched.
  std::printf(".nh\n.ad l\n");
  // Each entry is one tagged paragraph, with the commands as the tag and the shape as the body.
  for (const JsonShape &s : kJsonShapes) std::printf(".TP\n%s\n%s\n", roff(s.commands).c_str(), roff(s.shape).c_str());
  // Turns back on the adjustment and hyphenation that were switched off before the entries.
  std::printf(".ad b\n.hy\n");
}

}  // namespace

// True when w is the first word of any command; the completion script offers a chip alias only for
// a card name that passes this test.
bool is_command_word(const std::string &w) {
  for (const Command &c : commands())
    if (first_word(c.words) == w) return true;
  return false;
}

void print_version(bool json) {
  // A zero-filled 32-byte buffer for lib_ver to fill; the text line passes it through printable,
  // and the JSON line passes it through json_string.
  char lib[32] = {};
  lib_ver(lib);
  if (json)
    json_emit("{\"command\":\"version\",\"result\":0,\"ktic\":" + json_string(KTIC_VERSION) +
              ",\"libktic\":" + json_string(lib) + "}");
  else
    std::printf("ktic %s (libktic %s)\n", KTIC_VERSION, printable(lib).c_str());
}

void print_short_usage(std::FILE *to) {
  std::fprintf(to, "usage: ktic [--device PATH | --config FILE] [--speed BPS] [--trace] [--json] COMMAND ...\n");
}

// Order of lookup: an empty group gives everything, a section key gives that section, and
// otherwise the group is taken as a command's first word. For example, "help 4442" is not a
// section key, so it prints every "4442 ..." row under the card's name line. Returns false when no
// command starts with the group, and prints nothing in that case.
bool print_help(std::FILE *to, const std::string &group) {
  if (group.empty()) {
    print_short_usage(to);
    std::fprintf(to, "\nOptions:\n");
    for (const Option &o : kOptions)
      print_line(to, std::string(o.name) + (o.value ? std::string(" ") + o.value : ""), o.what);
    for (const Section &s : kSections) {
      std::fprintf(to, "\n");
      print_section(to, s);
    }
    std::fprintf(to, "\nCard names: the chip names are taken too (ktic sle4442 read = ktic 4442 read).\n");
    std::fprintf(to, "Numbers are decimal or 0x-hexadecimal; HEX is bytes in hex (blanks or colons between bytes);\n"
                     "@FILE takes a file's bytes (@- standard input). Bytes read show on a terminal\n"
                     "16 a line with their addresses and characters, elsewhere as one line of hex.\n\n");
    print_exit_statuses(to);
    return true;
  }
  for (const Section &s : kSections)
    if (group == s.key) {
      print_section(to, s);
      return true;
    }
  // A command's first word: every command that starts with it.
  std::vector<const Command *> rows;
  for (const Command &c : commands())
    if (first_word(c.words) == group) rows.push_back(&c);
  if (rows.empty()) return false;
  // The name line appears only when find_card_name knows the group; a group such as "cpu" prints
  // only its rows.
  if (const ktic::cards::CardName *n = ktic::cards::find_card_name(group))
    std::fprintf(to, "ktic %s: %s, %s\n", n->name, n->chip, n->about);
  for (const Command *c : rows) print_line(to, c->usage, meaning(*c));
  return true;
}

void print_usage(std::FILE *to, const Command &c) {
  // Prints the row's usage and its meaning, which may be borrowed from the operation's help, on
  // standard error or wherever the caller points.
  std::fprintf(to, "ktic: usage: ktic %s\nktic:   %s\n", c.usage, meaning(c).c_str());
}

void print_man_page() {
  // The date field is left empty, and the tool's version goes in the footer.
  std::printf(".TH KTIC 1 \"\" \"ktic %s\" \"User Commands\"\n", KTIC_VERSION);
  std::printf(".SH NAME\nktic \\- talk to a contact IC-card reader, real or virtual\n");
  std::printf(".SH SYNOPSIS\n.B ktic\n[\\fB\\-\\-device\\fR \\fIPATH\\fR | \\fB\\-\\-config\\fR \\fIFILE\\fR] "
              "[\\fB\\-\\-speed\\fR \\fIBPS\\fR] [\\fB\\-\\-trace\\fR] [\\fB\\-\\-json\\fR] \\fICOMMAND\\fR ...\n");
  std::printf(".br\n.B ktic \\-\\-help\\fR | \\fBhelp\\fR [\\fIGROUP\\fR]\n.br\n.B ktic \\-\\-version\n");
  std::printf(".SH DESCRIPTION\n"
              "ktic runs the library's operations on a card reader from a shell or a script: the reader's own "
              "memory, password and counter, memory cards, CPU cards and SAMs, and issuing cards from a "
              "call-text file. Results go to standard output as hex or text (or one JSON object with "
              "\\fB\\-\\-json\\fR); bytes read show on a terminal 16 a line with their addresses and "
              "characters, as hexdump \\-C shows them, and elsewhere as one line of hex; failures go to standard error with the library's code, the reader's status "
              "named, and the next step where there is one.\n.PP\n"
              "Numbers are decimal or 0x-hexadecimal (never octal). HEX is bytes in hex, two digits a byte, with blanks, tabs or colons allowed between bytes (never inside one). "
              "@FILE gives a file's bytes (@\\- standard input); it must be a regular file no larger than what "
              "the command can write. Card names may be given as the chip names too (sle4442 for 4442).\n");
  std::printf(".SH OPTIONS\n");
  for (const Option &o : kOptions) {
    std::printf(".TP\n.B %s", roff(o.name).c_str());
    if (o.value) std::printf(" \\fI%s\\fR", o.value);
    std::printf("\n%s\n", roff(o.what).c_str());
  }
  std::printf(".SH COMMANDS\n");
  // Uses the same lines_of as the help text. A card line that not every card has ends with "(chips
  // only)" in place of the help's per-set subheadings.
  for (const Section &s : kSections) {
    std::printf(".SS %s\n", roff(s.title).c_str());
    if (s.cards) std::printf("CARD is one of: %s.\n", card_list(s).c_str());
    for (const Line &l : lines_of(s)) {
      std::printf(".TP\n.B ktic %s\n%s", roff(l.usage).c_str(), roff(l.what).c_str());
      if (!l.chips.empty()) std::printf(" (%s only)", roff(l.chips).c_str());
      std::printf("\n");
    }
  }
  print_json_shapes();
  std::printf(".SH EXIT STATUS\n");
  for (const ExitMeaning &e : exit_meanings()) std::printf(".TP\n.B %d\n%s\n", e.status, roff(e.meaning).c_str());
  std::printf(".PP\nThe library's own code is always printed on standard error, and is \"result\" with "
              "\\fB\\-\\-json\\fR.\n");
  // The order of the two entries matches the fallback order they describe: the options first, then
  // KTIC_DEVICE, then KTIC_CONFIG.
  std::printf(".SH ENVIRONMENT\n.TP\n.B KTIC_DEVICE\nthe reader's serial device when neither \\fB\\-\\-device\\fR "
              "nor \\fB\\-\\-config\\fR is given\n.TP\n.B KTIC_CONFIG\na link configuration file, when neither "
              "option nor KTIC_DEVICE is given\n");
  std::printf(".SH EXAMPLES\n.nf\n"
              "ktic \\-\\-device /dev/ttyS0 status\n"
              "ktic \\-\\-device /dev/ttyS0 4442 present FFFFFF\n"
              "ktic \\-\\-device /dev/ttyS0 24c64 read 0 8192 card.bin\n"
              "ktic \\-\\-device /dev/ttyS0 24c64 write 0 @card.bin\n"
              "ktic \\-\\-device /dev/ttyS0 cpu reset\n"
              "ktic \\-\\-device /dev/ttyS0 cpu apdu 0084000008\n"
              "ktic \\-\\-json \\-\\-device /dev/ttyS0 counter read\n"
              "ktic \\-\\-device /dev/ttyS0 speed probe\n"
              ".fi\n");
  std::printf(".SH SEE ALSO\n.BR ktic\\-sim (1)\n");
}

// The completion script gets four lists: the option names, the line speeds, "chip:card" alias
// pairs, and one line per command's full words. The command lines are followed by "call NAME" for
// each operation and "help KEY" for each section.
void print_bash_completion() {
  std::string options, speeds, lines, chips;
  for (const Option &o : kOptions) options += std::string(options.empty() ? "" : " ") + o.name;
  for (const line_speeds::Row &r : line_speeds::kRows)
    if (r.linux_direct || r.linux_aux) speeds += (speeds.empty() ? "" : " ") + std::to_string(r.bps);
  // A card's chip name in lower case and its canonical name: "sle4442:4442".
  for (const ktic::cards::CardName &c : ktic::cards::kCardNames) {
    const std::string chip = ktic::cards::chip_key(c);
    // A pair is added only when the chip key differs from the card's name and that name starts a
    // command.
    if (chip != c.name && is_command_word(c.name)) chips += (chips.empty() ? "" : " ") + chip + ":" + c.name;
  }
  // Each line holds one full word sequence; the script matches the typed words against the start
  // of these lines.
  auto add = [&](const std::string &w) { lines += w + "\n"; };
  for (const Section &s : kSections)
    for (const Command &c : s.rows()) add(c.words);
  for (const calls::Call &c : calls::table()) add(std::string("call ") + c.name);
  for (const Section &s : kSections) add(std::string("help ") + s.key);
  std::printf("# bash completion for ktic, made by ktic --bash-completion\n");
  std::printf("_ktic_commands='%s'\n", lines.c_str());
  std::printf("_ktic_chips='%s'\n", chips.c_str());
  // The two %s slots take the speeds and then the options. Each %%%% becomes %% in the output,
  // which is bash's longest-suffix removal. The script skips the value after --device, --config,
  // --speed or --record, and turns a first word that is a chip alias into the card name. It then
  // offers the next word of each line that starts with the words typed so far, and falls back to
  // file names when no line matches.
  std::printf(
      "_ktic() {\n"
      "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "  case \"$prev\" in\n"
      "    --device|--config|--record) COMPREPLY=($(compgen -f -- \"$cur\")); return;;\n"
      "    --speed) COMPREPLY=($(compgen -W '%s' -- \"$cur\")); return;;\n"
      "  esac\n"
      "  local i=1 words=() w pair\n"
      "  while [ $i -lt $COMP_CWORD ]; do\n"
      "    w=\"${COMP_WORDS[i]}\"\n"
      "    case \"$w\" in\n"
      "      --device|--config|--speed|--record) i=$((i + 1));;\n"
      "      -*) ;;\n"
      "      *)\n"
      "        # A chip name stands for the card's own name (sle4442: 4442).\n"
      "        if [ ${#words[@]} -eq 0 ]; then\n"
      "          for pair in $_ktic_chips; do\n"
      "            [ \"${w,,}\" = \"${pair%%%%:*}\" ] && w=\"${pair#*:}\"\n"
      "          done\n"
      "        fi\n"
      "        words+=(\"$w\");;\n"
      "    esac\n"
      "    i=$((i + 1))\n"
      "  done\n"
      "  if [ ${#words[@]} -eq 0 ] && [[ \"$cur\" == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W '%s' -- \"$cur\")); return\n"
      "  fi\n"
      "  local prefix=\"${words[*]}\" next=\"\" line rest\n"
      "  while IFS= read -r line; do\n"
      "    [ -z \"$line\" ] && continue\n"
      "    if [ -z \"$prefix\" ]; then next+=\" ${line%%%% *}\"\n"
      "    elif [[ \"$line\" == \"$prefix \"* ]]; then rest=\"${line#\"$prefix \"}\"; next+=\" ${rest%%%% *}\"\n"
      "    fi\n"
      "  done <<< \"$_ktic_commands\"\n"
      "  if [ -z \"$prefix\" ]; then\n"
      "    for pair in $_ktic_chips; do next+=\" ${pair%%%%:*}\"; done\n"
      "  fi\n"
      "  if [ -z \"$next\" ]; then COMPREPLY=($(compgen -f -- \"$cur\")); return; fi\n"
      "  # Each candidate once, in the table's order.\n"
      "  local -A seen=()\n"
      "  COMPREPLY=()\n"
      "  for w in $(compgen -W \"$next\" -- \"${cur,,}\"); do\n"
      "    [ -n \"${seen[$w]}\" ] && continue\n"
      "    seen[$w]=1\n"
      "    COMPREPLY+=(\"$w\")\n"
      "  done\n"
      "}\n"
      "complete -F _ktic ktic\n",
      speeds.c_str(), options.c_str());
}

}  // namespace ktic::tool
