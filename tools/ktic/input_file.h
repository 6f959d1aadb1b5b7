// Files the tool reads: data for a write (@FILE, @- for standard input) and
// the call-text files of replay and issue. Only regular files (and standard
// input for data) are read, and never more than the command can use: a
// device, a FIFO or a directory is refused before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktic::tool {

// "" when path names a regular file that can be opened, else why not.
std::string regular_file_problem(const std::string &path);

// Reads at most `most` bytes of a regular file, or of standard input for "-".
// False with why set when the file cannot be read, is not a regular file or
// holds more than `most` bytes.
bool read_input(const std::string &path, size_t most, std::vector<uint8_t> &out, std::string &why);

}  // namespace ktic::tool
