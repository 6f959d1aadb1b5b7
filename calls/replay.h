// Replaying call text: each statement of an issue file runs as one library
// call on the caller's open reader, taking its data from the statement's
// block and writing what it reads to the file the statement names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "calls/call_text.h"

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

// Runs the statements of text one after the other; stops at the first that
// fails. The whole text is parsed before anything runs, so that a syntax
// error anywhere leaves the card untouched.
ReplayResult replay_text(int icdev, std::string_view text, const IncludeReader &include = read_file);
// The same for a file; a missing file fails with kReplayFileError.
ReplayResult replay_file(int icdev, const std::string &path, const IncludeReader &include = read_file);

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
