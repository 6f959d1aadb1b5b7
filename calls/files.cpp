#include "calls/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/files.h"
#include "calls/call_text.h"

namespace ktic::calls {

namespace {

// A name inside the folder: relative, and no part of it "..".
bool inside_folder(const std::string &name) {
  if (name.empty() || name[0] == '/') return false;
  size_t from = 0;
  for (;;) {
    const size_t slash = name.find('/', from);
    const std::string_view part = std::string_view(name).substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (part == "..") return false;
    if (slash == std::string::npos) return true;
    from = slash + 1;
  }
}

std::string quoted(const std::string &name) { return "\"" + printable(name) + "\""; }

std::string outside(const std::string &name) {
  return "the file " + quoted(name) +
         " lies outside the working folder (issue files name files inside it; the user can allow more)";
}

std::string through_link(const std::string &name) {
  return "the file " + quoted(name) +
         " is reached through a symbolic link, which may lead outside the working folder (the user can allow more)";
}

using base::Fd;


// The folder a name lies in, open, and the name's last part. Under the
// rules' folder every part on the way is opened without following a link.
// -1 and why (link_refused set when a link was the reason) otherwise.
int open_parent(const FileRules &rules, const std::string &name, std::string &last, std::string &why,
                bool &link_refused) {
  link_refused = false;
  const size_t slash = name.rfind('/');
  last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") {
    why = "the file " + quoted(name) + " names a folder";
    return -1;
  }
  if (rules.any_path) {
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) why = "cannot open the folder of " + quoted(name);
    return fd;
  }
  if (!inside_folder(name)) {
    why = outside(name);
    return -1;
  }
  Fd dir(::open(rules.folder.empty() ? "." : rules.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    why = "cannot open the working folder";
    return -1;
  }
  size_t from = 0;
  while (slash != std::string::npos && from <= slash) {
    const size_t end = name.find('/', from);
    const std::string part = name.substr(from, end - from);
    from = end + 1;
    if (part.empty() || part == ".") continue;
    const int next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      struct stat st;
      link_refused = ::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      why = link_refused ? through_link(name) : "cannot open the folder of " + quoted(name);
      return -1;
    }
    dir.reset(next);
  }
  return dir.release();
}

// What stands at last in dir, as the rules see it (a link under the folder
// is itself, with any_path what it points at): 0, or errno.
int stat_last(const FileRules &rules, int dir, const std::string &last, struct stat &st) {
  return ::fstatat(dir, last.c_str(), &st, rules.any_path ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

std::string not_regular(const std::string &name, const struct stat &st) {
  return S_ISLNK(st.st_mode) ? through_link(name) : "the file " + quoted(name) + " is not a regular file";
}

}  // namespace

bool read_file(const std::string &path, std::vector<uint8_t> &bytes) {
  // Non-blocking: a FIFO's open returns at once, and is then refused.
  base::Refusal why;
  return base::read_file(path, size_t(kMaxReadFile), base::Links::Follow, bytes, why);
}

int open_named(const FileRules &rules, const std::string &name, int flags, std::string &why, bool *by_rules) {
  std::string last;
  bool link_refused = false;
  if (by_rules) *by_rules = false;
  Fd dir(open_parent(rules, name, last, why, link_refused));
  if (dir.get() < 0) {
    if (by_rules) *by_rules = link_refused || (!rules.any_path && !inside_folder(name));
    return -1;
  }
  // Looked at before it is opened: opening a device can itself do something.
  struct stat st;
  const int e = stat_last(rules, dir.get(), last, st);
  if (e == 0 && !S_ISREG(st.st_mode)) {
    why = not_regular(name, st);
    if (by_rules) *by_rules = S_ISLNK(st.st_mode);
    return -1;
  }
  if (e != 0 && !(e == ENOENT && (flags & O_CREAT))) {
    why = "cannot open the file " + quoted(name);
    return -1;
  }
  Fd fd(::openat(dir.get(), last.c_str(), flags | O_NONBLOCK | O_CLOEXEC | (rules.any_path ? 0 : O_NOFOLLOW), 0644));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = fd.get() < 0 ? "cannot open the file " + quoted(name) : not_regular(name, st);
    return -1;
  }
  return fd.release();
}

std::string output_problem(const FileRules &rules, const std::string &name) {
  std::string last, why;
  bool link_refused = false;
  Fd dir(open_parent(rules, name, last, why, link_refused));
  if (dir.get() < 0) {
    const bool by_rules = link_refused || (!rules.any_path && !inside_folder(name));
    return by_rules ? why : "cannot open the output file " + quoted(name) + ": " + why;
  }
  struct stat st;
  const int e = stat_last(rules, dir.get(), last, st);
  if (e == 0) {
    if (!S_ISREG(st.st_mode)) return not_regular(name, st);
    if (::faccessat(dir.get(), last.c_str(), W_OK, 0) != 0) return "cannot open the output file " + quoted(name);
    return "";
  }
  if (e == ENOENT && ::faccessat(dir.get(), ".", W_OK | X_OK, 0) == 0) return "";
  return "cannot open the output file " + quoted(name);
}

bool write_named(const FileRules &rules, const std::string &name, bool append, const std::vector<uint8_t> &bytes,
                 std::string &why) {
  const auto cannot = [&] { return "cannot write the output file " + quoted(name) + ": " + std::strerror(errno); };
  if (!append) {
    std::string last;
    bool link_refused = false;
    Fd dir(open_parent(rules, name, last, why, link_refused));
    if (dir.get() < 0) return false;
    struct stat st;
    const int e = ::fstatat(dir.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (e != 0 && e != ENOENT) return why = cannot(), false;
    // A link the user allowed (any_path) is written through, as before;
    // anything else but a regular file is refused below.
    if (e == ENOENT || S_ISREG(st.st_mode)) {
      // Replaced whole: a crash leaves the old contents or the new ones.
      const base::Replaced r = base::replace_in(dir.get(), last, bytes.data(), bytes.size());
      if (r) return true;
      errno = r.error;
      return why = cannot(), false;
    }
  }
  Fd fd(open_named(rules, name, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), why));
  if (fd.get() < 0) return false;
  if ((!append && ::ftruncate(fd.get(), 0) != 0) || !base::write_all(fd.get(), bytes.data(), bytes.size()) ||
      ::close(fd.release()) != 0) {
    why = cannot();
    return false;
  }
  return true;
}

}  // namespace ktic::calls
