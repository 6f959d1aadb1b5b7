// The demo's own files in its working directory (the settings file and the
// identification-code files). Each is the regular file the demo expects or
// is refused at once: never reached through a symbolic link (nothing is
// written through one), never a FIFO (whose open or read would block the
// window for good) or a device, read only up to what such a file holds, and
// replaced whole by a new file and a rename, so that a crash at any moment
// leaves the old contents or the new ones.
#pragma once

#include <cstddef>
#include <string>

namespace demo {

// Opens path with flags (O_RDONLY, maybe with O_CREAT), without following a
// link and without blocking, as a regular file. -1 otherwise, with *why;
// errno is ENOENT only when there is no such file.
int open_own_file(const std::string &path, int flags, std::string *why);

// At most `most` bytes of fd from its start (fewer when the file is shorter).
bool read_own_file(int fd, size_t most, std::string *out);

// Replaces path by a file holding bytes: written beside it under a name no
// file has, flushed to the disk, renamed over path, the folder flushed. A
// name that stands for anything but a regular file is refused and left as it
// is. With keep_locked, the new file stays open under an exclusive lock taken
// before the rename and its descriptor is returned there: the lock passes
// with the name from the old file to the new one. False when any step failed;
// when only the folder's flush did, the new file is in place and
// *keep_locked is set all the same.
bool replace_own_file(const std::string &path, const std::string &bytes, std::string *why, int *keep_locked = nullptr);

}  // namespace demo
