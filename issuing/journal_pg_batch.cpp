#include <libpq-fe.h>

#include <cstdio>
#include <string_view>

#include "issuing/journal_pg.h"
#include "issuing/pg_connection.h"

namespace ktic::issuing {

using pg::Connection;
using pg::connect_current;
using pg::copy_text;
using pg::fetch_each;
using pg::kCopyPiece;
using pg::Result;

namespace {

// A JSON string of UTF-8 text (the record readers have checked it is).
std::string json_text(const std::string &s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      o += u;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

// A record's values as read_pg_records asks for them ("3:abc5:hello"),
// into values; false unless there are count of them, well formed.
bool take_values(const char *text, size_t count, std::vector<std::string> &values) {
  values.clear();
  std::string_view s(text);
  while (!s.empty()) {
    const size_t colon = s.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon > 9) return false;
    size_t n = 0;
    for (char ch : s.substr(0, colon)) {
      if (ch < '0' || ch > '9') return false;
      n = n * 10 + size_t(ch - '0');
    }
    s.remove_prefix(colon + 1);
    if (n > s.size()) return false;
    values.emplace_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return values.size() == count;
}

}  // namespace

struct PgImport::State {
  Connection c;
  std::string rows;     // not sent yet
  long long pos = 0;    // the next record's
  std::vector<std::string> columns;
  bool copying = false, failed = false;
  std::string fields;   // a record's fields as JSON, made anew each time
};

PgImport::PgImport() : s_(std::make_unique<State>()) {}
PgImport::~PgImport() { abort(); }

std::string PgImport::begin(const std::string &conninfo) {
  Connection &c = s_->c;
  if (std::string why = connect_current(c, conninfo); !why.empty()) return why;
  if (Result b(c.exec("BEGIN; LOCK TABLE ktic_meta IN EXCLUSIVE MODE")); !b.ok())
    return "cannot import: " + c.message();
  Result held(c.run("SELECT count(*) FROM ktic_records"));
  if (!held.ok()) return "cannot import: " + c.message();
  if (held.integer(0, 0) > 0)
    return "the database holds a batch already (" + held.text(0, 0) + " records): one database, one batch";
  if (!c.copy_start("COPY ktic_records(pos, key, fields) FROM STDIN")) return "cannot import: " + c.copy_why();
  s_->copying = true;
  return "";
}

std::string PgImport::add(std::string_view key, const std::vector<std::string> &values) {
  State &s = *s_;
  if (!s.copying) return "cannot import: the copy has not begun";
  s.rows += std::to_string(s.pos++);
  s.rows += '\t';
  copy_text(s.rows, key);
  s.rows += '\t';
  // The fields as a list of pairs: the columns' order is kept.
  s.fields = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    s.fields += i ? ",[" : "[";
    s.fields += json_text(i < s.columns.size() ? s.columns[i] : std::string());
    s.fields += ',';
    s.fields += json_text(values[i]);
    s.fields += ']';
  }
  s.fields += ']';
  copy_text(s.rows, s.fields);
  s.rows += '\n';
  if (s.rows.size() < kCopyPiece) return "";
  if (!s.c.copy_data(s.rows)) return s.failed = true, "cannot import: " + s.c.message();
  s.rows.clear();
  return "";
}

void PgImport::set_columns(const std::vector<std::string> &columns) { s_->columns = columns; }

std::string PgImport::finish(const std::string &records_sha256) {
  State &s = *s_;
  if (!s.copying) return "cannot import: the copy has not begun";
  if (!s.rows.empty() && !s.c.copy_data(s.rows)) return s.failed = true, "cannot import: " + s.c.message();
  s.rows.clear();
  s.copying = false;
  if (Result r(s.c.copy_end(nullptr)); !r.ok()) return s.failed = true, "cannot import: " + s.c.copy_why();
  std::string list = "[";
  for (const std::string &col : s.columns) list += (list.size() > 1 ? "," : "") + json_text(col);
  const std::pair<const char *, std::string> meta[] = {
      {"records_sha256", records_sha256}, {"columns", list + "]"}, {"imported", utc_now()}};
  for (const auto &[name, value] : meta) {
    Result r(s.c.run("INSERT INTO ktic_meta VALUES($1,$2)", {name, value}));
    if (!r.ok()) return s.failed = true, "cannot import: " + s.c.message();
  }
  if (Result done(s.c.run("COMMIT")); !done.ok()) return s.failed = true, "cannot import: " + s.c.message();
  return "";
}

void PgImport::abort() {
  if (!s_ || !s_->copying) return;
  s_->copying = false;
  // Refused: the copy, and with it the transaction, comes to nothing.
  Result r(s_->c.copy_end("the records were not all sound: nothing is imported"));
}

std::string import_pg_records(const std::string &conninfo, const RecordSet &records) {
  PgImport in;
  if (std::string why = in.begin(conninfo); !why.empty()) return why;
  in.set_columns(records.columns);
  std::vector<std::string> values;
  for (const Record &rec : records.records) {
    values.clear();
    for (const auto &field : rec.fields) values.push_back(field.second);
    if (std::string why = in.add(rec.key, values); !why.empty()) return "cannot import record " + rec.key + ": " + why;
  }
  return in.finish(records.sha256);
}

std::string read_pg_records(const std::string &conninfo, RecordStore &out) {
  Connection c;
  if (std::string why = connect_current(c, conninfo); !why.empty()) return why;
  out = RecordStore{};
  out.key_column = RecordStore::kKeyApart;
  // One snapshot for the whole batch, read through a cursor a piece at a
  // time: a million records never sit in one result.
  if (Result b(c.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")); !b.ok())
    return "cannot read the records: " + c.message();
  Result sha(c.run("SELECT value FROM ktic_meta WHERE name='records_sha256'"));
  if (!sha.ok()) return "cannot read the records: " + c.message();
  if (sha.rows() != 1) return "the database holds no records (import them with: ktic db import)";
  out.sha256 = sha.text(0, 0);
  Result cols(c.run("SELECT jsonb_array_elements_text(value::jsonb) FROM ktic_meta WHERE name='columns'"));
  if (!cols.ok()) return "cannot read the records: " + c.message();
  for (int i = 0; i < cols.rows(); ++i) out.columns.push_back(cols.text(i, 0));
  // A record's values in one text, each as its length in bytes, ':' and
  // the value, in the columns' order.
  const char *const query =
      "SELECT r.key, r.pos, (SELECT string_agg(octet_length(f.p->>1)::text || ':' || (f.p->>1), '' ORDER BY f.o)"
      " FROM jsonb_array_elements(r.fields) WITH ORDINALITY AS f(p, o)) FROM ktic_records r ORDER BY r.pos";
  std::vector<std::string> values;
  // The bounds of a record file hold for a batch read back (the store
  // counts its bytes in 32 bits): a table grown by hand past them is
  // refused, not read wrapped.
  unsigned long long bytes = 0;
  std::string why;
  bool bad = false;
  const bool read = fetch_each(
      c, query,
      [&](const Result &r, int i) {
        const std::string key = r.text(i, 0);
        if (!take_values(r.null(i, 2) ? "" : PQgetvalue(r.get(), i, 2), out.columns.size(), values))
          return why = "the database's record " + key + " does not have the batch's " +
                       std::to_string(out.columns.size()) + " fields",
                 false;
        values.push_back(key);
        for (const std::string &v : values) bytes += v.size();
        if (out.size() >= kMaxRecords || bytes > kMaxRecordFile)
          return why = "the database's batch is larger than a record file may be (" + std::to_string(kMaxRecords) +
                       " records, " + std::to_string(kMaxRecordFile >> 20) + " MiB)",
                 false;
        out.add(size_t(r.integer(i, 1) + 1), values);
        return true;
      },
      bad);
  if (!read) return bad ? "cannot read the records: " + c.message() : why;
  if (Result done(c.run("COMMIT")); !done.ok()) return "cannot read the records: " + c.message();
  return "";
}

}  // namespace ktic::issuing
