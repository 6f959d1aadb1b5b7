// Replaying call text: each statement of an issue file runs as one library
// call on the caller's open reader, taking its data from the statement's
// block and writing what it reads to the file the statement names.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_text.h"
#include "calls/files.h"

namespace ktic::calls {

// The result for a file, syntax or data problem of a statement (a library
// code is never positive, so the two cannot be confused).
constexpr int kReplayFileError = 254;

struct ReplayResult {
  long long code = 0;  // 0, kReplayFileError, or the failing call's result
  size_t index = 0;    // the failing statement, from 0
  std::string why;     // what went wrong, for people
  size_t statements = 0;  // statements run successfully
};

// The most data bytes one file's blocks may produce together, and the most
// statements it may hold: no file can keep a reader busy without end.
constexpr unsigned long long kMaxFileBytes = 32ull << 20;
constexpr size_t kMaxStatements = 100000;

// One statement that writes a card, with the bytes it wrote (or would
// write): args are the numeric arguments after the counting rules (a count
// of 0 or -1 already made the real count), data the bytes the card gets
// (the block's first count units; empty for erases, fuses and the like).
struct WrittenArea {
  size_t index = 0;  // the statement, from 0
  std::string name;  // the operation, lowercased
  std::array<long long, 4> args{};
  size_t arg_count = 0;
  std::vector<uint8_t> data;
  // A write by APDU (name "cpu_transmit", args CLA INS P1 P2, data its data
  // field): the SELECT commands the card had taken since its reset, which
  // lead a reader back to the file written.
  std::vector<std::vector<uint8_t>> selects;
};

// What a replay adds to the plain one: fields in the data blocks, and a
// list of the card writes that succeeded.
struct ReplayHooks {
  FieldHook field;                              // null: a "${" item is a syntax error
  std::vector<WrittenArea> *written = nullptr;  // when set, every card write that succeeded is appended
};

// Whether text has statements that need the SAM (sam_reset, sam_transmit).
bool needs_sam(std::string_view text);
// Before the first card: the SAM is in its socket when text needs one.
// 0, or the reader's code for an empty socket (why says so), or the code of
// the status request.
ReplayResult check_sam(int icdev, std::string_view text);

// Runs the statements of text one after the other; stops at the first that
// fails. Everything that can be checked before a call is checked for the
// whole text first (syntax, operations, arguments, data lengths, output
// files), so that a mistake anywhere leaves the card untouched; each data
// block is built just before its statement runs, so that a statement can
// include what an earlier one wrote. include reads a block's files when the
// rules allow any path; under the folder they are read through the rules'
// own walk (calls/files.h), which no name can lead out of.
ReplayResult replay_text(int icdev, std::string_view text, const IncludeReader &include = read_file,
                         const FileRules &files = {});
// The same for a file; a missing file fails with kReplayFileError.
ReplayResult replay_file(int icdev, const std::string &path, const IncludeReader &include = read_file,
                         const FileRules &files = {});
// The same with fields and the list of writes.
ReplayResult replay_text(int icdev, std::string_view text, const IncludeReader &include, const FileRules &files,
                         const ReplayHooks &hooks);
ReplayResult replay_file(int icdev, const std::string &path, const IncludeReader &include, const FileRules &files,
                         const ReplayHooks &hooks);

// Checks a file as replay_file does before its first call (syntax,
// operations, arguments, data lengths, output files, APDUs, status words
// and answers), calling nothing: an issuer hears of a mistake before the
// first card goes in.
ReplayResult check_file(const std::string &path, const IncludeReader &include = read_file,
                        const FileRules &files = {});
ReplayResult check_file(const std::string &path, const IncludeReader &include, const FileRules &files,
                        const ReplayHooks &hooks);

// The card writes a replay of text would make, built without a reader (the
// blocks built with the hooks' fields), after the same checks as a replay.
// A block that includes a file an earlier statement writes, or uses an
// answer of the card, cannot be built before that statement runs: its write
// is left out of plan and counted in unplanned. APDU writes are planned with
// the selects before them (WrittenArea::selects).
ReplayResult plan_text(std::string_view text, const IncludeReader &include, const FileRules &files,
                       const ReplayHooks &hooks, std::vector<WrittenArea> &plan, size_t &unplanned);

// What a card holds of a plan, found by reading back every area whose write
// has a read partner in the operation table (the others, code changes,
// fuses and erases, cannot be read and are skipped). Where areas overlap,
// the later write's bytes are expected. A microprocessor card's areas are
// read after a reset and the same selects, with READ BINARY and READ RECORD
// (apdu_read_back.h).
//   kAll              every readable area holds its planned bytes;
//   kNone             no readable area holds bytes that show it was written:
//                     an area whose planned bytes are all 0x00 or all 0xFF
//                     looks the same written as erased, so it proves nothing
//                     and does not count;
//   kPart             some areas hold their bytes and some do not;
//   kNothingReadable  the plan has no area that can be read back;
//   kFailed           a read failed: code is its result, why says which.
enum class ReadBack { kAll, kNone, kPart, kNothingReadable, kFailed };
ReadBack read_back(int icdev, const std::vector<WrittenArea> &plan, long long &code, std::string &why,
                   size_t *compared = nullptr);

// True when an issue file may replay the operation: the operations that
// issue cards (the card families' reads, writes, codes, erases, fuses and
// type tests, the reader's own memory, power, eject, beeper and password,
// the microprocessor card's reset and exchanges, the SAM's reset and APDUs).
// Closing the reader, raw frames and the counter are not among them.
bool replayable(std::string_view name);

// How many bytes a statement's data-counting rule gives: the size limit of
// the memory it addresses, and the address the count starts from. size < 0:
// the operation has no limit and its count is taken as written.
struct CountLimit {
  long long size = -1;
  long long address = 0;
  unsigned unit = 1;        // bytes per counted unit (2 for 16-bit words)
  unsigned page_size = 0;   // paged flash: address is page * page_size + offset
  size_t count_arg = 0;     // which numeric argument is the count
};
// The limit of operation name for the statement's arguments; false when the
// operation counts nothing.
bool count_limit(const Statement &st, CountLimit &lim);

// The effective count: count 0 means the data length (or what remains when
// there are no data), -1 the smaller of the two, anything else itself.
long long effective_count(long long count, long long data_units, long long remaining);

}  // namespace ktic::calls
