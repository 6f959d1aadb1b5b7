// The tool's own commands: each is a name for a row of the operations table
// with its arguments laid out from the words the user typed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ktic/open_reader.h"

namespace ktic::calls {
class Recorder;
struct Call;
struct Value;
struct RecordedCall;
}  // namespace ktic::calls

namespace ktic::tool {

// A command that is more than one call, or whose result needs shaping (a
// T=1 APDU, triple DES, a reply whose length the call does not report):
// it runs instead of the row's call and prints its own result. dev is the
// open handle (-1 when the command needs no reader); words are laid out as
// for the call. Returns the library's code, or sets usage_error.
struct RunContext {
  int dev = -1;
  bool json = false;
  bool trace = false;
  std::string label;  // the command's words, for the JSON output
  std::string usage_error;
  std::string file_error;  // a data or call-text file that cannot be used (exit status 4)
  int exit_status = -1;  // >= 0: the command printed its own outcome; exit with this
  std::string db_error{};  // the shared database cannot be reached or refuses (exit status 6)
  bool any_path = false;  // issue files may name files outside the working folder
  calls::Recorder *recorder = nullptr;  // --record: where successful card changes are written down
  std::string device{};  // the reader's device, as named
  // Issue on several readers at once: every reader named, none open yet
  // (dev is -1); the command opens them at once (open_readers).
  std::vector<ReaderChoice> readers{};
};

// With --record: writes down a successful call of a table row with the
// values it was called with, and says on standard error when a card change
// cannot be written down. The second form lays the numbers and the data out
// as the operation's row takes them.
void record_call(const RunContext &ctx, const calls::Call &c, const std::vector<calls::Value> &v);
void record_call(const RunContext &ctx, const char *operation, const std::vector<long long> &numbers,
                 const std::vector<uint8_t> &data = {});
// A statement made by the command itself (an APDU with the status word it got).
void record_call(const RunContext &ctx, const calls::RecordedCall &call);
using Runner = long long (*)(RunContext &ctx, const std::vector<std::string> &words);

struct Command {
  const char *words;    // the command as typed, e.g. "eeprom write"
  const char *call;     // the operation it runs ("" for a command that is not one call)
  // How the operation's arguments are made from the user's words: "$k" the
  // k-th word (from 1), "$k?D" the same with a default, "#k" the number of
  // bytes in hex word k, anything else as it stands.
  const char *layout;
  int min_words, max_words;
  const char *usage;
  bool text_output = false;  // the output buffer is text (a version string)
  bool needs_reader = true;
  Runner run = nullptr;
  const char *what = nullptr;  // one line of meaning, for the help and the man page
  // Refuses words the operation would take but not do what they say (a
  // negative amount, a speed the reader lacks): "" or the usage error.
  std::string (*check)(const std::vector<std::string> &words) = nullptr;
  // The runner reads the words as typed, not laid out (an empty word is
  // then one the user gave).
  bool own_words = false;
};

const std::vector<Command> &commands();
// Each group's commands, in its own file.
std::vector<Command> reader_commands();    // commands.cpp
std::vector<Command> security_commands();  // commands_security.cpp
std::vector<Command> eeprom_commands();    // commands_eeprom.cpp
std::vector<Command> cpu_commands();       // commands_cpu.cpp
std::vector<Command> issue_commands();     // commands_issue.cpp
std::vector<Command> journal_commands();   // commands_journal.cpp (part of the issuing group)
std::vector<Command> db_commands();        // commands_db.cpp (the same group): a database stations share
// A shared batch's progress per station and reader, once or (watch) again
// and again until it is done or Ctrl-C (commands_db.cpp).
long long db_progress(RunContext &c, const std::string &db, bool watch);
// ktic issue TEMPLATE --records FILE ...: one card per record, through the
// journal (commands_issue_records.cpp).
long long issue_records_run(RunContext &c, const std::vector<std::string> &words);
// Its words checked before a reader is opened: "" or the usage error.
std::string issue_records_check(const std::vector<std::string> &words);
extern const char *const kIssueRecordsUsage;
std::vector<Command> detect_commands();    // commands_detect.cpp

// Finds the command whose words start args; sets used to how many words
// named it.
const Command *match(const std::vector<std::string> &args, size_t &used);

// The operation's argument words for a command, or an error text in err.
std::vector<std::string> lay_out(const Command &c, const std::vector<std::string> &words, std::string &err);

}  // namespace ktic::tool
