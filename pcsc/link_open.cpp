#include "link_open.h"

#include <sys/mman.h>
#include <unistd.h>

#include "ktic.h"

namespace ktic::pcsc {

int open_reader(const std::string &device, long speed) {
  // The library reads its file in pieces of at most 59 characters and drops
  // blanks: a longer path, or one with blanks or a newline, would name
  // another device than the one configured.
  constexpr size_t kLinePiece = 59;
  if (device.size() + 3 > kLinePiece || device.find_first_of(" \t\n") != std::string::npos) return KT_ERR_CONFIG;
  const int fd = ::memfd_create("ktic-link", MFD_CLOEXEC);
  if (fd < 0) return KT_ERR_CONFIG;
  const std::string text = "P=" + device + "\n";
  int rc = KT_ERR_CONFIG;
  if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    rc = ic_init(path.c_str(), static_cast<kt_long>(speed));
  }
  ::close(fd);
  return rc;
}

}  // namespace ktic::pcsc
