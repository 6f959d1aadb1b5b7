// Data blocks of call text: the bytes a statement sends.
#include <cctype>
#include <fstream>

#include "calls/call_text.h"

namespace ktic::calls {

namespace {

// Files larger than this are not included (a block can use at most
// kMaxBlockBytes of one anyway).
constexpr std::streamoff kMaxIncludeFile = std::streamoff(64) << 20;

class BlockParser {
 public:
  BlockParser(std::string_view s, const IncludeReader &include, std::string &why) : s_(s), include_(include), why_(why) {}

  // Items up to the end of the block, or up to the ")" that closes a
  // repetition when nested.
  bool items(std::vector<uint8_t> &out, bool nested) {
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
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        ok = number(out);
      } else {
        ok = fail(std::string("unexpected '") + c + "' in the data");
      }
      if (!ok) return false;
      if (out.size() > kMaxBlockBytes) return fail("the data are longer than " + std::to_string(kMaxBlockBytes) + " bytes");
    }
  }

 private:
  static bool separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  bool fail(const std::string &why) {
    why_ = why;
    return false;
  }

  bool quoted(std::vector<uint8_t> &out) {
    const size_t q = s_.find('"', i_ + 1);
    if (q == std::string_view::npos) return fail("an unterminated string");
    out.insert(out.end(), s_.begin() + long(i_) + 1, s_.begin() + long(q));
    i_ = q + 1;
    return true;
  }

  bool character(std::vector<uint8_t> &out) {
    if (i_ + 2 >= s_.size() || s_[i_ + 2] != '\'') return fail("a character must be one byte between single quotes");
    out.push_back(static_cast<uint8_t>(s_[i_ + 1]));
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

  bool number(std::vector<uint8_t> &out) {
    const size_t start = i_;
    unsigned long long v = 0;
    if (!value(2, v)) return fail("bad number in the data at \"" + std::string(s_.substr(start, 12)) + "\"");
    out.push_back(static_cast<uint8_t>(v & 0xFF));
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

  bool include(std::vector<uint8_t> &out) {
    const size_t close = s_.find('>', i_ + 1);
    if (close == std::string_view::npos) return fail("a file include without its '>'");
    const std::string path(s_.substr(i_ + 1, close - i_ - 1));
    i_ = close + 1;
    unsigned long long offset = 0, count = 0;
    if (!bracket(offset) || !bracket(count)) return false;
    std::vector<uint8_t> bytes;
    if (path.empty() || !include_(path, bytes)) return fail("cannot read the included file \"" + path + "\"");
    if (offset > bytes.size()) return fail("offset past the end of \"" + path + "\"");
    if (count == 0) count = bytes.size() - offset;
    if (count > bytes.size() - offset) return fail("fewer bytes in \"" + path + "\" than the count asks");
    if (count > kMaxBlockBytes) return fail("the data are longer than " + std::to_string(kMaxBlockBytes) + " bytes");
    out.insert(out.end(), bytes.begin() + long(offset), bytes.begin() + long(offset + count));
    return true;
  }

  bool repetition(std::vector<uint8_t> &out) {
    // Nesting is bounded so that no text can exhaust the stack.
    if (++depth_ > kMaxDepth) return fail("repetitions nested too deep");
    ++i_;
    std::vector<uint8_t> part;
    const bool ok_items = items(part, true);
    --depth_;
    if (!ok_items) return false;
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    if (i_ >= s_.size() || s_[i_] != '*') return fail("a repetition needs '*' and a count after its ')'");
    ++i_;
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    unsigned long long n = 0;
    if (!value(8, n)) return fail("bad repetition count");
    if (!part.empty() && n > (kMaxBlockBytes - out.size()) / part.size())
      return fail("the data are longer than " + std::to_string(kMaxBlockBytes) + " bytes");
    for (unsigned long long k = 0; k < n; ++k) out.insert(out.end(), part.begin(), part.end());
    return true;
  }

  static constexpr int kMaxDepth = 16;
  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
  const IncludeReader &include_;
  std::string &why_;
};

}  // namespace

bool read_file(const std::string &path, std::vector<uint8_t> &bytes) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  if (size < 0 || size > kMaxIncludeFile) return false;
  f.seekg(0);
  bytes.resize(size_t(size));
  return size == 0 || bool(f.read(reinterpret_cast<char *>(bytes.data()), size));
}

bool parse_block(std::string_view block, const IncludeReader &include, std::vector<uint8_t> &out, std::string &why) {
  out.clear();
  BlockParser p(block, include, why);
  return p.items(out, false);
}

}  // namespace ktic::calls
