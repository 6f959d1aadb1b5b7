// Record files and field specs: any bytes as a CSV file, and its first line
// as a field spec applied to every value. Nothing may crash; what is read
// must hold together.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "issuing/fields.h"
#include "issuing/records.h"

using namespace ktic::issuing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = [] {
    char tmpl[] = "/tmp/ktic-fuzz-records-XXXXXX";
    const int fd = mkstemp(tmpl);
    close(fd);
    return std::string(tmpl);
  }();
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  RecordSet set;
  std::vector<Problem> problems;
  const bool clean = read_csv(path, "", set, problems);
  if (clean != problems.empty()) std::abort();
  std::set<std::string> keys;
  for (const Record &r : set.records) {
    if (r.fields.size() != set.columns.size() || r.key.empty() || !keys.insert(r.key).second) std::abort();
    for (const auto &f : r.fields)
      if (!utf8(f.second)) std::abort();
  }
  for (const Problem &p : problems) (void)p.text();

  const std::string text(reinterpret_cast<const char *>(data), size);
  FieldSpec spec;
  std::string why;
  if (!parse_field(text.substr(0, text.find('\n')), spec, why)) return 0;
  std::vector<uint8_t> out;
  for (const Record &r : set.records)
    for (const auto &f : r.fields)
      if (encode_field(spec, f.second, out, why) && out.size() != spec.width) std::abort();
  return 0;
}
