/*
 * Opens, reads and replaces regular files without blocking and without taking anything that is not
 * a regular file. open_regular looks at a name before opening it, opens it non-blocking, then
 * checks again what it actually opened. read_path passes that descriptor to read_open, which
 * refuses by the stat size and then reads one byte past the bound through read_start. replace_in
 * writes a fresh name from create_in, flushes it, renames it over the old name and flushes the
 * folder; replace_file first turns a path, or the target of a followed link, into a folder and a
 * last part. Refusal carries the Problem or errno of each refusal.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace ktic::base {

namespace {

Refusal refusal(Problem p, int e = 0) { return Refusal{p, e}; }

// ELOOP means a link stood at the name only when O_NOFOLLOW was used, so it becomes Link only
// under Links::Refuse; with links followed it stays System.
Refusal from_errno(int e, Links links) {
  if (e == ENOENT) return refusal(Problem::Missing, e);
  if (e == ELOOP && links == Links::Refuse) return refusal(Problem::Link, e);
  if (e == EISDIR) return refusal(Problem::Folder, e);
  return refusal(Problem::System, e);
}

// "a/b" gives "b", "b" gives "b", and "a/b/" gives "".
std::string last_part(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Fills out from the start of fd, at most `most` bytes.
template <class Bytes>
bool read_start(int fd, size_t most, Bytes &out) {
  out.clear();
  bool seekable = true;
  size_t done = 0;
  while (done < most) {
    // Grows as it goes: a bound far above the file costs nothing.
    const size_t want = std::min(most - done, size_t(1) << 16);
    out.resize(done + want);
    auto *at = reinterpret_cast<char *>(&out[0]) + done;
    // pread at offset done reads from the file's start wherever the descriptor's position stands.
    ssize_t n = seekable ? ::pread(fd, at, want, static_cast<off_t>(done)) : ::read(fd, at, want);
    // A pipe answers ESPIPE; falling back to read is allowed only before any byte arrived, so
    // bytes from both ways never mix.
    if (n < 0 && errno == ESPIPE && seekable && done == 0) {
      seekable = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is kept across the clear so the caller sees the read's own error.
      const int e = errno;
      out.clear();
      errno = e;
      return false;
    }
    // Zero bytes is end of file, so the loop stops short of most for a shorter file.
    if (n == 0) break;
    done += size_t(n);
  }
  // Trims the unused tail of the last chunk.
  out.resize(done);
  return true;
}

template <class Bytes>
bool read_open(int fd, size_t most, Bytes &out, Refusal &why) {
  out.clear();
  struct stat st;
  if (::fstat(fd, &st) != 0) return why = refusal(Problem::System, errno), false;
  if (const Problem p = kind_of(st.st_mode); p != Problem::None) return why = refusal(p), false;
  // A file whose stat size already passes the bound is refused before any byte is read; most is at
  // least the size here.
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > most) return why = refusal(Problem::TooLarge), false;
  // One byte past the bound tells a file that grew while it was read.
  if (!read_start(fd, most == SIZE_MAX ? most : most + 1, out)) return why = refusal(Problem::System, errno), false;
  // With most 100, up to 101 bytes are read; getting 101 means the file grew past the bound. At
  // SIZE_MAX the +1 would wrap to 0, so the bound is used as it is.
  if (out.size() > most) {
    out.clear();
    return why = refusal(Problem::TooLarge), false;
  }
  why = Refusal{};
  return true;
}

template <class Bytes>
bool read_path(const std::string &path, size_t most, Links links, Bytes &out, Refusal &why) {
  out.clear();
  // Fd closes the descriptor when this returns, whether the read succeeded or not.
  Fd fd(open_regular(path, O_RDONLY, links, why));
  return fd.get() >= 0 && read_open(fd.get(), most, out, why);
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Missing, TooLarge and System say nothing about what stands at the name, so they are not counted.
bool Refusal::not_regular() const {
  switch (problem) {
    case Problem::Link:
    case Problem::Folder:
    case Problem::Fifo:
    case Problem::Device:
    case Problem::Special: return true;
    default: return false;
  }
}

// most only changes TooLarge: 100 gives "more than 100 bytes", 0 gives "too large"; System falls
// through to strerror of sys_errno.
std::string Refusal::text(size_t most) const {
  switch (problem) {
    case Problem::None: return "";
    case Problem::Missing: return "no such file";
    case Problem::Link: return "a symbolic link";
    case Problem::Folder: return "a folder";
    case Problem::Fifo: return "a FIFO";
    case Problem::Device: return "a device";
    case Problem::Special: return "a special file";
    case Problem::TooLarge: return most ? "more than " + std::to_string(most) + " bytes" : "too large";
    case Problem::System: break;
  }
  return std::strerror(sys_errno);
}

Problem kind_of(mode_t mode) {
  if (S_ISREG(mode)) return Problem::None;
  // Only an lstat result can carry a link mode; sockets and other kinds end in Special.
  if (S_ISLNK(mode)) return Problem::Link;
  if (S_ISDIR(mode)) return Problem::Folder;
  if (S_ISFIFO(mode)) return Problem::Fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return Problem::Device;
  return Problem::Special;
}

int open_regular(const std::string &path, int flags, Links links, Refusal &why) {
  why = Refusal{};
  // Looked at first: opening a device can itself do something.
  struct stat st;
  // lstat under Refuse, so a link shows as Link instead of as its target.
  const int seen = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (seen == 0 && kind_of(st.st_mode) != Problem::None) return why = refusal(kind_of(st.st_mode)), -1;
  // A missing name passes only with O_CREAT, since open will make it.
  if (seen != 0 && !(errno == ENOENT && (flags & O_CREAT))) return why = from_errno(errno, links), -1;
  // O_NONBLOCK keeps a FIFO that appears after the look from making the open wait; O_NOCTTY keeps
  // a terminal from becoming the controlling one. 0644 matters only with O_CREAT.
  Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0),
               0644));
  if (fd.get() < 0) return why = from_errno(errno, links), -1;
  // What was opened, which may not be what was looked at.
  if (::fstat(fd.get(), &st) != 0) return why = refusal(Problem::System, errno), -1;
  if (kind_of(st.st_mode) != Problem::None) return why = refusal(kind_of(st.st_mode)), -1;
  // Ownership passes to the caller; each earlier return lets Fd close the descriptor.
  return fd.release();
}

bool read_from_start(int fd, size_t most, std::string &out) { return read_start(fd, most, out); }
bool read_from_start(int fd, size_t most, std::vector<uint8_t> &out) { return read_start(fd, most, out); }

bool read_file(const std::string &path, size_t most, Links links, std::string &out, Refusal &why) {
  return read_path(path, most, links, out, why);
}
bool read_file(const std::string &path, size_t most, Links links, std::vector<uint8_t> &out, Refusal &why) {
  return read_path(path, most, links, out, why);
}
bool read_open_file(int fd, size_t most, std::vector<uint8_t> &out, Refusal &why) {
  return read_open(fd, most, out, why);
}

bool write_all(int fd, const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    // A write of zero bytes would loop forever, so it fails with EIO.
    if (w == 0) return errno = EIO, false;
    done += size_t(w);
  }
  return true;
}

std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  // "a/b" gives "a", "/b" gives "/", "b" gives ".".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// The folder a path names its file in, opened to sync it or to work in it.
Fd open_folder_of(const std::string &path) {
  return Fd(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

int sync_folder(const std::string &path) {
  Fd dir = open_folder_of(path);
  if (dir.get() < 0) return errno;
  return ::fsync(dir.get()) == 0 ? 0 : errno;
}

Replaced replace_in(int dir, const std::string &name, const void *data, size_t n, const ReplaceOptions &o) {
  Replaced r;
  // Set first so every early return reports no descriptor.
  if (o.keep_locked) *o.keep_locked = -1;
  // These name no file, so they are refused as Folder with EINVAL.
  if (name.empty() || name == "." || name == "..") {
    r.refused = refusal(Problem::Folder);
    r.error = EINVAL;
    return r;
  }
  struct stat old;
  // AT_SYMLINK_NOFOLLOW makes a link at the name show as Link and be refused; a missing name is
  // fine.
  const bool exists = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return r.error = errno, r;
  if (exists && kind_of(old.st_mode) != Problem::None) {
    r.refused = refusal(kind_of(old.st_mode));
    r.error = EINVAL;
    return r;
  }
  std::string made;
  Fd fd(create_in(dir, name, made, 0644));
  if (fd.get() < 0) return r.error = errno, r;
  // Steps run in order and stop at the first failure: old permission and special bits, a lock
  // taken before the name points at the file, the write, the fsync, a close unless the descriptor
  // is kept, then the rename.
  const bool ok = (!exists || !o.keep_mode || ::fchmod(fd.get(), old.st_mode & 07777) == 0) &&
                  (!o.keep_locked || ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) && write_all(fd.get(), data, n) &&
                  ::fsync(fd.get()) == 0 && (o.keep_locked || ::close(fd.release()) == 0) &&
                  ::renameat(dir, made.c_str(), dir, name.c_str()) == 0;
  if (!ok) {
    // A step that failed without setting errno is reported as EIO.
    r.error = errno ? errno : EIO;
    ::unlinkat(dir, made.c_str(), 0);
    return r;
  }
  // Set after the rename and before the folder flush, so error with in_place means only the flush
  // failed.
  r.in_place = true;
  // The rename itself must last too.
  if (::fsync(dir) != 0) r.error = errno;
  // Handed out only on success; on failure Fd closes it and the lock goes with it.
  if (o.keep_locked) *o.keep_locked = fd.release();
  return r;
}

Replaced replace_file(const std::string &path, const void *data, size_t n, const ReplaceOptions &o) {
  std::string target = path;
  struct stat st;
  // Only a link at the name is resolved; if realpath fails, the link's own name stays the target
  // and replace_in refuses it as Link.
  if (o.links == Links::Follow && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The file the link leads to, when it is one: it is what the user meant.
    char *real = ::realpath(path.c_str(), nullptr);
    if (real) {
      target = real;
      std::free(real);
    }
  }
  Replaced r;
  if (o.keep_locked) *o.keep_locked = -1;
  Fd dir = open_folder_of(target);
  if (dir.get() < 0) return r.error = errno, r;
  return replace_in(dir.get(), last_part(target), data, n, o);
}

std::string replace_problem(const Replaced &r) {
  if (r.refused) return r.refused.text() + ", not a regular file";
  return std::strerror(r.error);
}

int create_in(int dir, const std::string &name, std::string &made, mode_t mode) {
  // One counter for the whole process, so threads get different names; the pid separates
  // processes.
  static std::atomic<unsigned> count{0};
  for (int tries = 0; tries < 1000; ++tries) {
    // Name "data" in process 123 with count 0 gives "data.tmp123-0".
    made = name + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(count++);
    const int fd = ::openat(dir, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only EEXIST moves on to the next count; a taken name is never removed.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int create_beside(const std::string &path, std::string &made, mode_t mode) {
  Fd d = open_folder_of(path);
  if (d.get() < 0) return -1;
  std::string name;
  const int fd = create_in(d.get(), last_part(path), name, mode);
  const size_t slash = path.rfind('/');
  // The path's folder prefix is kept: "a/b" with "b.tmp1-0" gives "a/b.tmp1-0".
  if (fd >= 0) made = slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
  return fd;
}

int link_into_place(const std::string &made, const std::string &path, bool *in_place) {
  // link() refuses a name already taken, where rename() would replace it.
  const int e = ::link(made.c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(made.c_str());
  if (in_place) *in_place = e == 0;
  if (e != 0) return e;
  // The folder is flushed only once the link succeeded.
  return sync_folder(path);
}

}  // namespace ktic::base
