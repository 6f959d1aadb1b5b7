/*
 * Reads a header of column names and then keyed records from either a CSV file or an SQLite table,
 * checking every row before a RecordSink takes it. read_records_each picks the reader from the
 * file's first 16 bytes, and both readers feed one Collector. The Collector refuses bad headers,
 * wrong field counts, text that is not UTF-8 or holds a NUL, empty or repeated keys, and records
 * past kMaxRecords. set_sink builds whole Records in a RecordSet, while store_sink packs values
 * into a RecordStore whose key index is built on first lookup. Each reader also returns a SHA-256
 * of what it read, and a read succeeds only when no problem was recorded.
 */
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

#include "base/files.h"
#include "common/printable.h"
#include "issuing/digest.h"

namespace ktic::issuing {

// A linear scan in header order; header() refuses a name given twice, so the first match is the
// only one. Null when the record has no such column.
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

// Strict UTF-8: leads C0, C1 and from F5 up are refused, as are overlong forms, surrogates, code
// points above 10FFFF and a sequence cut off by the end. Example: E0 80 80 decodes to 0, below
// 0x800, so false.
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
    // The last continuation byte is at i + n, so it must lie below size; with size 2, i 0 and a
    // three-byte lead (n 2) this fails.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Example: ED A0 80 gives D800, a surrogate; F4 90 80 80 gives 110000, past the last code
    // point.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Bytes from 0x80 up pass the ASCII test and are then held to utf8() as a whole, so non-ASCII
// letters may name a column; ASCII bytes must be alphanumeric or '_'.
bool column_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!(c >= 0x80 || std::isalnum(c) || c == '_')) return false;
  }
  return utf8(name);
}

// ---- the compact store -------------------------------------------------------

namespace {

size_t hash_of(std::string_view s) { return std::hash<std::string_view>()(s); }

// An open-addressed table of positions (+1) by a key's hash, grown to keep
// it at most half full.
template <class KeyAt>
bool slot_of(std::vector<uint32_t> &slots, std::string_view key, const KeyAt &key_at, size_t &slot) {
  // Linear probing from the hash, wrapping with the mask because sizes are powers of two. Slots
  // hold a position plus one, so 0 is empty, and the half-full rule guarantees an empty slot ends
  // the loop. True with slot at the match, else false with slot at the empty place for key.
  const size_t mask = slots.size() - 1;
  for (size_t i = hash_of(key) & mask;; i = (i + 1) & mask) {
    if (slots[i] == 0 || key_at(slots[i] - 1) == key) return slot = i, slots[i] != 0;
  }
}

// The size is the smallest power of two from 16 up that is at least count * 2 + 2: 10 keys need
// 22, so 32 slots. Positions 0 to count-1 are reinserted in order.
template <class KeyAt>
void rehash(std::vector<uint32_t> &slots, size_t count, const KeyAt &key_at) {
  size_t n = 16;
  while (n < count * 2 + 2) n *= 2;
  slots.assign(n, 0);
  for (size_t i = 0; i < count; ++i) {
    size_t slot = 0;
    slot_of(slots, key_at(i), key_at, slot);
    slots[slot] = uint32_t(i + 1);
  }
}

// The keys read so far, each with the line it was first on: a repeated
// key is told with that line. Keys are kept back to back.
class KeySet {
 public:
  // 0 for a key not seen before (now kept), else the line it was first on.
  size_t add(std::string_view key, size_t line) {
    const auto key_at = [this](size_t i) { return at(i); };
    // Grows before inserting so the table stays at most half full afterwards: with 16 slots and 8
    // keys held, the 9th key triggers a rehash to 32.
    if (slots_.empty() || (lines_.size() + 1) * 2 > slots_.size()) rehash(slots_, lines_.size(), key_at);
    size_t slot = 0;
    // Both readers number lines and rows from 1, so 0 is free to mean a new key.
    if (slot_of(slots_, key, key_at, slot)) return lines_[slots_[slot] - 1];
    bytes_.append(key);
    ends_.push_back(uint32_t(bytes_.size()));
    lines_.push_back(uint32_t(line));
    // The new key's position plus one, which is the new count.
    slots_[slot] = uint32_t(lines_.size());
    return 0;
  }

 private:
  // ends_ holds each key's end offset in bytes_, so key i spans from the previous key's end to its
  // own.
  std::string_view at(size_t i) const {
    const size_t from = i ? ends_[i - 1] : 0;
    return std::string_view(bytes_).substr(from, ends_[i] - from);
  }
  std::string bytes_;
  std::vector<uint32_t> ends_, lines_, slots_;
};

}  // namespace

// Values of all records sit back to back in bytes_, record after record, with one end offset each;
// index_ is cleared so the next find() rebuilds it with this record in it.
void RecordStore::add(size_t line, const std::vector<std::string> &values) {
  for (const std::string &v : values) {
    bytes_.append(v);
    ends_.push_back(uint32_t(bytes_.size()));
  }
  lines_.push_back(uint32_t(line));
  index_.clear();
}

std::string_view RecordStore::value(size_t record, size_t column) const {
  // Values are stored row-major, one per column plus one more when key_column is kKeyApart.
  // Example: 3 columns, record 2, column 1 gives value 2*3+1 = 7.
  const size_t i = record * (columns.size() + (key_column == kKeyApart ? 1 : 0)) + column;
  const size_t from = i ? ends_[i - 1] : 0;
  return std::string_view(bytes_).substr(from, ends_[i] - from);
}

// A copy: each field pairs the column's name with its value's text, in header order.
Record RecordStore::record(size_t i) const {
  Record r;
  r.key = std::string(key(i));
  r.line = line(i);
  r.fields.reserve(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) r.fields.emplace_back(columns[c], std::string(value(i, c)));
  return r;
}

// False at once with no columns or no records; the index is built at the first lookup after any
// add(), sized for all records, and reused by later lookups.
bool RecordStore::find(std::string_view k, size_t &record) const {
  if (columns.empty() || size() == 0) return false;
  const auto key_at = [this](size_t i) { return key(i); };
  if (index_.empty()) rehash(index_, size(), key_at);
  size_t slot = 0;
  if (!slot_of(index_, k, key_at, slot)) return false;
  record = index_[slot] - 1;
  return true;
}

namespace {

// What both sources share: the header, then rows checked against it; each
// sound row goes to the sink.
class Collector {
 public:
  // sink and problems are held by reference and must outlive the Collector; rows says whether
  // places are rows (SQLite) or lines (CSV).
  Collector(const std::string &key_column, bool rows, const RecordSink &sink, std::vector<Problem> &problems)
      : key_column_(key_column), rows_(rows), sink_(sink), problems_(problems) {}

  void problem(size_t line, const std::string &key, const std::string &what) {
    problems_.push_back({line, key, what, rows_});
  }

  // False when the header cannot serve: nothing after it can be read.
  bool header(size_t line, const std::vector<std::string> &names) {
    // Each refusal ends the read at once: too many columns, a bad name or a name given twice leave
    // no way to read the rows.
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
    // With no key column named, the first column is the key.
    key_ = 0;
    if (!key_column_.empty()) {
      // names.size() marks not found; names are unique by now, so at most one index matches.
      key_ = names.size();
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == key_column_) key_ = i;
      if (key_ == names.size()) {
        problem(0, "", "there is no key column \"" + printable(key_column_) + "\"");
        return false;
      }
    }
    columns_ = names.size();
    names_ = names;
    if (sink_.header) sink_.header(names, key_);
    return true;
  }

  // One row of values (already known to be UTF-8 where text()).
  void row(size_t line, std::vector<std::string> &values, const std::vector<bool> &bad_text) {
    // Taken before the count check so a row with the wrong number of fields can still name its
    // key; a row too short for the key gets an empty one.
    const std::string &key = values.size() > key_ ? values[key_] : empty_;
    if (values.size() != columns_) {
      problem(line, key, std::to_string(values.size()) + " fields, the header names " + std::to_string(columns_));
      return;
    }
    bool ok = true;
    for (size_t i = 0; i < values.size(); ++i)
      if (bad_text[i]) {
        // The key goes into the problem only when it is UTF-8 itself; every bad field of the row
        // is reported before the row is refused.
        problem(line, utf8(key) ? key : std::string(), "the field \"" + names_[i] + "\" is not UTF-8 text");
        ok = false;
      } else if (values[i].find('\0') != std::string::npos) {
        // A NUL would end the value early in whatever reads it as C text
        // (a card's text field, an export): no record holds one.
        problem(line, utf8(key) ? key : std::string(), "the field \"" + names_[i] + "\" holds a NUL byte");
        ok = false;
      }
    if (!ok) return;
    if (key.empty()) {
      problem(line, "", "the key \"" + names_[key_] + "\" is empty");
      return;
    }
    // Only rows whose fields are sound reach the key set, and a repeated key is reported with the
    // first line it was on.
    if (const size_t first = keys_.add(key, line); first != 0) {
      problem(line, key, "the key is also on " + std::string(rows_ ? "row " : "line ") + std::to_string(first));
      return;
    }
    // Keys past the limit still enter the key set, so repeats there are still told; the limit
    // itself is told only once.
    if (records_ >= kMaxRecords) {
      if (!full_) problem(line, "", "more than " + std::to_string(kMaxRecords) + " records");
      full_ = true;
      return;
    }
    ++records_;
    // values is passed non-const because set_sink moves the strings out; the readers refill the
    // vector for the next row.
    if (sink_.take) sink_.take(line, values);
  }

  // These messages stand only when nothing else was reported: a header alone gives "no records
  // after the header", and no header at all the first.
  bool finish() {
    if (columns_ == 0 && problems_.empty()) problem(0, "", "the input is empty: no header, no records");
    else if (records_ == 0 && problems_.empty()) problem(0, "", "there are no records after the header");
    return problems_.empty();
  }

 private:
  std::string key_column_;
  bool rows_;
  size_t key_ = 0, columns_ = 0, records_ = 0;
  bool full_ = false;
  std::vector<std::string> names_;
  const std::string empty_;
  KeySet keys_;
  const RecordSink &sink_;
  std::vector<Problem> &problems_;
};

// ---- CSV ---------------------------------------------------------------------

struct CsvState {
  Collector *collect;
  size_t line = 1;       // the line the parser is on
  size_t row_line = 0;   // where the row being read started
  bool header_done = false;
  // Set once the header fails or the text is not CSV; later rows are then ignored.
  bool stop = false;
  std::vector<std::string> values;
  std::vector<bool> bad;
  size_t fields = 0;     // of the row being read (values are reused row after row)
};

// libcsv's per-field callback; a null s is taken as empty. The first field of a row records where
// the row started, so a quoted field spanning lines keeps the row's first line. Strings in values
// are reused row after row.
void csv_field(void *s, size_t len, void *data) {
  CsvState &st = *static_cast<CsvState *>(data);
  if (st.fields == 0) st.row_line = st.line;
  if (st.values.size() <= st.fields) st.values.emplace_back(), st.bad.push_back(false);
  std::string &v = st.values[st.fields];
  v.assign(static_cast<const char *>(s) ? static_cast<const char *>(s) : "", len);
  st.bad[st.fields] = !utf8(v);
  ++st.fields;
}

// fields is reset before anything else so the next row starts at its first field even after a
// stop. The first row is the header, and every one of its names must be UTF-8.
void csv_row(int, void *data) {
  CsvState &st = *static_cast<CsvState *>(data);
  const size_t n = st.fields;
  st.fields = 0;
  if (st.stop) return;
  st.values.resize(n);
  st.bad.resize(n);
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
    st.collect->row(st.row_line, st.values, st.bad);
  }
}

int no_space(unsigned char) { return 0; }

// A record file, read a piece at a time: a regular file (not followed
// through a link) of at most kMaxRecordFile bytes.
class RecordFile {
 public:
  // base::open_regular refuses symbolic links; a path that is not a regular file gets the same
  // message as one too large. The size is checked before any read.
  bool open(const std::string &path, std::string &why) {
    base::Refusal r;
    fd_.reset(base::open_regular(path, O_RDONLY, base::Links::Refuse, r));
    if (r.problem == base::Problem::Link) return why = "is a symbolic link", false;
    if (r.not_regular()) return why = too_large(), false;
    if (r) return why = std::strerror(r.sys_errno), false;
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0 || st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxRecordFile)
      return why = too_large(), false;
    return true;
  }
  // The next piece (empty at the end); false and why when it cannot be read.
  bool next(std::string_view &piece, std::string &why) {
    // Retries reads cut short by a signal; total_ counts every byte read, so a file that grows
    // after the fstat check is still stopped past kMaxRecordFile.
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buf_.data(), buf_.size());
      if (n >= 0) {
        total_ += size_t(n);
        if (total_ > kMaxRecordFile) return why = too_large(), false;
        piece = std::string_view(buf_.data(), size_t(n));
        return true;
      }
      if (errno != EINTR) return why = std::strerror(errno), false;
    }
  }

 private:
  static std::string too_large() {
    return "is not a regular file of at most " + std::to_string(kMaxRecordFile >> 20) + " MiB";
  }
  base::Fd fd_;
  unsigned long long total_ = 0;
  // Pieces are read 1 MiB at a time.
  std::vector<char> buf_ = std::vector<char>(1 << 20);
};

// The digest is taken over the file's bytes as read, the byte order mark included; sha is set even
// when problems were found, but not when reading failed.
bool read_csv_each(const std::string &path, const std::string &key_column, const RecordSink &sink, std::string &sha,
                   std::vector<Problem> &problems) {
  problems.clear();
  RecordFile file;
  std::string why;
  if (!file.open(path, why)) {
    problems.push_back({0, "", "\"" + printable(path) + "\" " + why, false});
    return false;
  }
  Collector collect(key_column, false, sink, problems);
  CsvState st;
  st.collect = &collect;
  csv_parser p;
  if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI) != 0) {
    problems.push_back({0, "", "no memory for the CSV parser", false});
    return false;
  }
  csv_set_space_func(&p, no_space);  // blanks around a value are part of it
  Sha256 digest;
  bool first = true;
  std::string_view piece;
  while (!st.stop) {
    if (!file.next(piece, why)) {
      problems.push_back({0, "", "\"" + printable(path) + "\" " + why, false});
      csv_free(&p);
      return false;
    }
    if (piece.empty()) break;
    digest.add(piece.data(), piece.size());
    // A spreadsheet's byte order mark is no part of the first column's name.
    if (first && piece.size() >= 3 && piece.compare(0, 3, "\xEF\xBB\xBF") == 0) piece.remove_prefix(3);
    first = false;
    // Line by line, so that each row knows where it started.
    while (!piece.empty() && !st.stop) {
      // Each call gets the bytes up to and including one line end, so st.line counts physical
      // lines; a line split between two pieces is finished by the next piece without being counted
      // twice.
      const size_t nl = piece.find('\n');
      const size_t end = nl == std::string_view::npos ? piece.size() : nl + 1;
      // csv_parse returns how many bytes it took; fewer than given means the text is not CSV,
      // reported at the current line.
      if (csv_parse(&p, piece.data(), end, csv_field, csv_row, &st) != end) {
        collect.problem(st.line, "", std::string("not CSV: ") + csv_strerror(csv_error(&p)));
        st.stop = true;
        break;
      }
      piece.remove_prefix(end);
      if (nl != std::string_view::npos) ++st.line;
    }
  }
  // A last line without its line end still counts as a line.
  if (!st.stop && csv_fini(&p, csv_field, csv_row, &st) != 0)
    collect.problem(st.line - 1, "", std::string("not CSV: ") + csv_strerror(csv_error(&p)));
  csv_free(&p);
  sha = digest.hex();
  return collect.finish();
}

// The sink that keeps each record whole, for the RecordSet.
RecordSink set_sink(RecordSet &out, size_t &key) {
  // key is the key column's index, set by the header callback before any row, so it must live as
  // long as the sink.
  RecordSink sink;
  sink.header = [&out, &key](const std::vector<std::string> &columns, size_t k) { out.columns = columns, key = k; };
  sink.take = [&out, &key](size_t line, std::vector<std::string> &values) {
    Record r;
    r.line = line;
    r.key = values[key];
    r.fields.reserve(values.size());
    // Moves the values out of the reader's vector; the reader assigns fresh text before the next
    // row.
    for (size_t i = 0; i < values.size(); ++i) r.fields.emplace_back(out.columns[i], std::move(values[i]));
    out.records.push_back(std::move(r));
  };
  return sink;
}

// The store takes the header's names and the key's index, then each row appended through add().
RecordSink store_sink(RecordStore &out) {
  RecordSink sink;
  sink.header = [&out](const std::vector<std::string> &columns, size_t key) {
    out.columns = columns;
    out.key_column = key;
  };
  sink.take = [&out](size_t line, std::vector<std::string> &values) { out.add(line, values); };
  return sink;
}

}  // namespace

// out is emptied first; rows accepted before a later problem stay in it even when false is
// returned.
bool read_csv(const std::string &path, const std::string &key_column, RecordSet &out, std::vector<Problem> &problems) {
  out = RecordSet();
  size_t key = 0;
  return read_csv_each(path, key_column, set_sink(out, key), out.sha256, problems);
}

// ---- SQLite ----------------------------------------------------------------

namespace {

// lstat refuses links and anything but a regular file before SQLite opens the path, which is also
// opened read-only and without following a link.
bool read_sqlite_each(const std::string &path, const std::string &table, const std::string &key_column,
                      const RecordSink &sink, std::string &sha, std::vector<Problem> &problems,
                      const ReadBounds &bounds) {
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
  // Waits up to 2 seconds on a database locked by another connection before a statement fails.
  sqlite3_busy_timeout(db, 2000);
  struct Closer {
    sqlite3 *db;
    ~Closer() { sqlite3_close(db); }
  } closer{db};
  // The query stops at the time bound, whatever it is doing (every few
  // thousand steps of SQLite's machine look at the clock), and says how far
  // it is about once a second, rows or none.
  using Clock = std::chrono::steady_clock;
  // SQLite's progress handler calls look() every 10000 steps: true interrupts the statement, so
  // sqlite3_step fails and late tells why. The progress callback gets the rows read so far, first
  // after one second.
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
  // Table and view names, sorted, and at most kMaxColumns + 1 of them.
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
    // Without a table named, exactly one table or view must exist; otherwise up to 8 of the names
    // are listed so the caller can choose one.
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
  // Example: my"t becomes "my""t", so the name cannot end the identifier early.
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

  Collector collect(key_column, true, sink, problems);
  std::vector<std::string> names;
  // SELECT * gives the columns in table order; they serve as the header, reported without a line.
  const int n = sqlite3_column_count(q);
  for (int i = 0; i < n; ++i) names.emplace_back(sqlite3_column_name(q, i) ? sqlite3_column_name(q, i) : "");
  if (!collect.header(0, names)) return false;
  Sha256 digest;
  // The digest covers the column names and then every row's values, refused rows included, not the
  // file's bytes.
  for (const std::string &c : names) digest.add_piece(c.data(), c.size());
  size_t row = 0;
  unsigned long long bytes = 0;
  int rc;
  std::vector<std::string> values(static_cast<size_t>(n));
  std::vector<bool> bad(static_cast<size_t>(n), false);
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    // The progress callback sees the rows finished before this one.
    watch.rows = row;
    // Rows are numbered from 1; the first row past the bound ends the read.
    if (++row > kMaxRecords) {
      collect.problem(row, "", "more than " + std::to_string(kMaxRecords) + " records");
      return false;
    }
    values.resize(static_cast<size_t>(n));
    std::string trouble;
    for (int i = 0; i < n; ++i) {
      const int type = sqlite3_column_type(q, i);
      // A NULL or blob column is skipped and its row refused below; the last such column is the
      // one named.
      if (type == SQLITE_NULL || type == SQLITE_BLOB) {
        trouble = "the field \"" + names[size_t(i)] + "\" is " + (type == SQLITE_NULL ? "NULL" : "not text (a blob)");
        continue;
      }
      bad[size_t(i)] = false;
      const unsigned char *t = sqlite3_column_text(q, i);
      values[size_t(i)].assign(t ? reinterpret_cast<const char *>(t) : "", size_t(sqlite3_column_bytes(q, i)));
      bad[size_t(i)] = !utf8(values[size_t(i)]);
      // Text bytes summed over the whole table, held to the same bound as a CSV file.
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
    collect.row(row, values, bad);
  }
  // A read stopped by the time bound is reported as such, in place of the interrupted step's
  // error.
  if (watch.late) {
    collect.problem(0, "",
                    "reading the table \"" + printable(name) + "\" took longer than " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bounds.most).count()) +
                        " s (" + std::to_string(row) + " rows by then): stopped");
    return false;
  }
  // The error belongs to the row that could not be read, one past the last row read.
  if (rc != SQLITE_DONE) collect.problem(row + 1, "", std::string("cannot read the table: ") + sqlite3_errmsg(db));
  sha = digest.hex();
  return collect.finish();
}

}  // namespace

bool read_sqlite(const std::string &path, const std::string &table, const std::string &key_column, RecordSet &out,
                 std::vector<Problem> &problems, const ReadBounds &bounds) {
  out = RecordSet();
  size_t key = 0;
  return read_sqlite_each(path, table, key_column, set_sink(out, key), out.sha256, problems, bounds);
}

bool read_records_each(const std::string &path, const std::string &table, const std::string &key_column,
                       const RecordSink &sink, std::string &sha256, std::vector<Problem> &problems,
                       const ReadBounds &bounds) {
  // The 16-byte header every SQLite 3 database file starts with, its NUL included.
  static constexpr char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0};
  // Links, FIFOs and devices are refused here at once: the CSV reader says so.
  base::Refusal r;
  // Opened only to look at the first bytes; the chosen reader opens the path again.
  const base::Fd fd(base::open_regular(path, O_RDONLY, base::Links::Refuse, r));
  std::string head;
  const bool sqlite = fd.get() >= 0 && base::read_from_start(fd.get(), sizeof kSqliteMagic, head) &&
                      head == std::string_view(kSqliteMagic, sizeof kSqliteMagic);
  if (sqlite) return read_sqlite_each(path, table, key_column, sink, sha256, problems, bounds);
  // A file that cannot be read is said so by the CSV reader, whatever was asked of it.
  if (!table.empty() && fd.get() >= 0) {
    problems = {{0, "", "\"" + printable(path) + "\" is no SQLite database: it has no table \"" + printable(table) + "\"", false}};
    return false;
  }
  return read_csv_each(path, key_column, sink, sha256, problems);
}

bool read_records(const std::string &path, const std::string &table, const std::string &key_column, RecordSet &out,
                  std::vector<Problem> &problems, const ReadBounds &bounds) {
  out = RecordSet();
  size_t key = 0;
  return read_records_each(path, table, key_column, set_sink(out, key), out.sha256, problems, bounds);
}

// Fills a RecordStore instead of a RecordSet: values packed together, with the key index built on
// the first find().
bool read_records(const std::string &path, const std::string &table, const std::string &key_column,
                  RecordStore &out, std::vector<Problem> &problems, const ReadBounds &bounds) {
  out = RecordStore();
  return read_records_each(path, table, key_column, store_sink(out), out.sha256, problems, bounds);
}

}  // namespace ktic::issuing
