// What the tool says about itself, all made from the command table: the
// version, the help (whole or for one group), a command's usage, and for the
// install a man page and a bash completion script.
#pragma once

#include <cstdio>
#include <string>

#include "tools/ktic/commands.h"

namespace ktic::tool {

// The tool's and the library's version; with json one JSON object.
void print_version(bool json = false);
// True when a command of the table starts with the word ("4442", "eeprom").
bool is_command_word(const std::string &w);
// The whole help, or one group's: a section ("reader", "security-cards",
// "eeprom-cards", "cpu-sam-des", "issuing") or a command's first word
// ("4442", "eeprom", "cpu"). False when group names none.
bool print_help(std::FILE *to, const std::string &group = "");
// "usage: ktic WORDS ARGS" and the command's meaning, each line after prefix.
void print_usage(std::FILE *to, const Command &c);
// The help's first lines: the synopsis and where to find more.
void print_short_usage(std::FILE *to);
void print_man_page();
void print_bash_completion();

}  // namespace ktic::tool
