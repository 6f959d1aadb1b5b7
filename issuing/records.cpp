#include "issuing/records.h"

#include <csv.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "calls/files.h"
#include "common/printable.h"
#include "issuing/digest.h"

namespace ktic::issuing {

const std::string *Record::get(std::string_view column) const {
  for (const auto &f : fields)
    if (f.first == column) return &f.second;
  return nullptr;
}

std::string Problem::text() const {
  std::string s;
  if (line) s = std::string(row ? "row " : "line ") + std::to_string(line);
  if (!key.empty()) s += (s.empty() ? "key " : " (key ") + printable(key) + (s.empty() ? "" : ")");
  return s.empty() ? what : s + ": " + what;
}

bool utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned long cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

bool column_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!(c >= 0x80 || std::isalnum(c) || c == '_')) return false;
  }
  return utf8(name);
}

namespace {

// What both sources share: the header, then rows checked against it.
class Collector {
 public:
  Collector(const std::string &key_column, bool rows, RecordSet &out, std::vector<Problem> &problems)
      : key_column_(key_column), rows_(rows), out_(out), problems_(problems) {}

  void problem(size_t line, const std::string &key, const std::string &what) {
    problems_.push_back({line, key, what, rows_});
  }

  // False when the header cannot serve: nothing after it can be read.
  bool header(size_t line, const std::vector<std::string> &names) {
    if (names.size() > kMaxColumns) {
      problem(line, "", "more than " + std::to_string(kMaxColumns) + " columns");
      return false;
    }
    std::set<std::string> seen;
    for (const std::string &n : names) {
      if (!column_name(n)) {
        problem(line, "", "\"" + printable(n) +
                              "\" is not a column name: the first row must be a header naming the fields "
                              "(letters, digits and '_', not starting with a digit)");
        return false;
      }
      if (!seen.insert(n).second) {
        problem(line, "", "the column \"" + printable(n) + "\" is named twice");
        return false;
      }
    }
    key_ = 0;
    if (!key_column_.empty()) {
      key_ = names.size();
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == key_column_) key_ = i;
      if (key_ == names.size()) {
        problem(0, "", "there is no key column \"" + printable(key_column_) + "\"");
        return false;
      }
    }
    out_.columns = names;
    return true;
  }

  // One row of values (already known to be UTF-8 where text()).
  void row(size_t line, std::vector<std::string> values, const std::vector<bool> &bad_text) {
    const std::string key = values.size() > key_ ? values[key_] : std::string();
    if (values.size() != out_.columns.size()) {
      problem(line, key, std::to_string(values.size()) + " fields, the header names " +
                             std::to_string(out_.columns.size()));
      return;
    }
    bool ok = true;
    for (size_t i = 0; i < values.size(); ++i)
      if (bad_text[i]) {
        problem(line, utf8(key) ? key : std::string(), "the field \"" + out_.columns[i] + "\" is not UTF-8 text");
        ok = false;
      } else if (values[i].find('\0') != std::string::npos) {
        // A NUL would end the value early in whatever reads it as C text
        // (a card's text field, an export): no record holds one.
        problem(line, utf8(key) ? key : std::string(), "the field \"" + out_.columns[i] + "\" holds a NUL byte");
        ok = false;
      }
    if (!ok) return;
    if (key.empty()) {
      problem(line, "", "the key \"" + out_.columns[key_] + "\" is empty");
      return;
    }
    if (const auto [it, fresh] = first_line_.emplace(key, line); !fresh) {
      problem(line, key, "the key is also on " + std::string(rows_ ? "row " : "line ") + std::to_string(it->second));
      return;
    }
    if (out_.records.size() >= kMaxRecords) {
      if (!full_) problem(line, "", "more than " + std::to_string(kMaxRecords) + " records");
      full_ = true;
      return;
    }
    Record r;
    r.key = key;
    r.line = line;
    for (size_t i = 0; i < values.size(); ++i) r.fields.emplace_back(out_.columns[i], std::move(values[i]));
    out_.records.push_back(std::move(r));
  }

  bool finish() {
    if (out_.columns.empty() && problems_.empty()) problem(0, "", "the input is empty: no header, no records");
    else if (out_.records.empty() && problems_.empty()) problem(0, "", "there are no records after the header");
    return problems_.empty();
  }

 private:
  std::string key_column_;
  bool rows_;
  size_t key_ = 0;
  bool full_ = false;
  std::map<std::string, size_t> first_line_;
  RecordSet &out_;
  std::vector<Problem> &problems_;
};

// ---- CSV ---------------------------------------------------------------------

struct CsvState {
  Collector *collect;
  size_t line = 1;       // the line the parser is on
  size_t row_line = 0;   // where the row being read started
  bool header_done = false;
  bool stop = false;
  std::vector<std::string> values;
  std::vector<bool> bad;
};

void csv_field(void *s, size_t len, void *data) {
  CsvState &st = *static_cast<CsvState *>(data);
  if (st.values.empty()) st.row_line = st.line;
  std::string v(static_cast<const char *>(s) ? static_cast<const char *>(s) : "", len);
  st.bad.push_back(!utf8(v));
  st.values.push_back(std::move(v));
}

void csv_row(int, void *data) {
  CsvState &st = *static_cast<CsvState *>(data);
  if (st.stop) return;
  if (!st.header_done) {
    st.header_done = true;
    bool text = true;
    for (bool b : st.bad) text = text && !b;
    if (!text) {
      st.collect->problem(st.row_line, "", "the header is not UTF-8 text");
      st.stop = true;
    } else if (!st.collect->header(st.row_line, st.values)) {
      st.stop = true;
    }
  } else {
    st.collect->row(st.row_line, std::move(st.values), st.bad);
  }
  st.values.clear();
  st.bad.clear();
}

int no_space(unsigned char) { return 0; }

bool read_bytes(const std::string &path, std::vector<uint8_t> &bytes, std::string &why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = errno == ELOOP ? "is a symbolic link" : std::strerror(errno);
    return false;
  }
  const bool ok = calls::read_regular(fd, kMaxRecordFile, bytes);
  ::close(fd);
  if (!ok) why = "is not a regular file of at most " + std::to_string(kMaxRecordFile >> 20) + " MiB";
  return ok;
}

}  // namespace

bool read_csv(const std::string &path, const std::string &key_column, RecordSet &out, std::vector<Problem> &problems) {
  out = RecordSet();
  problems.clear();
  std::vector<uint8_t> bytes;
  std::string why;
  if (!read_bytes(path, bytes, why)) {
    problems.push_back({0, "", "\"" + printable(path) + "\" " + why, false});
    return false;
  }
  out.sha256 = sha256_hex(bytes.data(), bytes.size());
  Collector collect(key_column, false, out, problems);
  CsvState st;
  st.collect = &collect;
  csv_parser p;
  if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI) != 0) {
    problems.push_back({0, "", "no memory for the CSV parser", false});
    return false;
  }
  csv_set_space_func(&p, no_space);  // blanks around a value are part of it
  size_t at = 0;
  // A spreadsheet's byte order mark is no part of the first column's name.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) at = 3;
  // Line by line, so that each row knows where it started.
  while (at < bytes.size() && !st.stop) {
    const uint8_t *nl = static_cast<const uint8_t *>(std::memchr(bytes.data() + at, '\n', bytes.size() - at));
    const size_t end = nl ? size_t(nl - bytes.data()) + 1 : bytes.size();
    if (csv_parse(&p, bytes.data() + at, end - at, csv_field, csv_row, &st) != end - at) {
      collect.problem(st.line, "", std::string("not CSV: ") + csv_strerror(csv_error(&p)));
      st.stop = true;
      break;
    }
    at = end;
    ++st.line;
  }
  if (!st.stop && csv_fini(&p, csv_field, csv_row, &st) != 0)
    collect.problem(st.line - 1, "", std::string("not CSV: ") + csv_strerror(csv_error(&p)));
  csv_free(&p);
  return collect.finish();
}

// ---- SQLite ----------------------------------------------------------------

bool read_sqlite(const std::string &path, const std::string &table, const std::string &key_column, RecordSet &out,
                 std::vector<Problem> &problems, const ReadBounds &bounds) {
  out = RecordSet();
  problems.clear();
  auto fail = [&](const std::string &what) {
    problems.push_back({0, "", what, true});
    return false;
  };
  struct stat sb;
  if (::lstat(path.c_str(), &sb) != 0) return fail("\"" + printable(path) + "\": " + std::strerror(errno));
  if (!S_ISREG(sb.st_mode)) return fail("\"" + printable(path) + "\" is not a regular file");
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    const std::string why = db ? sqlite3_errmsg(db) : "no memory";
    sqlite3_close(db);
    return fail("cannot open the database \"" + printable(path) + "\": " + why);
  }
  sqlite3_busy_timeout(db, 2000);
  struct Closer {
    sqlite3 *db;
    ~Closer() { sqlite3_close(db); }
  } closer{db};
  // The query stops at the time bound, whatever it is doing (every few
  // thousand steps of SQLite's machine look at the clock), and says how far
  // it is about once a second, rows or none.
  using Clock = std::chrono::steady_clock;
  struct Watch {
    const ReadBounds &bounds;
    Clock::time_point end, next_told;
    size_t rows = 0;
    bool late = false;
    bool look() {
      const auto now = Clock::now();
      if (bounds.progress && now >= next_told) {
        bounds.progress(rows);
        next_told = now + std::chrono::seconds(1);
      }
      late = now > end;
      return late;
    }
  } watch{bounds, Clock::now() + bounds.most, Clock::now() + std::chrono::seconds(1)};
  sqlite3_progress_handler(
      db, 10000, [](void *w) { return static_cast<Watch *>(w)->look() ? 1 : 0; }, &watch);

  // The table must exist as named (its name is then quoted, never
  // spliced); without a name, the database's only table is taken.
  sqlite3_stmt *q = nullptr;
  std::vector<std::string> tables;
  if (sqlite3_prepare_v2(db,
                         "SELECT name FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' "
                         "ORDER BY name",
                         -1, &q, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db);
    sqlite3_finalize(q);
    return fail("\"" + printable(path) + "\" is not a database: " + why);
  }
  while (sqlite3_step(q) == SQLITE_ROW && tables.size() <= kMaxColumns) {
    const unsigned char *t = sqlite3_column_text(q, 0);
    tables.emplace_back(t ? reinterpret_cast<const char *>(t) : "");
  }
  sqlite3_finalize(q);
  std::string name = table;
  if (name.empty()) {
    if (tables.size() != 1) {
      std::string list;
      for (size_t i = 0; i < tables.size() && i < 8; ++i) list += (i ? ", " : "") + printable(tables[i]);
      return fail(tables.empty() ? std::string("the database holds no table")
                                 : "the database holds the tables " + list + ": name the one to read");
    }
    name = tables[0];
  } else if (std::find(tables.begin(), tables.end(), name) == tables.end()) {
    return fail("the database has no table \"" + printable(name) + "\"");
  }
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += "\"";
  if (sqlite3_prepare_v2(db, ("SELECT * FROM " + quoted).c_str(), -1, &q, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db);
    sqlite3_finalize(q);
    return fail("cannot read the table \"" + printable(name) + "\": " + why);
  }
  struct Finalizer {
    sqlite3_stmt *q;
    ~Finalizer() { sqlite3_finalize(q); }
  } finalizer{q};

  Collector collect(key_column, true, out, problems);
  std::vector<std::string> names;
  const int n = sqlite3_column_count(q);
  for (int i = 0; i < n; ++i) names.emplace_back(sqlite3_column_name(q, i) ? sqlite3_column_name(q, i) : "");
  if (!collect.header(0, names)) return false;
  Sha256 digest;
  for (const std::string &c : names) digest.add_piece(c.data(), c.size());
  size_t row = 0;
  unsigned long long bytes = 0;
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    watch.rows = row;
    if (++row > kMaxRecords) {
      collect.problem(row, "", "more than " + std::to_string(kMaxRecords) + " records");
      return false;
    }
    std::vector<std::string> values(static_cast<size_t>(n));
    std::vector<bool> bad(static_cast<size_t>(n), false);
    std::string trouble;
    for (int i = 0; i < n; ++i) {
      const int type = sqlite3_column_type(q, i);
      if (type == SQLITE_NULL || type == SQLITE_BLOB) {
        trouble = "the field \"" + names[size_t(i)] + "\" is " + (type == SQLITE_NULL ? "NULL" : "not text (a blob)");
        continue;
      }
      const unsigned char *t = sqlite3_column_text(q, i);
      values[size_t(i)].assign(t ? reinterpret_cast<const char *>(t) : "", size_t(sqlite3_column_bytes(q, i)));
      bad[size_t(i)] = !utf8(values[size_t(i)]);
      bytes += values[size_t(i)].size();
    }
    if (bytes > kMaxRecordFile) {
      collect.problem(row, "", "the table holds more than " + std::to_string(kMaxRecordFile >> 20) + " MiB");
      return false;
    }
    for (const std::string &v : values) digest.add_piece(v.data(), v.size());
    if (!trouble.empty()) {
      collect.problem(row, "", trouble);
      continue;
    }
    collect.row(row, std::move(values), bad);
  }
  if (watch.late) {
    collect.problem(0, "",
                    "reading the table \"" + printable(name) + "\" took longer than " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bounds.most).count()) +
                        " s (" + std::to_string(row) + " rows by then): stopped");
    return false;
  }
  if (rc != SQLITE_DONE) collect.problem(row + 1, "", std::string("cannot read the table: ") + sqlite3_errmsg(db));
  out.sha256 = digest.hex();
  return collect.finish();
}

bool read_records(const std::string &path, const std::string &table, const std::string &key_column, RecordSet &out,
                  std::vector<Problem> &problems, const ReadBounds &bounds) {
  static constexpr char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0};
  char head[sizeof kSqliteMagic] = {};
  bool sqlite = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat sb;
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode))
      sqlite = ::read(fd, head, sizeof head) == ssize_t(sizeof head) && std::memcmp(head, kSqliteMagic, sizeof head) == 0;
    ::close(fd);
  }
  if (sqlite) return read_sqlite(path, table, key_column, out, problems, bounds);
  // A file that cannot be read is said so by the CSV reader, whatever was asked of it.
  if (!table.empty() && fd >= 0) {
    out = RecordSet();
    problems = {{0, "", "\"" + printable(path) + "\" is no SQLite database: it has no table \"" + printable(table) + "\"", false}};
    return false;
  }
  return read_csv(path, key_column, out, problems);
}

}  // namespace ktic::issuing
