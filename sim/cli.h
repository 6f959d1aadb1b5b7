// ktic-sim's command line: its options in one table, read by the parser,
// by --help and by the man page (--man-page), so the three cannot drift.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/printable.h"

namespace ktic::sim {

struct CliOption {
  const char *name;   // "--card"; "-h, --help" lists two spellings
  const char *value;  // the value's name, nullptr for a flag
  const char *help;   // one line for --help
  const char *more;   // further paragraphs for the man page, or nullptr
  bool hidden = false;  // not in --help nor the man page
};

const std::vector<CliOption> &cli_options();
// The row for an option as typed ("-h", "--help", "--card"), or nullptr.
const CliOption *find_cli_option(std::string_view arg);

std::string help_text();
// The line speeds the reader has, "1200, 2400, ...".
std::string speed_list();
// The man page ktic-sim(1) in roff.
std::string man_page(const std::string &version);

// Text for a terminal: control bytes and bytes from 0x7F as \xNN.
using ktic::printable;

}  // namespace ktic::sim
