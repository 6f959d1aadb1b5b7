// A template: an issue file whose data blocks take fields of a record. It
// is checked once when loaded, every record is checked against it before
// the first card, and each record's writes can be planned (and named by
// their SHA-256) without a reader.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/replay.h"
#include "issuing/fields.h"
#include "issuing/keys.h"
#include "issuing/records.h"

namespace ktic::issuing {

struct Template {
  std::string path;
  std::string text;
  std::string sha256;             // of the text
  std::vector<FieldSpec> fields;  // each field the text uses, in the order of first use
  calls::FileRules files;         // where its includes and output files lie
  calls::IncludeReader include = calls::read_file;
  std::vector<std::string> key_names;    // the keys its cryptograms use (cryptogram.h)
  std::shared_ptr<const KeyFile> keys;   // their key file (use_keys)
};

// Reads the issue file and checks it as a replay would before its first
// call, each field standing for as many bytes as its width: syntax,
// operations, field specs, counts. False and why (with the statement).
bool load_template(const std::string &path, const calls::FileRules &files, Template &t, std::string &why);
// The same for text already in memory (path only names it).
bool load_template_text(std::string text, const std::string &path, const calls::FileRules &files, Template &t,
                        std::string &why);

// Gives the template its key file (null: none), and checks every cryptogram
// with it: each key named must be there, of a length its algorithm takes.
// A template without cryptograms takes no key file. False and why (with the
// statement).
bool use_keys(Template &t, std::shared_ptr<const KeyFile> keys, std::string &why);

// The hook that fills a card's data blocks: the record's fields, the
// running number and the template's cryptograms under its keys.
calls::FieldHook card_hook(const Template &t, const Record &r, long long serial);

// Which records may be issued. Without skip_bad nothing may be issued
// until every record is clean; with it the clean ones go and the bad ones
// are listed as skipped. A field the records do not have is the template's
// problem: nothing may be issued either way.
struct RecordCheck {
  std::vector<const Record *> clean;  // in the records' order
  std::vector<Problem> problems;      // one per fault, with line and key
  size_t skipped = 0;                 // bad records left out (skip_bad)
  bool ok = false;                    // issuing may start
};
// The running numbers go up to last_serial (first_serial + records - 1 when
// not given: a journal that has handed numbers out already goes on from its
// next one); the largest must fit the template's serial fields.
RecordCheck check_records(const Template &t, const RecordSet &set, bool skip_bad, long long first_serial = 1,
                          long long last_serial = -1);
// The same for a compact store: bad marks each record that may not be
// issued, by position (all of them when issuing may not start).
struct StoreCheck {
  std::vector<bool> bad;
  std::vector<Problem> problems;
  size_t skipped = 0;
  bool ok = false;
};
StoreCheck check_records(const Template &t, const RecordStore &set, bool skip_bad, long long first_serial = 1,
                         long long last_serial = -1);

// The same checks a record at a time, as records are read: first the
// columns (the template's fields must all be among them), then each
// record (value gives a column's value, nothing when the record lacks it),
// and the largest running number once the count is known.
class RecordChecker {
 public:
  explicit RecordChecker(const Template &t) : t_(t) {}
  bool columns(const std::vector<std::string> &columns, std::vector<Problem> &problems);
  bool record(size_t line, std::string_view key,
              const std::function<std::optional<std::string_view>(size_t column)> &value,
              std::vector<Problem> &problems);
  bool serials(long long last_serial, std::vector<Problem> &problems) const;

 private:
  const Template &t_;
  std::vector<std::pair<const FieldSpec *, size_t>> used_;  // each record field and its column
  std::vector<uint8_t> bytes_;
  std::string why_;
};

// What a record's card is given: the writes the template makes with its
// values, and their SHA-256 (each write: name, statement, arguments, data,
// each length-prefixed, in order).
struct RecordPlan {
  calls::ReplayResult result;  // code 0, or why the plan could not be made
  std::vector<calls::WrittenArea> writes;
  size_t unplanned = 0;  // writes whose data include a file the run itself writes
  std::string sha256;
};
RecordPlan plan_record(const Template &t, const Record &r, long long serial);
std::string writes_sha256(const std::vector<calls::WrittenArea> &writes);

// Issues the record on the card in the reader: the template replayed with
// its fields; written (when set) receives the writes that succeeded.
calls::ReplayResult replay_record(int icdev, const Template &t, const Record &r, long long serial,
                                  std::vector<calls::WrittenArea> *written = nullptr);

}  // namespace ktic::issuing
