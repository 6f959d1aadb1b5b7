/*
 * Reads the data a command writes, from standard input for "-" or else from a regular file reached
 * through links, never beyond the command's byte bound. Each refusal becomes one message naming
 * the escaped path. regular_file_problem only opens and closes the file to check it can be read.
 */
#include "tools/ktic/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "tools/ktic/output.h"

namespace ktic::tool {

namespace {

std::string cannot_read(const std::string &path, const base::Refusal &r) {
  // A directory, a file that is not regular, a missing file and any other refusal each get their
  // own wording; the last uses the system's errno text.
  const std::string what = r.problem == base::Problem::Folder ? "a directory"
                           : r.not_regular()                  ? "not a regular file (a device, a FIFO or a socket)"
                           : r.problem == base::Problem::Missing ? std::strerror(ENOENT)
                                                                 : std::strerror(r.sys_errno);
  return "cannot read " + printable(path) + ": " + what;
}

std::string too_much(const std::string &name, size_t most) {
  return name + " holds more than the " + std::to_string(most) + " bytes this command can write";
}

}  // namespace

std::string regular_file_problem(const std::string &path) {
  // The user typed the name: a link to a regular file is that file.
  base::Refusal r;
  const int fd = base::open_regular(path, O_RDONLY, base::Links::Follow, r);
  if (fd < 0) return cannot_read(path, r);
  ::close(fd);
  return "";
}

bool read_input(const std::string &path, size_t most, std::vector<uint8_t> &out, std::string &why) {
  if (path == "-") {
    // One byte more than allowed tells input that is too large.
    if (!base::read_from_start(STDIN_FILENO, most + 1, out)) {
      why = "cannot read standard input: " + std::string(std::strerror(errno));
      return false;
    }
    // With most = 100, 101 bytes read means the input was too large, so the partial data is
    // dropped.
    if (out.size() <= most) return true;
    out.clear();
    why = too_much("standard input", most);
    return false;
  }
  base::Refusal r;
  if (base::read_file(path, most, base::Links::Follow, out, r)) return true;
  // TooLarge means the file held more than `most` bytes.
  why = r.problem == base::Problem::TooLarge ? too_much(printable(path), most) : cannot_read(path, r);
  return false;
}

}  // namespace ktic::tool
