#include "own_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace demo {

namespace {

std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

// Why the demo does not use what stands at path.
std::string not_its_file(const std::string &path, mode_t mode) {
  return path + ": " + kind_of(mode) + ", not the regular file the demo keeps there";
}

bool write_all(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int open_own_file(const std::string &path, int flags, std::string *why) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int e = errno;
    struct stat st;
    // O_NOFOLLOW's refusal of a link reads as ELOOP, a folder's as EISDIR:
    // say what stands there.
    if (why)
      *why = ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? not_its_file(path, st.st_mode)
                                                                      : path + ": " + std::strerror(e);
    errno = e;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (why) *why = not_its_file(path, st.st_mode);
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool read_own_file(int fd, size_t most, std::string *out) {
  out->assign(most, '\0');
  size_t done = 0;
  while (done < most) {
    const ssize_t r = ::pread(fd, &(*out)[done], most - done, static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  out->resize(done);
  return true;
}

bool replace_own_file(const std::string &path, const std::string &bytes, std::string *why, int *keep_locked) {
  auto fail = [&](const std::string &what) {
    if (why) *why = what;
    return false;
  };
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return fail(not_its_file(path, st.st_mode));
  // A fresh file: whatever stood at the temporary name (a link would
  // otherwise be written through) goes first.
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(tmp + ": " + std::strerror(errno));
  const bool ok = (!keep_locked || ::flock(fd, LOCK_EX | LOCK_NB) == 0) && write_all(fd, bytes) && ::fsync(fd) == 0 &&
                  ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(path + ": " + std::strerror(e));
  }
  // Make the rename itself last.
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  if (keep_locked) *keep_locked = fd;
  else ::close(fd);
  return true;
}

}  // namespace demo
