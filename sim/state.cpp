#include "state.h"

#include "text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace ktic::sim {

namespace {

constexpr char kMagic[] = "ktic-sim state 1";

std::string hex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

bool unhex(const std::string &s, std::vector<uint8_t> &out) {
  if (s.size() % 2) return false;
  out.clear();
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = s[i + static_cast<size_t>(k)];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

bool write_all(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string dir_of(const std::string &path) {
  size_t k = path.rfind('/');
  if (k == std::string::npos) return ".";
  return k == 0 ? "/" : path.substr(0, k);
}

}  // namespace

std::string to_text(const ReaderState &state) {
  std::string s = kMagic;
  s += "\nmemory " + hex(state.memory.data(), state.memory.size());
  s += "\nslot " + state.slot + "\n";
  for (const auto &[kind, blobs] : state.cards)
    for (const auto &[name, bytes] : blobs) s += "card " + kind + " " + name + " " + hex(bytes.data(), bytes.size()) + "\n";
  return s;
}

bool from_text(const std::string &text, ReaderState &state, std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    return false;
  };
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return fail("not a ktic-sim state file");
  ReaderState s;
  bool have_memory = false;
  int number = 1;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    std::istringstream words(line);
    std::string key, a, b, c;
    words >> key;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (key == "memory") {
      std::vector<uint8_t> bytes;
      if (!(words >> a) || !unhex(a, bytes) || bytes.size() != s.memory.size())
        return fail(where + "the memory must be " + std::to_string(s.memory.size()) + " bytes in hex");
      std::copy(bytes.begin(), bytes.end(), s.memory.begin());
      have_memory = true;
    } else if (key == "slot") {
      if (!(words >> a)) return fail(where + "slot without a card kind");
      s.slot = a;
    } else if (key == "card") {
      std::vector<uint8_t> bytes;
      if (!(words >> a >> b)) return fail(where + "card needs a kind, a name and bytes");
      words >> c;  // an empty byte string has no word
      if (!unhex(c, bytes)) return fail(where + "card bytes must be hex");
      s.cards[a][b] = std::move(bytes);
    } else {
      return fail(where + "unknown entry \"" + key + "\"");
    }
  }
  if (!have_memory) return fail("no memory line");
  state = std::move(s);
  return true;
}

LoadResult load_state(const std::string &path, ReaderState &state, std::string *error) {
  std::string text, why;
  switch (read_text_file(path, kMaxStateFile, text, why)) {
    case TextFile::Missing: return LoadResult::Missing;
    case TextFile::Refused: break;
    case TextFile::Read:
      if (from_text(text, state, &why)) return LoadResult::Loaded;
      break;
  }
  if (error) *error = path + ": " + why;
  return LoadResult::Bad;
}

bool save_state(const std::string &path, const ReaderState &state, std::string *error) {
  const std::string tmp = path + ".tmp";
  auto fail = [&](const std::string &what) {
    if (error) *error = what + " " + tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  };
  // A fresh file: whatever stood at the temporary name (a link left there
  // would otherwise be written through) goes first.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot create");
  const bool ok = write_all(fd, to_text(state)) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok) return fail("cannot write");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot rename");
  // Make the rename itself durable.
  int dir = ::open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace ktic::sim
