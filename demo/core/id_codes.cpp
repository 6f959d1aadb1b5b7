#include "id_codes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hex.h"
#include "own_file.h"

namespace demo {

std::string id_code_path(const std::string &dir, int kind) {
  std::string name = kIdCodeKinds[kind].file;
  return dir.empty() ? name : dir + "/" + name;
}

std::vector<std::string> parse_id_codes(const std::string &content, int kind) {
  std::vector<std::string> codes;
  if (content.size() < 5) return codes;
  const size_t digits = static_cast<size_t>(kIdCodeKinds[kind].digits);
  size_t pos = 0;
  // One line without its CR LF (a bare LF ends a line too); false at the end.
  auto next_line = [&](std::string *out) {
    if (pos >= content.size()) return false;
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    *out = content.substr(pos, end - pos);
    if (!out->empty() && out->back() == '\r') out->pop_back();
    pos = end + 1;
    return true;
  };
  std::string first;
  if (!next_line(&first) || first.empty() || first.size() >= 7) return codes;
  long n = 0;
  for (char c : first) {
    if (c < '0' || c > '9') return codes;
    n = n * 10 + (c - '0');
  }
  std::string code;
  for (long i = 0; i < n && next_line(&code); ++i) {
    if (code.size() > kMaxIdLine || code.size() < digits) break;
    codes.push_back(code.substr(0, digits));
  }
  return codes;
}

std::string format_id_codes(const std::vector<std::string> &codes) {
  const size_t n = std::min(codes.size(), kMaxIdCodes);
  std::string out = std::to_string(n) + "\r\n";
  for (size_t i = 0; i < n; ++i) out += codes[i] + "\r\n";
  return out;
}

bool read_id_codes(const std::string &dir, int kind, bool create, std::vector<std::string> *codes) {
  codes->clear();
  const int fd = open_own_file(id_code_path(dir, kind), O_RDONLY | (create ? O_CREAT : 0), nullptr);
  if (fd < 0) return !create && errno == ENOENT;  // no file: no codes, and nothing wrong
  std::string content;
  const bool ok = read_own_file(fd, kMaxIdFile, &content);
  ::close(fd);
  if (ok) *codes = parse_id_codes(content, kind);
  return ok;
}

bool write_id_codes(const std::string &dir, int kind, const std::vector<std::string> &codes) {
  return replace_own_file(id_code_path(dir, kind), format_id_codes(codes), nullptr);
}

bool add_id_code(std::vector<std::string> *codes, int kind, const std::string &entry) {
  const size_t digits = static_cast<size_t>(kIdCodeKinds[kind].digits);
  if (entry.size() < digits) return false;
  codes->push_back(entry.substr(0, digits));
  return true;
}

std::vector<uint8_t> id_code_bytes(const std::vector<std::string> &codes, int kind, int *count) {
  std::vector<uint8_t> out;
  int kept = 0;
  const size_t digits = static_cast<size_t>(kIdCodeKinds[kind].digits);
  for (const std::string &c : codes) {
    std::vector<uint8_t> bytes;
    if (c.size() != digits || !hex_to_bytes(c, &bytes)) continue;
    out.insert(out.end(), bytes.begin(), bytes.end());
    ++kept;
  }
  *count = kept;
  return out;
}

}  // namespace demo
