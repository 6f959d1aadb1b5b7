/*
 * Puts a finished file at its name without replacing one already there: link() makes the new name,
 * the made name is removed either way, and the folder is fsynced so the entry outlives a power
 * loss.
 */
#include "issuing/place_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ktic::issuing {

std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  // Example: "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int sync_folder(const std::string &path) {
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  const int e = ::fsync(dir) == 0 ? 0 : errno;
  ::close(dir);
  return e;
}

int link_into_place(const std::string &made, const std::string &path) {
  // link() refuses a name already taken, where rename() would replace it.
  const int e = ::link(made.c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(made.c_str());
  if (e == 0) sync_folder(path);
  return e;
}

}  // namespace ktic::issuing
