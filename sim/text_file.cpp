#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ktic::sim {

TextFile read_text_file(const std::string &path, size_t most, std::string &text, std::string &why) {
  // Non-blocking: the open of a FIFO returns at once (and is refused below).
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return TextFile::Missing;
  if (fd < 0) {
    why = std::strerror(errno);
    return TextFile::Refused;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    ::close(fd);
    return TextFile::Refused;
  }
  const std::string too_long = "larger than " + std::to_string(most) + " bytes, more than such a file holds";
  if (static_cast<unsigned long long>(st.st_size) > most) {
    why = too_long;
    ::close(fd);
    return TextFile::Refused;
  }
  // One byte more than allowed tells a file that grew while read.
  std::string s(most + 1 > size_t(st.st_size) + 1 ? size_t(st.st_size) + 1 : most + 1, '\0');
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::read(fd, &s[done], s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return TextFile::Refused;
    }
    if (n == 0) break;
    done += size_t(n);
    if (done == s.size() && done <= most) s.resize(std::min(most + 1, s.size() * 2));
  }
  ::close(fd);
  if (done > most) {
    why = too_long;
    return TextFile::Refused;
  }
  s.resize(done);
  text = std::move(s);
  return TextFile::Read;
}

}  // namespace ktic::sim
