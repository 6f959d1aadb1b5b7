/*
 * Reads a named file whole into text through base::read_file, following links, and sorts the
 * outcome into read, missing or refused with a reason. read_script_file turns that outcome into a
 * message naming the file, and it counts a missing file as an error too.
 */
#include "text_file.h"

#include "base/files.h"

namespace ktic::sim {

TextFile read_text_file(const std::string &path, size_t most, std::string &text, std::string &why) {
  // The user named the file: a link to a regular file is what was meant.
  base::Refusal r;
  // The file is read into a local string, so text changes only after a successful read.
  std::string got;
  if (base::read_file(path, most, base::Links::Follow, got, r)) {
    text = std::move(got);
    return TextFile::Read;
  }
  if (r.problem == base::Problem::Missing) return TextFile::Missing;
  // A name that is not a regular file is reported as such before the size or the system's reason.
  why = r.not_regular()                         ? "not a regular file"
        : r.problem == base::Problem::TooLarge ? "larger than " + std::to_string(most) + " bytes, more than such a file holds"
                                               : r.text();
  return TextFile::Refused;
}

bool read_script_file(const char *what, const std::string &path, std::string &text, std::string *error) {
  std::string why;
  const TextFile got = read_text_file(path, kMaxScriptFile, text, why);
  if (got == TextFile::Read) return true;
  if (error) *error = std::string("cannot read the ") + what + " " + path + ": " + (got == TextFile::Missing ? "no such file" : why);
  return false;
}

}  // namespace ktic::sim
