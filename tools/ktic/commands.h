// The tool's own commands: each is a name for a row of the operations table
// with its arguments laid out from the words the user typed.
#pragma once

#include <string>
#include <vector>

namespace ktic::tool {

struct Command {
  const char *words;    // the command as typed, e.g. "eeprom write"
  const char *call;     // the operation it runs
  // How the operation's arguments are made from the user's words: "$k" the
  // k-th word (from 1), "$k?D" the same with a default, "#k" the number of
  // bytes in hex word k, anything else as it stands.
  const char *layout;
  int min_words, max_words;
  const char *usage;
  bool text_output = false;  // the output buffer is text (a version string)
  bool needs_reader = true;
};

const std::vector<Command> &commands();
// Each group's commands, in its own file.
std::vector<Command> reader_commands();    // commands.cpp
std::vector<Command> security_commands();  // commands_security.cpp
std::vector<Command> eeprom_commands();    // commands_eeprom.cpp
std::vector<Command> cpu_commands();       // commands_cpu.cpp

// Finds the command whose words start args; sets used to how many words
// named it.
const Command *match(const std::vector<std::string> &args, size_t &used);

// The operation's argument words for a command, or an error text in err.
std::vector<std::string> lay_out(const Command &c, const std::vector<std::string> &words, std::string &err);

}  // namespace ktic::tool
