// The issuing bureau's keys: a key file of named keys in hex, one a line,
//
//   # NAME HEX: 8 bytes (DES), 16 or 24 bytes (triple DES); blanks allowed in HEX
//   issuer   40414243 44454647 48494A4B 4C4D4E4F
//   mac      00112233445566778899AABBCCDDEEFF
//
// The file must be a regular file of the user who runs the tool that no one
// else may read or write (mode 600 or 400): any other is refused at start.
// A key is never said back: messages name its file, line and name, never
// its bytes, and the bytes of every key (and of each key made from one by
// diversification) can be masked wherever they would be shown.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ktic::issuing {

class KeyFile {
 public:
  using Bytes = std::vector<uint8_t>;
  // The most a key file may hold.
  static constexpr size_t kMaxFile = 64 * 1024;

  // Reads the key file at path; nullptr and why (the file and line, never a
  // key's bytes) when it cannot be used.
  static std::shared_ptr<const KeyFile> load(const std::string &path, std::string &why);
  // The same from text already read (tests; path names it in messages).
  static std::shared_ptr<const KeyFile> parse(const std::string &text, const std::string &path, std::string &why);

  ~KeyFile();
  KeyFile(const KeyFile &) = delete;
  KeyFile &operator=(const KeyFile &) = delete;

  // The key named, or nullptr.
  const Bytes *find(std::string_view name) const;
  const std::string &path() const { return path_; }

  // A key made from one of the file's (a diversified key): masked too.
  void note_secret(const Bytes &key) const;
  // Marks in masked (as long as len) every byte that belongs to a key's
  // bytes (or a half of a triple-DES key) where they stand in bytes.
  void mask(const uint8_t *bytes, size_t len, std::vector<bool> &masked) const;

 private:
  KeyFile() = default;
  struct Named {
    std::string name;
    Bytes key;
  };
  std::string path_;
  std::vector<Named> keys_;
  mutable std::mutex mu_;
  mutable std::vector<Bytes> secrets_;  // each key and its 8-byte parts, and each key made from one
};

// Wipes bytes that held a key.
void wipe(std::vector<uint8_t> &bytes);

}  // namespace ktic::issuing
