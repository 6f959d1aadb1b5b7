#include "own_file.h"

#include <cerrno>
#include <cstring>

#include "base/files.h"

namespace demo {

namespace {

using ktic::base::Refusal;

// Why the demo does not use what stands at path.
std::string why_not(const std::string &path, const Refusal &r) {
  if (r.not_regular()) return path + ": " + r.text() + ", not the regular file the demo keeps there";
  return path + ": " + std::strerror(r.sys_errno ? r.sys_errno : EINVAL);
}

}  // namespace

int open_own_file(const std::string &path, int flags, std::string *why) {
  Refusal r;
  const int fd = ktic::base::open_regular(path, flags, ktic::base::Links::Refuse, r);
  if (fd < 0) {
    if (why) *why = why_not(path, r);
    errno = r.problem == ktic::base::Problem::Missing ? ENOENT : r.sys_errno ? r.sys_errno : EINVAL;
  }
  return fd;
}

bool read_own_file(int fd, size_t most, std::string *out) { return ktic::base::read_from_start(fd, most, *out); }

bool replace_own_file(const std::string &path, const std::string &bytes, std::string *why, int *keep_locked) {
  ktic::base::ReplaceOptions o;
  o.keep_locked = keep_locked;
  const ktic::base::Replaced r = ktic::base::replace_file(path, bytes, o);
  if (!r && why) *why = r.refused ? why_not(path, r.refused) : path + ": " + std::strerror(r.error);
  return bool(r);
}

}  // namespace demo
