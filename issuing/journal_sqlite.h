// The journal in an SQLite database file, the embedded store: WAL with a
// full sync at each commit, so a claim is on the disk before the first
// write to its card. One issue run holds a journal at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "issuing/journal.h"

namespace ktic::issuing {

struct SqliteJournalOptions {
  long long serial_start = 1;  // the first running number of a new journal
  // The most pages the file may grow to (0: no limit): how a test sees a
  // full disk without filling one.
  long long max_pages = 0;
  // Hears what was put right before the journal could be used (a journal a
  // stopped run left under its second name, put back at its path).
  std::function<void(const std::string &)> tell;
};

// For an issue run: creates the journal at path for id when there is no
// such file, else opens the journal there, which must be a regular file
// holding a journal of the same template and record set. The journal is
// held until it is closed: a second run on it is refused. Null and why
// when it cannot be used.
std::unique_ptr<Journal> open_journal_for_issue(const std::string &path, const JournalIdentity &id,
                                                const SqliteJournalOptions &options, std::string &why);

// For reading only (the journal command): the identity is the file's own.
std::unique_ptr<Journal> open_journal_to_read(const std::string &path, std::string &why);

}  // namespace ktic::issuing
