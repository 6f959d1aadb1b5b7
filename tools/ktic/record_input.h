// The records of an issue, read and checked the same way wherever they go:
// to cards (ktic issue) or into a shared database (ktic db import). What is
// wrong is printed on standard error, one line per problem with its line or
// key, and the command's error says that nothing was done.
#pragma once

#include <string>

#include "issuing/records.h"
#include "issuing/template.h"
#include "tools/ktic/commands.h"

namespace ktic::tool {

// The largest first running number (--serial-start) a batch may be given.
constexpr long long kSerialStartMax = 999999999999LL;

// Reads a CSV record file, or the table of an SQLite database when table is
// given. False with c.file_error ending "nothing was <done>".
bool read_record_file(RunContext &c, const std::string &file, const std::string &table, const std::string &key,
                      issuing::RecordSet &set, const char *done);
// The same into the compact store (a batch of a million records).
bool read_record_file(RunContext &c, const std::string &file, const std::string &table, const std::string &key,
                      issuing::RecordStore &set, const char *done);
// The same record by record, each sound one to sink.take as it is read.
bool read_record_file(RunContext &c, const std::string &file, const std::string &table, const std::string &key,
                      const issuing::RecordSink &sink, std::string &sha256, const char *done);

// Loads and checks the template an issue runs from. False with c.file_error.
bool load_issue_template(RunContext &c, const std::string &path, issuing::Template &t);

// Checks every record against the template (source names the records in
// the problems printed; hint is added to the error). False with
// c.file_error ending "nothing was <done>" when issuing may not start.
// last_serial: the largest running number the records may be given (-1:
// serial_start + records - 1).
bool records_fit(RunContext &c, const issuing::Template &t, const issuing::RecordStore &set, bool skip_bad,
                 long long serial_start, const std::string &source, const char *done, const std::string &hint,
                 issuing::StoreCheck &check, long long last_serial = -1);
// What records_fit prints and sets for the problems found; false when
// issuing may not start.
bool told_fit(RunContext &c, const std::vector<issuing::Problem> &problems, bool ok, const std::string &source,
              const char *done, const std::string &hint);

}  // namespace ktic::tool
