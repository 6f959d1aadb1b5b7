#include "tools/ktic/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/ktic/output.h"

namespace ktic::tool {

namespace {

// Opens without waiting (a FIFO with no writer would block) and checks the
// kind; returns the descriptor or -1 with why set.
int open_regular(const std::string &path, std::string &why) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot read " + printable(path) + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st = {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "cannot read " + printable(path) + ": " +
          (S_ISDIR(st.st_mode) ? "a directory" : "not a regular file (a device, a FIFO or a socket)");
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string regular_file_problem(const std::string &path) {
  std::string why;
  const int fd = open_regular(path, why);
  if (fd >= 0) close(fd);
  return why;
}

bool read_input(const std::string &path, size_t most, std::vector<uint8_t> &out, std::string &why) {
  const bool stdin_ = path == "-";
  const int fd = stdin_ ? STDIN_FILENO : open_regular(path, why);
  if (fd < 0) return false;
  if (!stdin_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const std::string name = stdin_ ? "standard input" : printable(path);
  out.clear();
  // One byte more than allowed tells a file that is too large.
  uint8_t buf[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read " + name + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > most) {
      why = name + " holds more than the " + std::to_string(most) + " bytes this command can write";
      ok = false;
      break;
    }
  }
  if (!stdin_) close(fd);
  if (!ok) out.clear();
  return ok;
}

}  // namespace ktic::tool
