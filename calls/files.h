// The files call text names: issue files, the files a data block includes
// and the files a read writes. Each is taken as a regular file or refused at
// once: a FIFO would block the run (while it holds the reader), a device
// never ends, a folder is no file. Nothing here opens anything that blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ktic::calls {

// Where the files a statement names may lie. An issue file may come from
// someone else: unless any_path is set, its includes and output files are
// names inside `folder` (no absolute path, no ".." part), taken relative to
// it, and reached without a symbolic link on the way (a link inside the
// folder may point anywhere).
struct FileRules {
  std::string folder = ".";
  bool any_path = false;
};

// Opens a name a statement gives, as the rules allow: with any_path the name
// as a path (links followed); otherwise each part under the folder with
// O_NOFOLLOW. flags: O_RDONLY, or O_WRONLY with O_CREAT and O_APPEND as
// wanted (never O_TRUNC: the caller truncates once it knows the file is
// regular). Always non-blocking. Returns the descriptor of a regular file,
// or -1 and why (*by_rules set when the rules refused the name: outside the
// folder, or through a link).
int open_named(const FileRules &rules, const std::string &name, int flags, std::string &why,
               bool *by_rules = nullptr);

// Whether a read's output file can be written, found before any call and
// opening nothing that could block or change: an existing name must be a
// writable regular file, a new one's folder must take it. "" or why not.
std::string output_problem(const FileRules &rules, const std::string &name);

// Writes bytes to the output file, appended, or replacing what it held
// whole (a new file renamed over the old: a crash leaves one or the other);
// false and why when it cannot.
bool write_named(const FileRules &rules, const std::string &name, bool append, const std::vector<uint8_t> &bytes,
                 std::string &why);

}  // namespace ktic::calls
