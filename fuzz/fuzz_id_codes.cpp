// An identification-code file: any bytes, read as each of the nine kinds.
// Every code has the kind's digit count; what is read is written back and
// reads the same (the first 100 codes, as many as a file keeps); the bytes
// the library gets hold two digits per byte of each hexadecimal code.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo/core/id_codes.h"

using namespace demo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string content(reinterpret_cast<const char *>(data), size);
  for (int kind = 0; kind < kIdCodeKindCount; ++kind) {
    const size_t digits = static_cast<size_t>(kIdCodeKinds[kind].digits);
    const std::vector<std::string> codes = parse_id_codes(content, kind);
    for (const std::string &c : codes)
      if (c.size() != digits) std::abort();
    std::vector<std::string> kept(codes.begin(), codes.begin() + static_cast<long>(std::min(codes.size(), kMaxIdCodes)));
    if (parse_id_codes(format_id_codes(codes), kind) != kept) std::abort();
    int count = -1;
    const std::vector<uint8_t> bytes = id_code_bytes(codes, kind, &count);
    if (count < 0 || size_t(count) > codes.size() || bytes.size() != size_t(count) * digits / 2) std::abort();
    // add_id_code takes what a line holds, cut to the digit count.
    std::vector<std::string> added;
    const bool took = add_id_code(&added, kind, content.substr(0, kMaxIdLine));
    if (took != (std::min(content.size(), kMaxIdLine) >= digits)) std::abort();
    if (took && (added.size() != 1 || added[0] != content.substr(0, digits))) std::abort();
  }
  return 0;
}
