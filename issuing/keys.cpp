/*
 * Loads a key file only when it is an owner-only regular file, parses it line by line into named
 * keys, and keeps a list of secret byte strings for masking. load opens without following links,
 * checks the file's type, owner and mode, reads at most kMaxFile bytes and hands the text to
 * parse, wiping its own copies. parse builds the KeyFile and registers each key and its 8-byte
 * parts through note_secret. Because note_secret and mask run on a const, shared object, secrets_
 * is mutable and every use of it holds mu_.
 */
#include "issuing/keys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "common/printable.h"

namespace ktic::issuing {

namespace {

// A name is 1 to 64 letters, digits or '_', not led by a digit: "mac_2" passes, "2mac" fails.
bool name_ok(const std::string &n) {
  if (n.empty() || n.size() > 64 || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
  return std::all_of(n.begin(), n.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Hex digits with blanks between them, into bytes; false on anything else.
bool key_bytes(const std::string &text, std::vector<uint8_t> &out) {
  out.clear();
  // hi keeps a pending high digit (-1: none); blanks are skipped before pairing, so "4 0" still
  // makes 0x40.
  int hi = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // tolower lets 'B' and 'b' both give 11.
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (hi < 0) {
      hi = d;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | d));
      hi = -1;
    }
  }
  // An odd count of digits leaves hi set and fails, e.g. "404"; empty text succeeds with no bytes,
  // which parse rejects.
  return hi < 0;
}

}  // namespace

void wipe(std::vector<uint8_t> &bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

KeyFile::~KeyFile() {
  for (Named &n : keys_) wipe(n.key);
  for (Bytes &s : secrets_) wipe(s);
}

std::shared_ptr<const KeyFile> KeyFile::load(const std::string &path, std::string &why) {
  const std::string name = "the key file " + printable(path);
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, reported as such; O_NONBLOCK keeps a FIFO
  // from blocking the open before fstat refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = name + ": " + (errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  // fstat on the open descriptor checks the very file that is read next, not the path again.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = name + " is not a regular file";
    return nullptr;
  }
  // Keys only their owner can see: a file others may read (or change) has
  // given its keys away already.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    why = name + " must belong to you and be readable by you alone (chmod 600)";
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  base::Refusal refused;
  const bool ok = base::read_open_file(fd, kMaxFile, bytes, refused);
  ::close(fd);
  if (!ok) {
    why = name + " is larger than " + std::to_string(kMaxFile / 1024) + " KiB";
    return nullptr;
  }
  // Both the read buffer and this text are cleansed once parse has its copy.
  std::string text(bytes.begin(), bytes.end());
  wipe(bytes);
  auto keys = parse(text, path, why);
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  return keys;
}

std::shared_ptr<const KeyFile> KeyFile::parse(const std::string &text, const std::string &path, std::string &why) {
  std::shared_ptr<KeyFile> f(new KeyFile());
  f->path_ = path;
  size_t line_no = 0;
  // Going up to at == size reads a last line without '\n'; text ending in '\n' gives one more
  // empty line, skipped as blank.
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_no;
    // '#' starts a comment anywhere on the line; trailing '\r' drops so CRLF files read the same.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    // Blank and comment-only lines still count in line_no, so messages give the file's own line
    // numbers.
    if (start == std::string::npos) {
      OPENSSL_cleanse(&line[0], line.size());
      continue;
    }
    // The name ends at the first blank or '='; every '=' in the rest becomes a blank, so
    // "mac=0011..." and "mac 0011..." read the same.
    const size_t gap = line.find_first_of(" \t=", start);
    const std::string key_name = line.substr(start, gap == std::string::npos ? std::string::npos : gap - start);
    std::string value = gap == std::string::npos ? "" : line.substr(gap);
    for (char &c : value)
      if (c == '=') c = ' ';
    OPENSSL_cleanse(&line[0], line.size());
    const std::string where = "the key file " + printable(path) + " line " + std::to_string(line_no) + ": ";
    Named n;
    n.name = key_name;
    // The hex is parsed before the name is checked so value can be cleansed at once; errors below
    // give only line and name.
    const bool hex = key_bytes(value, n.key);
    if (!value.empty()) OPENSSL_cleanse(&value[0], value.size());
    if (!name_ok(key_name)) {
      why = where + "a key's name is letters, digits and _, not starting with a digit";
      return nullptr;
    }
    if (!hex || n.key.empty()) {
      why = where + "the key \"" + key_name + "\" is not in hex";
      return nullptr;
    }
    // 8, 16 or 24 bytes: 16, 32 or 48 hex digits.
    if (n.key.size() != 8 && n.key.size() != 16 && n.key.size() != 24) {
      why = where + "the key \"" + key_name + "\" is " + std::to_string(n.key.size()) +
            " bytes: a key is 8 bytes (DES), 16 or 24 (triple DES)";
      return nullptr;
    }
    // A repeated name refuses the whole file.
    if (f->find(key_name)) {
      why = where + "the key \"" + key_name + "\" is named twice";
      return nullptr;
    }
    f->note_secret(n.key);
    f->keys_.push_back(std::move(n));
  }
  if (f->keys_.empty()) {
    why = "the key file " + printable(path) + " holds no key";
    return nullptr;
  }
  return f;
}

const KeyFile::Bytes *KeyFile::find(std::string_view name) const {
  for (const Named &n : keys_)
    if (n.name == name) return &n.key;
  return nullptr;
}

void KeyFile::note_secret(const Bytes &key) const {
  std::lock_guard<std::mutex> l(mu_);
  // The whole key and each of its 8-byte parts: a part on its own is half
  // the secret.
  const auto add = [this](Bytes b) {
    if (std::find(secrets_.begin(), secrets_.end(), b) == secrets_.end()) secrets_.push_back(std::move(b));
  };
  add(key);
  // Only keys longer than 8 bytes add parts: 24 bytes add parts at 0, 8 and 16, four entries in
  // all; a tail under 8 bytes stays only in the whole.
  for (size_t i = 0; key.size() > 8 && i + 8 <= key.size(); i += 8) add(Bytes(key.begin() + long(i), key.begin() + long(i + 8)));
}

// masked is reset to len false values first; overlapping matches are all marked, e.g. an 8-byte
// secret at offset 1 of 10 bytes marks 1 to 8.
void KeyFile::mask(const uint8_t *bytes, size_t len, std::vector<bool> &masked) const {
  masked.assign(len, false);
  std::lock_guard<std::mutex> l(mu_);
  for (const Bytes &s : secrets_) {
    if (s.empty() || s.size() > len) continue;
    for (size_t i = 0; i + s.size() <= len; ++i)
      if (std::equal(s.begin(), s.end(), bytes + i)) std::fill(masked.begin() + long(i), masked.begin() + long(i + s.size()), true);
  }
}

}  // namespace ktic::issuing
