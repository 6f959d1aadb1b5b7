/*
 * Keeps an OpenSSL EVP context as a running SHA-256. The constructor starts the context, the add
 * forms feed it bytes, and hex finishes it. hex is therefore called once, after the last add.
 */
#include "issuing/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/hex.h"

namespace ktic::issuing {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(ctx_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx_)); }

void Sha256::add(const void *p, size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx_), p, n); }

void Sha256::add_number(unsigned long long v) {
  uint8_t b[8];
  // Fills b from the end, lowest byte first, so 0x0102 becomes 00 00 00 00 00 00 01 02.
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
  add(b, sizeof b);
}

void Sha256::add_piece(const void *p, size_t n) {
  // The length goes first, so the pieces "ab" then "c" hash differently from "a" then "bc".
  add_number(n);
  add(p, n);
}

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(ctx_), md, &len);
  return base::to_hex(md, len, base::HexCase::Lower);
}

std::string sha256_hex(const void *p, size_t n) {
  Sha256 h;
  h.add(p, n);
  return h.hex();
}

}  // namespace ktic::issuing
