// The CPU page's DES buttons: the key and data fields' digits checked and
// turned into a cryptogram with the library's DES. A key of 16 digits is
// single DES; one of 32 digits is triple DES with K1, K2, K1 (encrypt,
// decrypt, encrypt; decryption the other way round).
#pragma once

#include <string>

#include "texts.h"

namespace demo {

struct DesResult {
  bool ok = false;
  std::string digits;  // the result, lowercase hexadecimal
  Text error{};        // why not, when !ok
};

enum class DesDirection { Encrypt, Decrypt };

DesResult des_digits(DesDirection dir, const std::string &key_digits, const std::string &data_digits);

}  // namespace demo
