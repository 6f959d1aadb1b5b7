/*
 * Turns profile text into a Profile tree. A Parser reads the text line by line, cuts each line at
 * '#', splits it into words and acts on the first word. A stack of pointers to the DFs still open
 * tracks nesting, so each df, ef or pin lands in the innermost open DF, and "end" pops it. The
 * words after an entry's fixed fields go through pairs(), which refuses a repeated word and hands
 * each word to a lambda that consumes its values. Any fault stops the parse with a message
 * carrying the line counter, and parse_profile hands the result to its caller only on success.
 */
#include "cards/fs_profile.h"

#include <cctype>
#include <set>
#include <sstream>

#include "base/hex.h"
#include "cards/cpu_card.h"
#include "text_file.h"

namespace ktic::sim {

namespace {

constexpr size_t kMaxBinary = 32767;  // what a 15-bit offset reaches
constexpr size_t kMaxRecords = 254, kMaxRecordLength = 255;
// The MF counts toward this depth: a df is refused once the stack holds 8 entries, so the MF can
// hold at most seven levels of DF beneath it.
constexpr int kMaxDepth = 8;

bool hex_bytes(const std::string &s, std::vector<uint8_t> &out) { return base::parse_hex(s, out); }

// Requires exactly two bytes from parse_hex, read big-endian: the bytes 10 01 give 0x1001.
bool fid_of(const std::string &s, uint16_t &fid) {
  std::vector<uint8_t> b;
  if (!hex_bytes(s, b) || b.size() != 2) return false;
  fid = static_cast<uint16_t>(b[0] << 8 | b[1]);
  // 3F00 is the master file's; FFFF is reserved.
  return fid != 0x3F00 && fid != 0xFFFF;
}

// Accepts only plain decimal digits, at most nine of them. So stoul never sees a sign or a space
// and never gets past 999999999, and an empty word fails before it.
bool count(const std::string &s, unsigned long lo, unsigned long hi, unsigned long &v) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  v = std::stoul(s);
  return v >= lo && v <= hi;
}

// On an unknown word, a is left as it was and the caller reports the fault.
bool access_of(const std::string &s, Access &a) {
  if (s == "free") a = Access::kFree;
  else if (s == "auth") a = Access::kAuth;
  else if (s == "never") a = Access::kNever;
  else return false;
  return true;
}

class Parser {
 public:
  explicit Parser(std::string *error) : error_(error) {}

  bool parse(const std::string &text, Profile &p) {
    std::istringstream in(text);
    std::string line;
    // These pointers stay valid. A DF is pushed right after it is appended, and its parent's dfs
    // vector can only grow again after this DF's "end" has popped it. p.mf never moves while parse
    // runs.
    std::vector<DfSpec *> open;  // the DFs whose "end" is still to come
    bool mf_seen = false, mf_closed = false;
    while (std::getline(in, line)) {
      ++n_;
      // The cut comes before the split, so a '#' glued to a word ends that word there.
      if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      if (w.empty()) continue;
      const std::string &k = w[0];
      // This check comes after blank and comment-only lines are skipped, so those may still follow
      // the final "end".
      if (mf_closed) return fail("nothing may follow the master file's end");
      if (k == "atr") {
        std::string hex;
        // The words are joined first, so the ATR bytes may be spaced or run together.
        for (size_t i = 1; i < w.size(); ++i) hex += w[i];
        if (!hex_bytes(hex, p.atr) || p.atr.empty() || p.atr.size() > 33) return fail("atr takes 1 to 33 hex bytes");
      } else if (k == "serial") {
        unsigned long long v = 0;
        // At most 16 digits, so the largest value, 9999999999999999, fits in 64 bits and the sum
        // below cannot overflow. A later serial line replaces an earlier one.
        if (w.size() != 2 || w[1].size() > 16 || w[1].empty()) return fail("serial takes a number of 1 to 16 digits");
        for (char c : w[1]) {
          if (!std::isdigit(static_cast<unsigned char>(c))) return fail("serial takes a number of 1 to 16 digits");
          v = v * 10 + unsigned(c - '0');
        }
        p.first_serial = v;
      } else if (k == "mf") {
        if (mf_seen || w.size() != 1) return fail("one \"mf\" line, alone");
        mf_seen = true;
        open.push_back(&p.mf);
      } else if (k == "end") {
        if (open.empty() || w.size() != 1) return fail("\"end\" without its df or mf");
        open.pop_back();
        // An empty stack here means the MF's own "end" was read.
        if (open.empty()) mf_closed = true;
      } else if (open.empty()) {
        return fail("\"" + k + "\" outside the master file (mf ... end)");
      } else if (k == "df") {
        if (int(open.size()) >= kMaxDepth) return fail("DFs nested too deep");
        DfSpec d;
        if (!df(w, d)) return false;
        // The DF's own words are checked before its FID is compared with its siblings, so a bad
        // word is reported ahead of a duplicate FID.
        if (!unique_fid(*open.back(), d.fid)) return false;
        open.back()->dfs.push_back(std::move(d));
        open.push_back(&open.back()->dfs.back());
      } else if (k == "ef") {
        EfSpec e;
        if (!ef(w, e) || !unique_fid(*open.back(), e.fid)) return false;
        // An sfi of 0 means none, so only nonzero short identifiers can clash.
        for (const EfSpec &o : open.back()->efs)
          if (e.sfi && o.sfi == e.sfi) return fail("two EFs of one DF with the short identifier " + std::to_string(e.sfi));
        open.back()->efs.push_back(e);
      } else if (k == "pin") {
        PinSpec pin;
        if (!this->pin(w, pin)) return false;
        for (const PinSpec &o : open.back()->pins)
          if (o.ref == pin.ref) return fail("two PINs of one DF with one reference");
        open.back()->pins.push_back(pin);
      } else {
        return fail("unknown entry \"" + k + "\"");
      }
    }
    if (!mf_seen) return fail("no \"mf\"");
    if (!open.empty()) return fail("the master file or a DF lacks its \"end\"");
    if (p.atr.empty()) p.atr = t1_atr("KTFS");
    return true;
  }

 private:
  // Always returns false, so callers can write return fail(...). n_ is the 1-based line number of
  // the line being parsed, and error_ may be null.
  bool fail(const std::string &why) {
    if (error_) *error_ = "profile line " + std::to_string(n_) + ": " + why;
    return false;
  }

  // Pairs "word value" after the first words of an entry.
  template <class Take>
  bool pairs(const std::vector<std::string> &w, size_t from, Take take) {
    // take advances i over the values it consumes, so only keywords enter seen. A second "read" on
    // one line fails even when its value differs.
    std::set<std::string> seen;
    for (size_t i = from; i < w.size(); ++i) {
      if (!seen.insert(w[i]).second) return fail("\"" + w[i] + "\" given twice");
      if (!take(w, i)) return false;
    }
    return true;
  }

  bool value(const std::vector<std::string> &w, size_t &i, std::string &v) {
    // On success, i points at the value word, so the loop in pairs resumes after it.
    if (i + 1 >= w.size()) return fail("\"" + w[i] + "\" needs a value");
    v = w[++i];
    return true;
  }

  // FIDs must differ only among the direct children of one DF, EFs and DFs together. The same FID
  // may appear again under another DF.
  bool unique_fid(const DfSpec &parent, uint16_t fid) {
    for (const EfSpec &e : parent.efs)
      if (e.fid == fid) return fail("two files of one DF with one FID");
    for (const DfSpec &d : parent.dfs)
      if (d.fid == fid) return fail("two files of one DF with one FID");
    return true;
  }

  bool ef(const std::vector<std::string> &w, EfSpec &e) {
    if (w.size() < 2 || !fid_of(w[1], e.fid)) return fail("ef needs a FID (4 hex digits, not 3F00)");
    // Set by binary or records; an ef with neither is refused after all its words are read.
    bool shaped = false;
    const bool ok = pairs(w, 2, [&](const std::vector<std::string> &ws, size_t &i) {
      std::string v;
      unsigned long x = 0;
      const std::string &key = ws[i];
      if (key == "binary") {
        if (!value(ws, i, v) || !count(v, 1, kMaxBinary, x)) return fail("binary takes a size of 1 to 32767 bytes");
        e.size = x;
        shaped = true;
      } else if (key == "records") {
        // records consumes two values in turn: "records 8 16" gives at most 8 records of 16 bytes
        // each.
        unsigned long len = 0;
        if (!value(ws, i, v) || !count(v, 1, kMaxRecords, x)) return fail("records takes a count of 1 to 254");
        if (!value(ws, i, v) || !count(v, 1, kMaxRecordLength, len)) return fail("records takes a length of 1 to 255");
        e.records = true;
        e.record_count = x;
        e.record_length = len;
        shaped = true;
      } else if (key == "sfi") {
        if (!value(ws, i, v) || !count(v, 1, 30, x)) return fail("sfi takes 1 to 30");
        e.sfi = static_cast<uint8_t>(x);
      } else if (key == "read" || key == "update") {
        // The ternary picks which of the two fields receives the parsed access.
        if (!value(ws, i, v) || !access_of(v, key == "read" ? e.read : e.update))
          return fail(key + " takes free, auth or never");
      } else if (key == "fill") {
        std::vector<uint8_t> b;
        // value() has already written the error.
        if (!value(ws, i, v)) return false;
        if (v == "serial") e.fill_serial = true;
        else if (hex_bytes(v, b) && b.size() == 1) e.fill = b[0];
        else return fail("fill takes a hex byte or serial");
      } else {
        return fail("unknown ef word \"" + key + "\"");
      }
      return true;
    });
    if (!ok) return false;
    if (!shaped) return fail("an ef is binary SIZE or records COUNT LENGTH");
    // The card's number goes in as BCD: 16 digits take 8 bytes. So "binary 8" passes, while
    // "binary 7" or a records file is refused.
    if (e.fill_serial && (e.records || e.size < 8)) return fail("fill serial needs a binary file of 8 bytes or more");
    return true;
  }

  bool df(const std::vector<std::string> &w, DfSpec &d) {
    if (w.size() < 2 || !fid_of(w[1], d.fid)) return fail("df needs a FID (4 hex digits, not 3F00)");
    return pairs(w, 2, [&](const std::vector<std::string> &ws, size_t &i) {
      std::string v;
      unsigned long x = 0;
      std::vector<uint8_t> b;
      const std::string &key = ws[i];
      if (key == "name") {
        if (!value(ws, i, v) || !hex_bytes(v, d.name) || d.name.empty() || d.name.size() > 16)
          return fail("name takes 1 to 16 hex bytes");
      } else if (key == "key") {
        // Exactly 16 bytes are copied into the fixed key array, and has_key records that a key was
        // given.
        if (!value(ws, i, v) || !hex_bytes(v, b) || b.size() != 16) return fail("key takes 16 hex bytes");
        std::copy(b.begin(), b.end(), d.key.begin());
        d.has_key = true;
      } else if (key == "diversify") {
        if (!value(ws, i, v) || v != "serial") return fail("diversify takes serial");
        d.diversify = true;
      } else if (key == "tries") {
        if (!value(ws, i, v) || !count(v, 1, 15, x)) return fail("tries takes 1 to 15");
        d.key_tries = unsigned(x);
      } else {
        return fail("unknown df word \"" + key + "\"");
      }
      return true;
    });
  }

  bool pin(const std::vector<std::string> &w, PinSpec &p) {
    std::vector<uint8_t> ref;
    // The reference and the value are positional, and the optional words start at index 3.
    if (w.size() < 3 || !hex_bytes(w[1], ref) || ref.size() != 1 || !hex_bytes(w[2], p.value) || p.value.empty() ||
        p.value.size() > 16)
      return fail("pin takes a reference (a hex byte) and a value of 1 to 16 hex bytes");
    p.ref = ref[0];
    return pairs(w, 3, [&](const std::vector<std::string> &ws, size_t &i) {
      std::string v;
      unsigned long x = 0;
      if (ws[i] == "tries") {
        if (!value(ws, i, v) || !count(v, 1, 15, x)) return fail("tries takes 1 to 15");
        p.tries = unsigned(x);
      } else if (ws[i] == "change") {
        if (!value(ws, i, v) || !access_of(v, p.change)) return fail("change takes free, auth or never");
      } else {
        return fail("unknown pin word \"" + ws[i] + "\"");
      }
      return true;
    });
  }

  std::string *error_;
  int n_ = 0;
};

}  // namespace

bool parse_profile(const std::string &text, Profile &out, std::string *error) {
  // Parsing into a local leaves out untouched when the text has a fault.
  Profile p;
  if (!Parser(error).parse(text, p)) return false;
  out = std::move(p);
  return true;
}

bool load_profile(const std::string &path, Profile &out, std::string *error) {
  std::string text;
  if (!read_script_file("profile", path, text, error)) return false;
  if (!parse_profile(text, out, error)) {
    // The path goes in front of the message parse_profile wrote, which already holds the line
    // number.
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace ktic::sim
