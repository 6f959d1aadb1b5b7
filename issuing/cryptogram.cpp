#include "issuing/cryptogram.h"

#include <openssl/evp.h>

#include <cctype>
#include <memory>

#include "common/printable.h"

namespace ktic::issuing {

namespace {

constexpr size_t kBlock = 8;

enum class Alg { kEcb, kCbc, kMac1, kMac3 };

struct AlgName {
  const char *name;
  Alg alg;
};
constexpr AlgName kAlgs[] = {{"ecb", Alg::kEcb}, {"cbc", Alg::kCbc}, {"mac1", Alg::kMac1}, {"mac3", Alg::kMac3}};

const AlgName *alg_of(std::string_view word) {
  for (const AlgName &a : kAlgs)
    if (word == a.name) return &a;
  return nullptr;
}

// One block through DES or triple DES (OpenSSL's ECB; single DES as triple
// DES with both halves the same key).
bool block(const Bytes &key, const uint8_t *in, uint8_t *out, bool encrypt, std::string &why) {
  Bytes k = key;
  const EVP_CIPHER *cipher = nullptr;
  if (key.size() == 8) {
    k.insert(k.end(), key.begin(), key.end());
    cipher = EVP_des_ede_ecb();
  } else if (key.size() == 16) {
    cipher = EVP_des_ede_ecb();
  } else if (key.size() == 24) {
    cipher = EVP_des_ede3_ecb();
  } else {
    why = "a key of " + std::to_string(key.size()) + " bytes: DES takes 8, triple DES 16 or 24";
    return false;
  }
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX *)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, tail = 0;
  const bool ok = ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k.data(), nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                  EVP_CipherUpdate(ctx.get(), out, &n, in, int(kBlock)) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), out + n, &tail) == 1 && n + tail == int(kBlock);
  wipe(k);
  if (!ok) why = "the cipher failed";
  return ok;
}

bool whole_blocks(const Bytes &data, std::string &why) {
  if (data.size() % kBlock == 0) return true;
  why = "the data are " + std::to_string(data.size()) + " bytes, not a multiple of 8";
  return false;
}

bool eight(const Bytes &b, const char *what, std::string &why) {
  if (b.size() == kBlock) return true;
  why = std::string(what) + " is " + std::to_string(b.size()) + " bytes, not 8";
  return false;
}

// CBC over whole blocks with key (the last block is the MAC of algorithm 1).
bool cbc_encrypt(const Bytes &key, const Bytes &iv, const Bytes &data, Bytes &out, std::string &why) {
  out.clear();
  uint8_t chain[kBlock];
  std::copy(iv.begin(), iv.end(), chain);
  for (size_t at = 0; at < data.size(); at += kBlock) {
    uint8_t x[kBlock];
    for (size_t i = 0; i < kBlock; ++i) x[i] = data[at + i] ^ chain[i];
    if (!block(key, x, chain, true, why)) return false;
    out.insert(out.end(), chain, chain + kBlock);
  }
  return true;
}

// ---- the item's words ------------------------------------------------------

struct Words {
  std::vector<std::string> data, div, iv;
  std::string len;
  bool has_div = false, has_iv = false, has_len = false;
};

bool split_words(std::string_view s, std::vector<std::string> &out, std::string &why) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == ' ' || s[i] == '\t') {
      ++i;
      continue;
    }
    size_t end = i;
    if (s[i] == '"') {
      end = s.find('"', i + 1);
      if (end == std::string_view::npos) return why = "an unterminated \"text\"", false;
      ++end;
    } else {
      const size_t open = s.find('(', i);
      const size_t blank = s.find_first_of(" \t", i);
      if (open != std::string_view::npos && (blank == std::string_view::npos || open < blank)) {
        end = s.find(')', open);
        if (end == std::string_view::npos) return why = "a \"(\" without its \")\"", false;
        ++end;
      } else {
        end = blank == std::string_view::npos ? s.size() : blank;
      }
    }
    out.emplace_back(s.substr(i, end - i));
    i = end;
  }
  return true;
}

bool group(const std::string &w, const char *name, std::string &inside) {
  const size_t n = std::char_traits<char>::length(name);
  if (w.size() < n + 2 || w.compare(0, n, name) != 0 || w[n] != '(' || w.back() != ')') return false;
  inside = w.substr(n + 1, w.size() - n - 2);
  return true;
}

// The bytes of item words: hex, text, or a record field through fields.
bool item_bytes(const std::vector<std::string> &words, const calls::FieldHook &fields, Bytes &out, std::string &why) {
  out.clear();
  for (const std::string &w : words) {
    if (w.size() >= 2 && w[0] == '"') {
      out.insert(out.end(), w.begin() + 1, w.end() - 1);
    } else if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
      if (w.size() % 2) return why = "hex bytes \"" + printable(w) + "\" have an odd number of digits", false;
      for (size_t i = 2; i < w.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(w[i])) || !std::isxdigit(static_cast<unsigned char>(w[i + 1])))
          return why = "\"" + printable(w) + "\" is not hex", false;
        out.push_back(static_cast<uint8_t>(std::stoul(w.substr(i, 2), nullptr, 16)));
      }
    } else {
      Bytes b;
      if (!fields) return why = "a field \"" + printable(w) + "\" where no record gives fields", false;
      std::string field_why;
      if (!fields(w, b, field_why)) return why = "\"" + printable(w) + "\": " + field_why, false;
      out.insert(out.end(), b.begin(), b.end());
    }
  }
  return true;
}

}  // namespace

bool is_cryptogram(std::string_view spec) {
  const size_t blank = spec.find(' ');
  return blank != std::string_view::npos && alg_of(spec.substr(0, blank)) != nullptr;
}

bool des_ecb(const Bytes &key, const Bytes &in, bool encrypt, Bytes &out, std::string &why) {
  const Bytes data = in;  // out may be in
  if (!whole_blocks(data, why)) return false;
  out.assign(data.size(), 0);
  for (size_t at = 0; at < data.size(); at += kBlock)
    if (!block(key, data.data() + at, out.data() + at, encrypt, why)) return false;
  return true;
}

bool des_cbc(const Bytes &key, const Bytes &iv, const Bytes &in, bool encrypt, Bytes &out, std::string &why) {
  const Bytes data = in;  // out may be in
  if (!whole_blocks(data, why) || !eight(iv, "the initial value", why)) return false;
  if (encrypt) return cbc_encrypt(key, iv, data, out, why);
  out.assign(data.size(), 0);
  for (size_t at = 0; at < data.size(); at += kBlock) {
    if (!block(key, data.data() + at, out.data() + at, false, why)) return false;
    const uint8_t *chain = at ? data.data() + at - kBlock : iv.data();
    for (size_t i = 0; i < kBlock; ++i) out[at + i] ^= chain[i];
  }
  return true;
}

Bytes pad_method2(Bytes data) {
  data.push_back(0x80);
  while (data.size() % kBlock) data.push_back(0x00);
  return data;
}

bool mac_algorithm1(const Bytes &key, const Bytes &iv, const Bytes &data, Bytes &mac, std::string &why) {
  Bytes chain;
  if (!eight(iv, "the initial value", why) || !cbc_encrypt(key, iv, pad_method2(data), chain, why)) return false;
  mac.assign(chain.end() - long(kBlock), chain.end());
  return true;
}

bool mac_algorithm3(const Bytes &key, const Bytes &iv, const Bytes &data, Bytes &mac, std::string &why) {
  if (key.size() != 16) return why = "MAC algorithm 3 takes a key of 16 bytes", false;
  const Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.end());
  Bytes chain;
  if (!eight(iv, "the initial value", why) || !cbc_encrypt(k1, iv, pad_method2(data), chain, why)) return false;
  // The output transformation: decrypt with K', encrypt with K.
  uint8_t a[kBlock], b[kBlock];
  if (!block(k2, chain.data() + chain.size() - kBlock, a, false, why) || !block(k1, a, b, true, why)) return false;
  mac.assign(b, b + kBlock);
  return true;
}

bool diversify(const Bytes &key, const Bytes &data, Bytes &out, std::string &why) {
  if (!eight(data, "the diversification data", why)) return false;
  if (key.size() != 8 && key.size() != 16)
    return why = "a key diversified per card is 8 or 16 bytes, not " + std::to_string(key.size()), false;
  Bytes left, right, inverted = data;
  for (uint8_t &x : inverted) x = static_cast<uint8_t>(~x);
  if (!des_ecb(key, data, true, left, why)) return false;
  if (key.size() == 8) return out = left, true;
  if (!des_ecb(key, inverted, true, right, why)) return false;
  out = left;
  out.insert(out.end(), right.begin(), right.end());
  wipe(left);
  wipe(right);
  return true;
}

bool cryptogram_bytes(std::string_view spec, const KeyFile *keys, const calls::FieldHook &fields, Bytes &out,
                      std::string &why, std::vector<std::string> *used_keys) {
  std::vector<std::string> w;
  if (!split_words(spec, w, why)) return false;
  const AlgName *alg = w.empty() ? nullptr : alg_of(w[0]);
  if (!alg || w.size() < 2) return why = "a cryptogram is ALGORITHM KEY [div(...)] [iv(...)] [len(N)] DATA", false;
  const std::string &key_name = w[1];
  Words parts;
  for (size_t i = 2; i < w.size(); ++i) {
    std::string inside;
    if (group(w[i], "div", inside)) {
      if (parts.has_div || !split_words(inside, parts.div, why)) return why.empty() ? why = "div() twice" : why, false;
      parts.has_div = true;
    } else if (group(w[i], "iv", inside)) {
      if (parts.has_iv || !split_words(inside, parts.iv, why)) return why.empty() ? why = "iv() twice" : why, false;
      parts.has_iv = true;
    } else if (group(w[i], "len", inside)) {
      if (parts.has_len) return why = "len() twice", false;
      parts.has_len = true;
      parts.len = inside;
    } else {
      parts.data.push_back(w[i]);
    }
  }
  const bool mac = alg->alg == Alg::kMac1 || alg->alg == Alg::kMac3;
  size_t mac_len = kBlock;
  if (parts.has_len) {
    if (!mac) return why = "len() is for a MAC", false;
    if (parts.len.size() != 1 || parts.len[0] < '1' || parts.len[0] > '8') return why = "len() takes 1 to 8", false;
    mac_len = size_t(parts.len[0] - '0');
  }
  if (parts.has_iv && alg->alg == Alg::kEcb) return why = "ecb takes no iv()", false;
  if (parts.data.empty()) return why = "a cryptogram of no data", false;

  Bytes key;
  if (keys) {
    const Bytes *k = keys->find(key_name);
    if (!k) return why = "the key file " + printable(keys->path()) + " has no key \"" + printable(key_name) + "\"", false;
    key = *k;
  } else {
    key.assign(16, 0);
    if (used_keys && std::find(used_keys->begin(), used_keys->end(), key_name) == used_keys->end())
      used_keys->push_back(key_name);
  }
  Bytes data, div, iv(kBlock, 0);
  bool ok = item_bytes(parts.data, fields, data, why) && (!parts.has_iv || item_bytes(parts.iv, fields, iv, why)) &&
            (!parts.has_div || item_bytes(parts.div, fields, div, why));
  if (ok && parts.has_div) {
    Bytes made;
    ok = diversify(key, div, made, why);
    wipe(key);
    key = made;
    wipe(made);
    if (ok && keys) keys->note_secret(key);
  }
  if (ok) {
    switch (alg->alg) {
      case Alg::kEcb: ok = des_ecb(key, data, true, out, why); break;
      case Alg::kCbc: ok = des_cbc(key, iv, data, true, out, why); break;
      case Alg::kMac1: ok = mac_algorithm1(key, iv, data, out, why); break;
      case Alg::kMac3: ok = mac_algorithm3(key, iv, data, out, why); break;
    }
  }
  wipe(key);
  if (ok && mac) out.resize(mac_len);
  if (!ok && keys) why = "key \"" + printable(key_name) + "\": " + why;
  return ok;
}

}  // namespace ktic::issuing
