// Data blocks of call text: the bytes a statement sends, or only how many
// there will be.
#include <cctype>

#include "calls/call_text.h"

namespace ktic::calls {

namespace {

// Where a block's items go: the bytes themselves, or only their count (and
// whether it can be known yet).
struct Out {
  std::vector<uint8_t> *bytes = nullptr;  // nullptr: only count
  unsigned long long size = 0;
  bool known = true;
  void add(const uint8_t *p, size_t n) {
    if (bytes) bytes->insert(bytes->end(), p, p + n);
    size += n;
  }
};

class BlockParser {
 public:
  BlockParser(std::string_view s, const IncludeReader &include, const FieldHook &field,
              const std::function<bool(const std::string &)> *later, std::string &why)
      : s_(s), include_(include), field_(field), later_(later), why_(why) {}

  // Items up to the end of the block, or up to the ")" that closes a
  // repetition when nested.
  bool items(Out &out, bool nested) {
    for (;;) {
      while (i_ < s_.size() && separator(s_[i_])) ++i_;
      if (i_ >= s_.size()) return !nested || fail("a '(' without its ')'");
      const char c = s_[i_];
      bool ok;
      if (c == ')') {
        ++i_;
        return nested || fail("a ')' without its '('");
      } else if (c == '"') {
        ok = quoted(out);
      } else if (c == '\'') {
        ok = character(out);
      } else if (c == '<') {
        ok = include(out);
      } else if (c == '(') {
        ok = repetition(out);
      } else if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
        ok = field(out);
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        ok = number(out);
      } else {
        ok = fail(std::string("unexpected '") + c + "' in the data");
      }
      if (!ok) return false;
      if (out.size > kMaxBlockBytes) return fail("the data are longer than " + std::to_string(kMaxBlockBytes) + " bytes");
    }
  }

 private:
  static bool separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  bool fail(const std::string &why) {
    why_ = why;
    return false;
  }

  bool quoted(Out &out) {
    const size_t q = s_.find('"', i_ + 1);
    if (q == std::string_view::npos) return fail("an unterminated string");
    out.add(reinterpret_cast<const uint8_t *>(s_.data()) + i_ + 1, q - i_ - 1);
    i_ = q + 1;
    return true;
  }

  bool character(Out &out) {
    if (i_ + 2 >= s_.size() || s_[i_ + 2] != '\'') return fail("a character must be one byte between single quotes");
    const uint8_t b = static_cast<uint8_t>(s_[i_ + 1]);
    out.add(&b, 1);
    i_ += 3;
    return true;
  }

  // Digits of one base from i_; false if there are none or too many.
  bool digits(unsigned base, size_t max_digits, unsigned long long &v) {
    v = 0;
    size_t n = 0;
    while (i_ < s_.size()) {
      const int c = static_cast<unsigned char>(s_[i_]);
      int d = -1;
      if (std::isdigit(c)) d = c - '0';
      else if (base == 16 && std::isxdigit(c)) d = std::tolower(c) - 'a' + 10;
      if (d < 0) break;
      v = v * base + unsigned(d);
      ++i_;
      if (++n > max_digits) return false;
    }
    return n > 0;
  }

  bool hex_prefix() const {
    return i_ + 1 < s_.size() && s_[i_] == '0' && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X');
  }

  // The item must end here: at a separator, a ")" or the end.
  bool item_ends() const { return i_ >= s_.size() || separator(s_[i_]) || s_[i_] == ')'; }

  // A whole number item: "0x" and at most hex_digits hex digits, or decimal.
  bool value(size_t hex_digits, unsigned long long &v) {
    bool ok;
    if (hex_prefix()) {
      i_ += 2;
      ok = digits(16, hex_digits, v);
    } else {
      ok = digits(10, 10, v);
    }
    return ok && item_ends();
  }

  bool number(Out &out) {
    const size_t start = i_;
    unsigned long long v = 0;
    if (!value(2, v)) return fail("bad number in the data at \"" + std::string(s_.substr(start, 12)) + "\"");
    const uint8_t b = static_cast<uint8_t>(v & 0xFF);
    out.add(&b, 1);
    return true;
  }

  // [n] after an include, blanks allowed before it; absent leaves v alone.
  bool bracket(unsigned long long &v) {
    size_t k = i_;
    while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t')) ++k;
    if (k >= s_.size() || s_[k] != '[') return true;
    i_ = k + 1;
    if (!digits(10, 10, v) || i_ >= s_.size() || s_[i_] != ']') return fail("bad [number] after a file include");
    ++i_;
    return true;
  }

  bool include(Out &out) {
    const size_t close = s_.find('>', i_ + 1);
    if (close == std::string_view::npos) return fail("a file include without its '>'");
    const std::string path(s_.substr(i_ + 1, close - i_ - 1));
    i_ = close + 1;
    unsigned long long offset = 0, count = 0;
    if (!bracket(offset) || !bracket(count)) return false;
    if (path.empty()) return fail("a file include without a file name");
    if (later_ && (*later_)(path)) {
      // A file that an earlier statement writes: measured when its turn comes.
      out.known = false;
      return true;
    }
    std::vector<uint8_t> bytes;
    if (!include_(path, bytes)) return fail("cannot read the included file \"" + printable(path) + "\"");
    if (offset > bytes.size()) return fail("offset past the end of \"" + printable(path) + "\"");
    if (count == 0) count = bytes.size() - offset;
    if (count > bytes.size() - offset) return fail("fewer bytes in \"" + printable(path) + "\" than the count asks");
    if (count > kMaxBlockBytes) return fail("the data are longer than " + std::to_string(kMaxBlockBytes) + " bytes");
    out.add(bytes.data() + offset, size_t(count));
    return true;
  }

  // "${spec}": the bytes the caller's hook gives for spec.
  bool field(Out &out) {
    const size_t close = s_.find('}', i_ + 2);
    if (close == std::string_view::npos) return fail("a field \"${\" without its '}'");
    const std::string_view spec = s_.substr(i_ + 2, close - i_ - 2);
    if (!field_) return fail("a field \"${" + printable(std::string(spec)) + "}\" where no record gives fields");
    i_ = close + 1;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!field_(spec, bytes, why)) return fail("field \"${" + printable(std::string(spec)) + "}\": " + why);
    if (bytes.size() > kMaxBlockBytes) return fail("the data are longer than " + std::to_string(kMaxBlockBytes) + " bytes");
    out.add(bytes.data(), bytes.size());
    return true;
  }

  bool repetition(Out &out) {
    // Nesting is bounded so that no text can exhaust the stack.
    if (++depth_ > kMaxDepth) return fail("repetitions nested too deep");
    ++i_;
    std::vector<uint8_t> part_bytes;
    Out part;
    if (out.bytes) part.bytes = &part_bytes;
    const bool ok_items = items(part, true);
    --depth_;
    if (!ok_items) return false;
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    if (i_ >= s_.size() || s_[i_] != '*') return fail("a repetition needs '*' and a count after its ')'");
    ++i_;
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    unsigned long long n = 0;
    if (!value(8, n)) return fail("bad repetition count");
    if (!part.known) out.known = false;
    // An empty part costs nothing however often it is repeated.
    if (part.size == 0) return true;
    if (n > (kMaxBlockBytes - out.size) / part.size)
      return fail("the data are longer than " + std::to_string(kMaxBlockBytes) + " bytes");
    if (!out.bytes) {
      out.size += part.size * n;
      return true;
    }
    for (unsigned long long k = 0; k < n; ++k) out.add(part_bytes.data(), part_bytes.size());
    return true;
  }

  static constexpr int kMaxDepth = 16;
  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
  const IncludeReader &include_;
  const FieldHook &field_;
  const std::function<bool(const std::string &)> *later_;
  std::string &why_;
};

}  // namespace

bool parse_block(std::string_view block, const IncludeReader &include, std::vector<uint8_t> &out, std::string &why) {
  return parse_block(block, include, FieldHook(), out, why);
}

bool parse_block(std::string_view block, const IncludeReader &include, const FieldHook &field,
                 std::vector<uint8_t> &out, std::string &why) {
  out.clear();
  Out o;
  o.bytes = &out;
  BlockParser p(block, include, field, nullptr, why);
  return p.items(o, false);
}

bool measure_block(std::string_view block, const IncludeReader &include,
                   const std::function<bool(const std::string &)> &later, BlockSize &size, std::string &why) {
  return measure_block(block, include, FieldHook(), later, size, why);
}

bool measure_block(std::string_view block, const IncludeReader &include, const FieldHook &field,
                   const std::function<bool(const std::string &)> &later, BlockSize &size, std::string &why) {
  Out o;
  BlockParser p(block, include, field, &later, why);
  if (!p.items(o, false)) return false;
  size.bytes = o.size;
  size.known = o.known;
  return true;
}

}  // namespace ktic::calls
