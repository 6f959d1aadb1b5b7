#include "state.h"

#include "base/files.h"
#include "base/hex.h"
#include "text_file.h"

#include <sstream>

namespace ktic::sim {

namespace {

constexpr char kMagic[] = "ktic-sim state 1";

std::string hex(const uint8_t *p, size_t n) { return base::to_hex(p, n, base::HexCase::Lower); }

bool unhex(const std::string &s, std::vector<uint8_t> &out) { return base::parse_hex(s, out); }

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
  // Read through a link (the user named it), so written through it too.
  base::ReplaceOptions o;
  o.links = base::Links::Follow;
  const base::Replaced r = base::replace_file(path, to_text(state), o);
  if (!r && error) *error = "cannot save the state " + path + ": " + base::replace_problem(r);
  return bool(r);
}

}  // namespace ktic::sim
