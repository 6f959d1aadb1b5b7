// Issuing with records and the journal command, in a tool built without
// SQLite: they say so.
#include "tools/ktic/commands.h"

namespace ktic::tool {

namespace {

long long journal_absent(RunContext &c, const std::vector<std::string> &) {
  c.usage_error = "this ktic was built without SQLite: it has no issuing journal";
  return 0;
}

}  // namespace

const char *const kIssueRecordsUsage = "usage: ktic issue TEMPLATE --records FILE ...";

long long issue_records_run(RunContext &c, const std::vector<std::string> &words) {
  return journal_absent(c, words);
}

std::string issue_records_check(const std::vector<std::string> &) {
  return "this ktic was built without SQLite: it has no issuing journal";
}

std::vector<Command> journal_commands() {
  return {{"journal", "", "$1 $2 $3 $4", 0, 4, "journal FILE [--state STATE] [--csv | --json]", false, false,
           journal_absent, "an issuing journal (this build has none: it lacks SQLite)"}};
}

}  // namespace ktic::tool
