// Records to issue, one per card: read from a CSV file with a header row
// naming the fields, or from a table of an SQLite database. Every problem of
// the input is listed with the line (or row) and key where it lies, so that
// an issuer can mend the file before the first card.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ktic::issuing {

struct Record {
  std::string key;   // the value of the key column
  size_t line = 0;   // where the record starts: CSV line, or table row from 1
  std::vector<std::pair<std::string, std::string>> fields;  // column, value (UTF-8), in column order
  // The value of a column, or nullptr.
  const std::string *get(std::string_view column) const;
};

struct RecordSet {
  std::vector<std::string> columns;
  std::vector<Record> records;
  std::string sha256;  // of the CSV file's bytes, or of the table's columns and values
};

// A record set as a bureau's batch may be (a million records): the values
// back to back in one block, a few bytes of bookkeeping a value, rather
// than a string and a column name each. A record is made whole only when
// it is asked for.
class RecordStore {
 public:
  // key_column's value when each record's key is kept apart from its
  // values, after them (a shared database's batch keeps it so).
  static constexpr size_t kKeyApart = size_t(-1);

  std::vector<std::string> columns;
  size_t key_column = 0;
  std::string sha256;  // as RecordSet's

  size_t size() const { return lines_.size(); }
  // Takes a record's values, in column order (then its key, when it is
  // kept apart), and the line it starts on.
  void add(size_t line, const std::vector<std::string> &values);
  std::string_view value(size_t record, size_t column) const;
  std::string_view key(size_t record) const {
    return value(record, key_column == kKeyApart ? columns.size() : key_column);
  }
  size_t line(size_t record) const { return lines_[record]; }
  Record record(size_t i) const;
  // The position of the record with this key; false when there is none.
  bool find(std::string_view key, size_t &record) const;

 private:
  std::string bytes_;
  std::vector<uint32_t> ends_;   // where each value ends in bytes_, record after record
  std::vector<uint32_t> lines_;
  mutable std::vector<uint32_t> index_;  // by key's hash: position + 1, 0 free; made when first asked
};

struct Problem {
  size_t line = 0;    // 0: the input as a whole
  std::string key;    // the record's key, when known
  std::string what;
  bool row = false;   // line counts table rows, not lines of a file
  std::string text() const;  // "line 4 (key 1002): ..."
};

// Bounds on what a record source may hold.
constexpr unsigned long long kMaxRecordFile = 256ull << 20;
constexpr size_t kMaxRecords = 1000000;
constexpr size_t kMaxColumns = 256;

// Reading a database's records is bounded in time as well as in rows: a
// query that takes longer (a view that never yields its rows) is stopped
// and refused. progress, when set, hears how many rows are read, about once
// a second, for a line on a terminal.
struct ReadBounds {
  std::chrono::milliseconds most{std::chrono::minutes(5)};
  std::function<void(size_t rows)> progress;
};

// Whether a text can name a column and a field: letters (any non-ASCII
// character counts as one), digits and '_', not starting with a digit. A
// data row taken for a header is caught this way (numbers, dates, blanks).
bool column_name(std::string_view name);
// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool utf8(std::string_view s);

// Reads a CSV file (RFC 4180, UTF-8, first row the header). key_column
// names the key ("": the first column). True when nothing is wrong; the
// records read are kept either way, problems lists each fault.
bool read_csv(const std::string &path, const std::string &key_column, RecordSet &out, std::vector<Problem> &problems);

// Reads a table (or view) of an SQLite database, opened read-only; the same
// checks as for CSV, by row. table "": the database's only table.
bool read_sqlite(const std::string &path, const std::string &table, const std::string &key_column, RecordSet &out,
                 std::vector<Problem> &problems, const ReadBounds &bounds = {});

// Reads records from either source, known by the file's first bytes: an
// SQLite database (its table named, or its only table), or else CSV.
bool read_records(const std::string &path, const std::string &table, const std::string &key_column, RecordSet &out,
                  std::vector<Problem> &problems, const ReadBounds &bounds = {});
// The same into the compact store.
bool read_records(const std::string &path, const std::string &table, const std::string &key_column,
                  RecordStore &out, std::vector<Problem> &problems, const ReadBounds &bounds = {});

// The same, record by record as they are read, nothing kept: header hears
// the columns and the key's column once, take each sound record (its
// values in column order, which it may take away) with the line or row it
// starts on; sha256 names the whole input at the end. A file is read a
// piece at a time, so a batch needs no more memory than its keys take to
// be told apart.
struct RecordSink {
  std::function<void(const std::vector<std::string> &columns, size_t key_column)> header;
  std::function<void(size_t line, std::vector<std::string> &values)> take;
};
bool read_records_each(const std::string &path, const std::string &table, const std::string &key_column,
                       const RecordSink &sink, std::string &sha256, std::vector<Problem> &problems,
                       const ReadBounds &bounds = {});

}  // namespace ktic::issuing
