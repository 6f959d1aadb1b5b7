/*
 * Reads and checks issue records for any command through the issuing library. The three
 * read_record_file forms differ only in where the records go, a RecordSet, a RecordStore or a
 * sink, and all share read_told. read_told shows a record count on a terminal, prints each problem
 * on standard error and sets c.file_error with the problem count and "nothing was <done>".
 * load_issue_template checks the path first, and records_fit runs check_records, then hands the
 * outcome to told_fit.
 */
#include "tools/ktic/record_input.h"

#include <unistd.h>

#include <cstdio>

#include "tools/ktic/input_file.h"
#include "tools/ktic/output.h"

namespace ktic::tool {

namespace {

// Reads with read (which fills problems), showing how far it is on a
// terminal; false with c.file_error and each problem printed.
template <class Read>
bool read_told(RunContext &c, const std::string &file, const char *done, Read read) {
  std::vector<issuing::Problem> problems;
  // A long read shows how far it is on a terminal.
  issuing::ReadBounds bounds;
  bool told = false;
  // told records whether a "\r" line was written, so a newline ends it before the problems are
  // printed.
  if (isatty(STDERR_FILENO))
    bounds.progress = [&](size_t rows) {
      std::fprintf(stderr, "\rktic: reading %s: %zu records", printable(file).c_str(), rows);
      told = true;
    };
  // An SQLite database is known by its first bytes (its only table, unless
  // one is named), anything else is read as CSV.
  const bool ok = read(problems, bounds);
  if (told) std::fprintf(stderr, "\n");
  if (ok) return true;
  for (const issuing::Problem &p : problems) std::fprintf(stderr, "ktic: %s: %s\n", file.c_str(), p.text().c_str());
  // Example: three problems and done "issued" give "the records in a.csv have 3 problem(s):
  // nothing was issued". A failure that reports no problems says 0.
  c.file_error = "the records in " + file + " have " + std::to_string(problems.size()) + " problem(s): nothing was " +
                 done;
  return false;
}

}  // namespace

bool read_record_file(RunContext &c, const std::string &file, const std::string &table, const std::string &key,
                      issuing::RecordSet &set, const char *done) {
  return read_told(c, file, done, [&](std::vector<issuing::Problem> &problems, const issuing::ReadBounds &bounds) {
    return issuing::read_records(file, table, key, set, problems, bounds);
  });
}

bool read_record_file(RunContext &c, const std::string &file, const std::string &table, const std::string &key,
                      issuing::RecordStore &set, const char *done) {
  return read_told(c, file, done, [&](std::vector<issuing::Problem> &problems, const issuing::ReadBounds &bounds) {
    return issuing::read_records(file, table, key, set, problems, bounds);
  });
}

// sha256 is handed on to read_records_each unchanged; records go to the sink one by one instead of
// being kept.
bool read_record_file(RunContext &c, const std::string &file, const std::string &table, const std::string &key,
                      const issuing::RecordSink &sink, std::string &sha256, const char *done) {
  return read_told(c, file, done, [&](std::vector<issuing::Problem> &problems, const issuing::ReadBounds &bounds) {
    return issuing::read_records_each(file, table, key, sink, sha256, problems, bounds);
  });
}

bool load_issue_template(RunContext &c, const std::string &path, issuing::Template &t) {
  calls::FileRules files;
  files.any_path = c.any_path;
  // An empty answer from regular_file_problem means the path passed, and file_error stays empty.
  if (c.file_error = regular_file_problem(path); !c.file_error.empty()) return false;
  std::string why;
  if (issuing::load_template(path, files, t, why)) return true;
  c.file_error = why;
  return false;
}

bool records_fit(RunContext &c, const issuing::Template &t, const issuing::RecordStore &set, bool skip_bad,
                 long long serial_start, const std::string &source, const char *done, const std::string &hint,
                 issuing::StoreCheck &check, long long last_serial) {
  // The check is kept in the caller's check, so the caller can still use it after a false return.
  check = issuing::check_records(t, set, skip_bad, serial_start, last_serial);
  return told_fit(c, check.problems, check.ok, source, done, hint);
}

bool told_fit(RunContext &c, const std::vector<issuing::Problem> &problems, bool ok, const std::string &source,
              const char *done, const std::string &hint) {
  // When ok is true, the problems are printed with " (skipped)" and issuing may still start.
  for (const issuing::Problem &p : problems)
    std::fprintf(stderr, "ktic: %s: %s%s\n", source.c_str(), p.text().c_str(), ok ? " (skipped)" : "");
  if (ok) return true;
  // hint follows done with no separator, so it must carry its own; with hint "" the error ends
  // "nothing was issued".
  c.file_error = std::string("the records do not fit the template: nothing was ") + done + hint;
  return false;
}

}  // namespace ktic::tool
