#include "link/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/errors.h"
#include "common/flavour.h"

namespace ktic {

int config_value(const char *line, char *target) {
  // The value starts after the first "="; blanks anywhere are dropped.
  const char *p = std::strchr(line, '=');
  size_t len = 0;
  if (p) {
    for (++p; *p && *p != '\n' && len < kConfigString - 1; ++p) {
      if (*p == ' ') continue;
      // A carriage return ends the value on Linux; the SCO build keeps it.
      if (*p == '\r' && kFlavour != Flavour::Sco) break;
      if (*p == '\\') {
        // A backslash and the three characters after it stand for one ESC;
        // those three are not looked at (but never read past the line's end).
        target[len++] = 27;
        for (int k = 0; k < 3 && p[1] && p[1] != '\n'; ++k) ++p;
        continue;
      }
      target[len++] = *p;
    }
  }
  target[len] = '\0';
  return static_cast<int>(len);
}

namespace {

char *target_of(LinkConfig &cfg, char letter) {
  switch (letter) {
    case 'S': return cfg.set_aux;
    case 'I': return cfg.init_aux;
    case 'C': return cfg.close_aux;
    case 'W': return cfg.start_write;
    case 'A': return cfg.end_write;
    case 'E': return cfg.enable_kbd;
    case 'D': return cfg.disable_kbd;
    default: return nullptr;
  }
}

}  // namespace

int read_config(const char *path, LinkConfig &cfg) {
  if (!path) return kErrConfig;
  // A regular file only: a FIFO would block the open (and the caller) for
  // ever, a device or a directory is no configuration. A link to a regular
  // file is taken, as the tool's in-memory configuration is reached by one.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kErrConfig;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kErrConfig;
  }
  std::FILE *f = ::fdopen(fd, "r");
  if (!f) {
    ::close(fd);
    return kErrConfig;
  }
  LinkConfig c;
  // Pieces of at most 59 characters: the rest of a longer line is read as a
  // line of its own. A configuration is a few lines: a file that goes on
  // past kMaxConfigPieces without a P line (endless bytes, such as a
  // device) is refused rather than read for ever.
  char line[kConfigPiece + 1];
  int pieces = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (++pieces > kMaxConfigPieces) {
      std::fclose(f);
      return kErrConfig;
    }
    if (line[0] == 'P') {
      config_value(line, c.device);
      c.direct = true;
      break;
    }
    if (char *t = target_of(c, line[0])) config_value(line, t);
  }
  std::fclose(f);
  cfg = c;
  return kOk;
}

}  // namespace ktic
