// The link configuration file: any bytes, as a file and line by line.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/guarded.h"
#include "link/config.h"

using namespace ktic;
using testing_support::Guarded;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = [] {
    char tmpl[] = "/tmp/ktic-fuzz-config-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    return std::string(tmpl);
  }();
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  LinkConfig cfg;
  if (read_config(path.c_str(), cfg) != 0) std::abort();
  for (const char *s : {cfg.device, cfg.set_aux, cfg.init_aux, cfg.close_aux, cfg.start_write, cfg.end_write,
                        cfg.enable_kbd, cfg.disable_kbd})
    if (std::memchr(s, 0, kConfigString) == nullptr) std::abort();

  // One line of at most 59 characters, as the reader of the file hands it.
  std::string line(reinterpret_cast<const char *>(data), size < 59 ? size : 59);
  Guarded target(kConfigString);
  int n = config_value(line.c_str(), reinterpret_cast<char *>(target.data()));
  if (!target.intact()) std::abort();
  if (n < 0 || n >= int(kConfigString)) std::abort();
  return 0;
}
