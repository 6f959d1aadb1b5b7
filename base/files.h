// The files the programs read and write, taken one way everywhere: a name
// stands for the regular file a program expects or is refused at once (a
// FIFO would block the program for good, a device never ends, a folder is no
// file, and a symbolic link may lead anywhere), a read never takes more than
// such a file holds, and a file is replaced whole, so that a crash at any
// moment leaves the old contents or the new ones, never a mixture.
//
// Nothing here blocks: opens are non-blocking, and a name is looked at
// before anything is opened that could do something by being opened.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktic::base {

// An open descriptor, closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(-1); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd);

 private:
  int fd_;
};

// Whether a symbolic link at the name is followed. A program refuses links
// in the names it chooses itself; a name the user typed may be a link on
// purpose.
enum class Links { Refuse, Follow };

// Why a name was not taken.
enum class Problem {
  None,
  Missing,   // nothing stands at the name
  Link,      // a symbolic link, refused
  Folder,
  Fifo,
  Device,
  Special,   // a socket or anything else that is no regular file
  TooLarge,  // more than the reader allows
  System,    // the system's error (sys_errno)
};

struct Refusal {
  Problem problem = Problem::None;
  int sys_errno = 0;
  explicit operator bool() const { return problem != Problem::None; }
  // Whether what stands there is something else than a regular file.
  bool not_regular() const;
  // "a symbolic link", "a folder", "a FIFO", "a device", "a special file",
  // "more than N bytes" (with the bound given), "no such file", or the
  // system's text.
  std::string text(size_t most = 0) const;
};

// What stands at a name, by its mode: Problem::None for a regular file.
Problem kind_of(mode_t mode);

// Opens path as the regular file it must be, without blocking, without a
// controlling terminal and (with Links::Refuse) without following a link.
// flags: O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT or O_APPEND as wanted;
// never O_TRUNC (truncate once the file is known to be regular). The
// descriptor (close-on-exec, non-blocking), or -1 with why set.
int open_regular(const std::string &path, int flags, Links links, Refusal &why);

// Up to `most` bytes of the open file fd from its start (fewer when the file
// is shorter); a descriptor that cannot seek (a pipe, standard input) is
// read from where it stands. False with errno set when a read fails.
bool read_from_start(int fd, size_t most, std::string &out);
bool read_from_start(int fd, size_t most, std::vector<uint8_t> &out);

// The whole of the regular file at path, when it holds at most `most` bytes
// (a file that grows while it is read is refused the same way). False with
// why set otherwise; out is then empty.
bool read_file(const std::string &path, size_t most, Links links, std::string &out, Refusal &why);
bool read_file(const std::string &path, size_t most, Links links, std::vector<uint8_t> &out, Refusal &why);
// The same on a file already open.
bool read_open_file(int fd, size_t most, std::vector<uint8_t> &out, Refusal &why);

// Writes all n bytes to fd. False with errno set.
bool write_all(int fd, const void *data, size_t n);

// The folder a path lies in ("." for a bare name, "/" for a name at the root).
std::string folder_of(const std::string &path);

// Flushes the folder path lies in to the disk, so that a name just made,
// renamed or removed there survives a power loss. 0, or the errno.
int sync_folder(const std::string &path);

struct ReplaceOptions {
  // Links::Follow: a link at the name leading to a regular file has that
  // file replaced (in the folder it lies in). Refuse: anything at the name
  // but a regular file is refused and left as it is.
  Links links = Links::Refuse;
  // The new file takes the permissions of the file it replaces.
  bool keep_mode = true;
  // When set, the new file is locked (flock, exclusive) before it takes the
  // name and stays open; its descriptor is returned here, so that a lock
  // held on a file passes with its name to the new one. -1 otherwise.
  int *keep_locked = nullptr;
};

// What a replacement did.
struct Replaced {
  int error = 0;          // 0, or the errno of the step that failed
  bool in_place = false;  // the new file holds the name (error set: the folder's flush failed)
  Refusal refused;        // why the name was refused (error is then EINVAL)
  explicit operator bool() const { return error == 0; }
};

// Replaces the file `name` of the open folder dir by a new one holding n
// bytes: made beside it under a name no file has (never removing one that
// is there), written, flushed to the disk, renamed over the name, the folder
// flushed. A failure before the rename leaves the name as it was and nothing
// beside it; a failure of the folder's flush is reported (the new contents
// are then in place but may not survive a power loss).
Replaced replace_in(int dir, const std::string &name, const void *data, size_t n, const ReplaceOptions &o = {});
// The same for a path.
Replaced replace_file(const std::string &path, const void *data, size_t n, const ReplaceOptions &o = {});
inline Replaced replace_file(const std::string &path, const std::string &bytes, const ReplaceOptions &o = {}) {
  return replace_file(path, bytes.data(), bytes.size(), o);
}
// Why a replacement failed, for a message: the refusal's text, or the
// system's.
std::string replace_problem(const Replaced &r);

// Makes a new empty file in the open folder dir under a name no file has
// (name, ".tmp", the process and a count), exclusively and without following
// a link; its descriptor (close-on-exec) and the name in made, or -1 with
// errno set. A name that is taken is never removed: the next one is tried.
int create_in(int dir, const std::string &name, std::string &made, mode_t mode = 0644);

// Makes a new empty file beside path under a name no file has (path, a
// dot, "tmp", the process and a count), exclusively and without following
// a link; its descriptor (close-on-exec) and made, or -1 with errno set.
int create_beside(const std::string &path, std::string &made, mode_t mode = 0644);

// Puts the whole file made at `made` at path, which must not be taken yet (a
// file put there meanwhile is left alone: EEXIST), then flushes the folder
// so that the new name survives a power loss. made is removed either way.
// 0, or the errno of the failure (a failed flush of the folder too: the file
// is then at path, which *in_place, when given, tells apart).
int link_into_place(const std::string &made, const std::string &path, bool *in_place = nullptr);

}  // namespace ktic::base
