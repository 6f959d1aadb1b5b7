// The journal command of a tool built without SQLite: it says so.
#include "tools/ktic/commands.h"

namespace ktic::tool {

namespace {

long long journal_absent(RunContext &c, const std::vector<std::string> &) {
  c.usage_error = "this ktic was built without SQLite: it has no issuing journal";
  return 0;
}

}  // namespace

std::vector<Command> journal_commands() {
  return {{"journal", "", "$1 $2 $3 $4", 0, 4, "journal FILE [--state STATE] [--csv | --json]", false, false,
           journal_absent, "an issuing journal (this build has none: it lacks SQLite)"}};
}

}  // namespace ktic::tool
