// SHA-256 as lowercase hex: how issuing names a template, a record set and
// the bytes a card was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ktic::issuing {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256 &) = delete;
  Sha256 &operator=(const Sha256 &) = delete;
  void add(const void *p, size_t n);
  void add(std::string_view s) { add(s.data(), s.size()); }
  // A length-prefixed piece: pieces cannot run into each other.
  void add_piece(const void *p, size_t n);
  void add_number(unsigned long long v);  // 8 bytes, big-endian
  std::string hex();                      // ends the digest

 private:
  void *ctx_;
};

std::string sha256_hex(const void *p, size_t n);
inline std::string sha256_hex(std::string_view s) { return sha256_hex(s.data(), s.size()); }

}  // namespace ktic::issuing
