// Taking call text apart: statements, calls and their arguments.
#include <algorithm>
#include <cctype>

#include "calls/call_text.h"

namespace ktic::calls {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The position of the quote that closes the one at i, or npos.
size_t closing_quote(std::string_view s, size_t i) { return s.find(s[i], i + 1); }

// The call's own syntax is checked by parse_call; here only enough to find
// where it ends: a name, "(", arguments (quotes may hold any character), ")".
bool take_call(std::string_view t, size_t &i, std::string &why) {
  while (i < t.size() && t[i] != '(') {
    const char c = t[i];
    if (c == '{' || c == '}' || c == ')' || c == '"' || c == '\'' || c == '*') {
      why = c == '{' ? "a data block without a call before it" : std::string("unexpected '") + c + "' before the call's '('";
      return false;
    }
    ++i;
  }
  if (i >= t.size()) {
    why = "text that is not a call (no '(')";
    return false;
  }
  for (++i; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      const size_t q = closing_quote(t, i);
      if (q == std::string_view::npos) break;
      i = q;
    } else if (c == ')') {
      ++i;
      return true;
    } else if (c == '{' || c == '}' || c == '(') {
      why = std::string("unexpected '") + c + "' inside the call's arguments";
      return false;
    }
  }
  why = "a call without its ')'";
  return false;
}

// A data block from its "{" at i to the "}" that closes it; quoted strings
// and characters may hold braces, and a field "${...}" holds its own pair.
bool take_block(std::string_view t, size_t &i, std::string_view &inside, std::string &why) {
  const size_t open = i;
  for (++i; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      const size_t q = closing_quote(t, i);
      if (q == std::string_view::npos) break;
      i = q;
    } else if (c == '$' && i + 1 < t.size() && t[i + 1] == '{') {
      const size_t q = t.find_first_of("{}", i + 2);
      if (q == std::string_view::npos || t[q] == '{') {
        why = "a field \"${\" without its '}'";
        return false;
      }
      i = q;
    } else if (c == '}') {
      inside = t.substr(open + 1, i - open - 1);
      ++i;
      return true;
    } else if (c == '{') {
      why = "a '{' inside a data block";
      return false;
    }
  }
  why = "a data block without its closing '}'";
  return false;
}

void skip_separators(std::string_view t, size_t &i) {
  while (i < t.size() && (blank(t[i]) || t[i] == ';')) ++i;
}

// One numeric argument, already without blanks. The short forms follow the
// recorder's files: "" is 0, "-" and anything after it is -1.
bool parse_number_arg(const std::string &a, long long &v, std::string &why) {
  v = 0;
  if (a.empty()) return true;
  if (a[0] == '-') {
    v = -1;
    return true;
  }
  const bool hex = a.size() > 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X');
  const size_t from = hex ? 2 : 0;
  // Eight hex or ten decimal digits at most: the value must fit 32 bits.
  if (a.size() - from > (hex ? 8u : 10u)) {
    why = "number too long: " + a;
    return false;
  }
  for (size_t k = from; k < a.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(a[k]);
    const int d = std::isdigit(c) ? c - '0' : (hex && std::isxdigit(c)) ? std::tolower(c) - 'a' + 10 : -1;
    if (d < 0) {
      why = "not a number: " + a;
      return false;
    }
    v = v * (hex ? 16 : 10) + d;
  }
  if (v > 0xFFFFFFFFLL) {
    why = "number too large: " + a;
    return false;
  }
  return true;
}

// The open modes an output file may have: writing or appending.
bool output_mode(std::string_view m) {
  static const char *const kModes[] = {"w", "a", "wb", "ab", "w+", "a+", "wb+", "ab+", "w+b", "a+b"};
  for (const char *k : kModes)
    if (m == k) return true;
  return false;
}

}  // namespace

bool split_statements(std::string_view t, std::vector<StatementText> &out, size_t &bad_index, std::string &why) {
  out.clear();
  size_t i = 0;
  for (;;) {
    skip_separators(t, i);
    if (i >= t.size()) return true;
    bad_index = out.size();
    StatementText st;
    const size_t start = i;
    if (!take_call(t, i, why)) return false;
    st.call = t.substr(start, i - start);
    size_t j = i;
    skip_separators(t, j);
    if (j < t.size() && t[j] == '{') {
      i = j;
      if (!take_block(t, i, st.block, why)) return false;
      st.has_block = true;
    }
    out.push_back(st);
  }
}

bool parse_call(std::string_view call, Statement &st, std::string &why) {
  st = Statement();
  const size_t open = call.find('(');
  if (open == std::string_view::npos || call.empty() || call.back() != ')') {
    why = "not a call";
    return false;
  }
  for (size_t k = 0; k < open; ++k) {
    const char c = call[k];
    if (blank(c) || c == ',' || c == ';') continue;
    st.name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (st.name.empty()) {
    why = "a call without a name";
    return false;
  }
  // The arguments, split at the commas outside quotes.
  std::vector<std::string> args(1);
  std::string_view inner = call.substr(open + 1, call.size() - open - 2);
  for (size_t k = 0; k < inner.size(); ++k) {
    const char c = inner[k];
    if (c == '"') {
      const size_t q = inner.find('"', k + 1);
      const size_t end = q == std::string_view::npos ? inner.size() : q + 1;
      args.back() += std::string(inner.substr(k, end - k));
      k = end - 1;
    } else if (c == ',') {
      args.emplace_back();
    } else if (!blank(c)) {
      args.back() += c;
    }
  }
  // The first argument is the handle: whatever it says, the caller's is used.
  for (size_t k = 1; k < args.size(); ++k) {
    const std::string &a = args[k];
    if (a == "*") {
      st.data_arg = true;
      return true;
    }
    if (!a.empty() && a[0] == '"') {
      if (a.size() < 2 || a.back() != '"') {
        why = "an unterminated string argument";
        return false;
      }
      st.out_file = a.substr(1, a.size() - 2);
      // "file/mode": the part after the last slash is the open mode when it
      // is one; otherwise the slash belongs to the path.
      const size_t slash = st.out_file.rfind('/');
      if (slash != std::string::npos && output_mode(std::string_view(st.out_file).substr(slash + 1))) {
        st.out_mode = st.out_file.substr(slash + 1);
        st.out_file.resize(slash);
      }
      if (st.out_file.empty()) {
        why = "an empty output file name";
        return false;
      }
      return true;
    }
    // "name=value": an option, its name letters.
    if (const size_t eq = a.find('='); eq != std::string::npos && eq > 0 &&
                                       std::all_of(a.begin(), a.begin() + long(eq), [](char ch) {
                                         return std::isalpha(static_cast<unsigned char>(ch)) != 0;
                                       })) {
      std::string key = a.substr(0, eq);
      for (char &ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      st.options.emplace_back(std::move(key), a.substr(eq + 1));
      continue;
    }
    if (st.arg_count == st.args.size()) {
      why = "more than four arguments after the handle";
      return false;
    }
    if (!parse_number_arg(a, st.args[st.arg_count], why)) return false;
    ++st.arg_count;
  }
  return true;
}

}  // namespace ktic::calls
