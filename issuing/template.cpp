/*
 * Loads a card template and checks it without any record: planning its text with a hook that gives
 * zero bytes of each field's width collects the fields it takes and the keys its cryptograms name.
 * use_keys then plans the text again with real keys before they are stored. RecordChecker and
 * check_records match those fields against a record set's columns, the largest running number and
 * each record's values. plan_record and replay_record run the same text with one record's values,
 * to hash the planned writes or to write them on a card.
 */
#include "issuing/template.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "common/printable.h"
#include "issuing/cryptogram.h"
#include "issuing/digest.h"

namespace ktic::issuing {

namespace {

// Stands in for every record while the template alone is checked: each
// field gives as many bytes as its width, and is noted once; a cryptogram
// is computed with zeros for its fields (and, without keys, for its keys,
// whose names are noted).
calls::FieldHook checking_hook(std::vector<FieldSpec> &seen, std::vector<std::string> &key_names,
                               const KeyFile *keys) {
  // Each distinct spec is kept once in seen, in first-seen order; the zero bytes only let planning
  // go on, and their width is what later checks rely on.
  calls::FieldHook fields = [&seen](std::string_view spec, std::vector<uint8_t> &out, std::string &why) {
    FieldSpec f;
    if (!parse_field(spec, f, why)) return false;
    if (std::find(seen.begin(), seen.end(), f) == seen.end()) seen.push_back(f);
    out.assign(f.width, 0);
    return true;
  };
  // The outer hook sends cryptograms to cryptogram_bytes with the counting hook for their input
  // fields, so fields inside a cryptogram are noted too; with keys null, the key names land in
  // key_names.
  return [fields, &key_names, keys](std::string_view spec, std::vector<uint8_t> &out, std::string &why) {
    if (is_cryptogram(spec)) return cryptogram_bytes(spec, keys, fields, out, why, &key_names);
    return fields(spec, out, why);
  };
}

}  // namespace

bool load_template_text(std::string text, const std::string &path, const calls::FileRules &files, Template &t,
                        std::string &why) {
  // The template is reset first, so a failed load never keeps fields or key names from an earlier
  // one.
  t = Template();
  t.path = path;
  t.text = std::move(text);
  t.files = files;
  t.sha256 = sha256_hex(t.text);
  calls::ReplayHooks hooks;
  // Planned without keys: t.fields and t.key_names are filled as a side effect of this planning.
  hooks.field = checking_hook(t.fields, t.key_names, nullptr);
  std::vector<calls::WrittenArea> plan;
  size_t unplanned = 0;
  const calls::ReplayResult r = calls::plan_text(t.text, t.include, t.files, hooks, plan, unplanned);
  if (r.code != 0) {
    // r.index is the statement that failed, so the message points into the template text.
    why = "statement " + std::to_string(r.index) + ": " + r.why;
    return false;
  }
  return true;
}

bool load_template(const std::string &path, const calls::FileRules &files, Template &t, std::string &why) {
  std::vector<uint8_t> bytes;
  if (!calls::read_file(path, bytes)) {
    // The shift turns the byte limit into whole MiB for the message.
    why = "cannot read \"" + printable(path) + "\" (a regular file of at most " +
          std::to_string(calls::kMaxReadFile >> 20) + " MiB)";
    return false;
  }
  return load_template_text(std::string(bytes.begin(), bytes.end()), path, files, t, why);
}

bool use_keys(Template &t, std::shared_ptr<const KeyFile> keys, std::string &why) {
  // Without a key file, only a template with no cryptograms passes, and any keys held before are
  // dropped.
  if (!keys) {
    t.keys.reset();
    if (t.key_names.empty()) return true;
    std::string names;
    // Names are joined with ", ", e.g. two keys A and B give "A, B".
    for (const std::string &n : t.key_names) names += (names.empty() ? "" : ", ") + n;
    why = "the template computes cryptograms with the keys " + names + ": name their key file (--keys FILE)";
    return false;
  }
  // A key file given to a template without cryptograms is refused rather than ignored.
  if (t.key_names.empty()) {
    why = "the template computes no cryptogram: it takes no key file";
    return false;
  }
  // Every cryptogram once more, now with the keys themselves.
  std::vector<FieldSpec> fields;
  // Fields and names found here are discarded; the planning only proves every cryptogram can be
  // computed with these keys.
  std::vector<std::string> names;
  calls::ReplayHooks hooks;
  hooks.field = checking_hook(fields, names, keys.get());
  std::vector<calls::WrittenArea> plan;
  size_t unplanned = 0;
  const calls::ReplayResult r = calls::plan_text(t.text, t.include, t.files, hooks, plan, unplanned);
  if (r.code != 0) {
    why = "statement " + std::to_string(r.index) + ": " + r.why;
    return false;
  }
  // Keys are stored only after that check passed, so a failing file leaves t.keys as it was.
  t.keys = std::move(keys);
  return true;
}

calls::FieldHook card_hook(const Template &t, const Record &r, long long serial) {
  calls::FieldHook fields = field_hook(r, serial);
  // The lambda holds its own shared_ptr, so the keys stay alive as long as the hook does, even if
  // t changes.
  std::shared_ptr<const KeyFile> keys = t.keys;
  return [fields, keys](std::string_view spec, std::vector<uint8_t> &out, std::string &why) {
    if (!is_cryptogram(spec)) return fields(spec, out, why);
    if (!keys) return why = "a cryptogram, and no key file", false;
    return cryptogram_bytes(spec, keys.get(), fields, out, why);
  };
}

// used_ keeps pointers into t_.fields, so the template must outlive this checker; the
// running-number field is skipped because no column feeds it.
bool RecordChecker::columns(const std::vector<std::string> &columns, std::vector<Problem> &problems) {
  used_.clear();
  bool ok = true;
  for (const FieldSpec &f : t_.fields) {
    if (f.name == kSerialField) continue;
    const auto at = std::find(columns.begin(), columns.end(), f.name);
    if (at == columns.end()) {
      problems.push_back({0, "", "the template takes the field \"" + f.name + "\", which the records do not have"});
      ok = false;
    } else {
      // The column index is the field's position in columns, e.g. a field named in the third
      // column gets 2.
      used_.emplace_back(&f, size_t(at - columns.begin()));
    }
  }
  return ok;
}

bool RecordChecker::serials(long long last_serial, std::vector<Problem> &problems) const {
  std::vector<uint8_t> bytes;
  std::string why;
  bool ok = true;
  for (const FieldSpec &f : t_.fields)
    if (f.name == kSerialField && !encode_field(f, std::to_string(last_serial), bytes, why)) {
      problems.push_back({0, "", "the running number " + std::to_string(last_serial) + " in ${" + f.name + "}: " + why});
      ok = false;
    }
  return ok;
}

bool RecordChecker::record(size_t line, std::string_view key,
                           const std::function<std::optional<std::string_view>(size_t column)> &value,
                           std::vector<Problem> &problems) {
  bool clean = true;
  for (const auto &[f, column] : used_) {
    const std::optional<std::string_view> v = value(column);
    // bytes_ and why_ are reused across records; why_ is read only when the value existed but did
    // not encode.
    if (v && encode_field(*f, *v, bytes_, why_)) continue;
    problems.push_back({line, std::string(key), v ? "\"" + f->name + "\": " + why_ : "no field \"" + f->name + "\"", false});
    clean = false;
  }
  return clean;
}

namespace {

// The checks shared by both kinds of record set: the template's fields
// against the columns and the running number, then each record's values.
// Set::value(record, column), Set::key(record) and Set::line(record) read
// the records.
template <class Set>
bool check_each(const Template &t, const std::vector<std::string> &columns, size_t count, long long first_serial,
                long long last_serial, std::vector<Problem> &problems, const Set &set,
                const std::function<void(size_t record, bool clean)> &verdict) {
  RecordChecker check(t);
  if (!check.columns(columns, problems)) return false;
  // The largest running number is the one that has to fit.
  if (last_serial < 0) last_serial = first_serial + static_cast<long long>(count) - 1;
  // An empty set skips the running-number check, since no number would be written.
  if (count > 0 && !check.serials(last_serial, problems)) return false;
  for (size_t i = 0; i < count; ++i)
    verdict(i, check.record(set.line(i), set.key(i), [&](size_t column) { return set.value(i, column); }, problems));
  return true;
}

// A RecordSet read as the store is (a record made by hand may lack a field).
struct SetView {
  const RecordSet &set;
  std::optional<std::string_view> value(size_t i, size_t column) const {
    const std::string *v = set.records[i].get(set.columns[column]);
    return v ? std::optional<std::string_view>(*v) : std::nullopt;
  }
  std::string_view key(size_t i) const { return set.records[i].key; }
  size_t line(size_t i) const { return set.records[i].line; }
};

}  // namespace

RecordCheck check_records(const Template &t, const RecordSet &set, bool skip_bad, long long first_serial,
                          long long last_serial) {
  RecordCheck c;
  if (!check_each(t, set.columns, set.records.size(), first_serial, last_serial, c.problems, SetView{set},
                  [&](size_t i, bool clean) {
                    if (clean) c.clean.push_back(&set.records[i]);
                    else ++c.skipped;
                  }))
    return c;
  // Bad records fail the set unless skip_bad: with 10 records and 2 bad, skip_bad gives ok with 8
  // clean and skipped 2; without it, ok is false, clean empty and skipped 0.
  c.ok = c.skipped == 0 || skip_bad;
  if (!c.ok) c.clean.clear();
  if (!skip_bad) c.skipped = 0;
  return c;
}

StoreCheck check_records(const Template &t, const RecordStore &set, bool skip_bad, long long first_serial,
                         long long last_serial) {
  StoreCheck c;
  // Every record starts bad, so a column or running-number failure returns with none usable.
  c.bad.assign(set.size(), true);
  if (!check_each(t, set.columns, set.size(), first_serial, last_serial, c.problems, set, [&](size_t i, bool clean) {
        c.bad[i] = !clean;
        if (!clean) ++c.skipped;
      }))
    return c;
  c.ok = c.skipped == 0 || skip_bad;
  // A failed set marks every record bad again, like the cleared clean list above.
  if (!c.ok) c.bad.assign(set.size(), true);
  if (!skip_bad) c.skipped = 0;
  return c;
}

std::string writes_sha256(const std::vector<calls::WrittenArea> &writes) {
  Sha256 h;
  for (const calls::WrittenArea &w : writes) {
    h.add_piece(w.name.data(), w.name.size());
    h.add_number(w.index);
    h.add_number(w.arg_count);
    // Only the args that arg_count counts are hashed, bounded by args.size() as well.
    for (size_t i = 0; i < w.arg_count && i < w.args.size(); ++i) h.add_number(static_cast<unsigned long long>(w.args[i]));
    h.add_piece(w.data.data(), w.data.size());
    // An APDU write: the selects that lead to its file are part of it.
    for (const std::vector<uint8_t> &s : w.selects) h.add_piece(s.data(), s.size());
  }
  return h.hex();
}

RecordPlan plan_record(const Template &t, const Record &r, long long serial) {
  RecordPlan p;
  calls::ReplayHooks hooks;
  hooks.field = card_hook(t, r, serial);
  p.result = calls::plan_text(t.text, t.include, t.files, hooks, p.writes, p.unplanned);
  // The hash is set only on success, so a failed plan has no sha256 to compare with a card.
  if (p.result.code == 0) p.sha256 = writes_sha256(p.writes);
  return p;
}

calls::ReplayResult replay_record(int icdev, const Template &t, const Record &r, long long serial,
                                  std::vector<calls::WrittenArea> *written) {
  calls::ReplayHooks hooks;
  hooks.field = card_hook(t, r, serial);
  hooks.written = written;
  // The same hook as plan_record, so the bytes written match the planned writes for this record
  // and running number.
  return calls::replay_text(icdev, t.text, t.include, t.files, hooks);
}

}  // namespace ktic::issuing
