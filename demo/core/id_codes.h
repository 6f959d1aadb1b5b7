// The identification-code files: one text file per card kind whose type
// test accepts extra maker codes, in the working directory.
//
//   3\r\n          the number of codes, in decimal (a line of at most 6 characters)
//   1A2B\r\n       one code per line in hexadecimal: 8 digits for the SLE4418
//   FFFF\r\n       and SLE4428, 4 for the others
//   ...
//
// Reading: a file shorter than 5 bytes holds no codes; a code line longer
// than 30 characters, or shorter than the kind's digit count, ends the
// reading; a longer line is cut to the digit count. At most 100 codes are
// written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct IdCodeKind {
  const char *file;  // "SLE4442.Code"
  const char *card;  // "SLE4442", as the editor lists it
  int digits;        // hexadecimal digits per code
};

// By card kind 0-8, the kind number the library's set_idcode takes.
constexpr IdCodeKind kIdCodeKinds[] = {
    {"AT102.Code", "AT88SC102", 4},   {"AT1604.Code", "AT88SC1604", 4}, {"AT1604B.Code", "AT88SC1604B", 4},
    {"SLE4404.Code", "SLE4404", 4},   {"SLE4406.Code", "SLE4406", 4},   {"SLE4418.Code", "SLE4418", 8},
    {"SLE4428.Code", "SLE4428", 8},   {"SLE4432.Code", "SLE4432", 4},   {"SLE4442.Code", "SLE4442", 4},
};
constexpr int kIdCodeKindCount = 9;
constexpr size_t kMaxIdCodes = 100;
constexpr size_t kMaxIdLine = 30;
// What is read of a file at most: far more than the count line and 100
// codes of the longest line; a huge file is not a code file, and only its
// first lines are read.
constexpr size_t kMaxIdFile = (kMaxIdLine + 2) * (kMaxIdCodes + 1) * 4;

std::string id_code_path(const std::string &dir, int kind);

// Parses a file's bytes into its codes, as the rules above say.
std::vector<std::string> parse_id_codes(const std::string &content, int kind);
// The bytes of a file holding these codes (the first 100 of them).
std::string format_id_codes(const std::vector<std::string> &codes);

// Reads the kind's file; false if it cannot be opened or is not a regular
// file (a link, a FIFO, a device, a folder: never opened in a way that
// blocks). A missing file is created empty when create is set, as the
// editor does on choosing a kind.
bool read_id_codes(const std::string &dir, int kind, bool create, std::vector<std::string> *codes);
// Replaces the kind's file whole (created if missing) by a new file and a
// rename; false if it cannot, or when the name stands for anything but a
// regular file (left as it is).
bool write_id_codes(const std::string &dir, int kind, const std::vector<std::string> &codes);

// The editor's "add": a text shorter than the kind's digit count is refused
// (false); a longer one is cut to it. No hexadecimal check, as typed.
bool add_id_code(std::vector<std::string> *codes, int kind, const std::string &entry);

// The codes as the bytes the library takes (digits / 2 bytes each, first
// digit the high nibble); a code that is not hexadecimal is left out.
// *count receives the number of codes kept.
std::vector<uint8_t> id_code_bytes(const std::vector<std::string> &codes, int kind, int *count);

}  // namespace demo
