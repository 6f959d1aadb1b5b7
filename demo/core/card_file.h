// A card page's image in a file, in the two forms an engineer meets:
// - the form the virtual reader keeps an ejected card in (ktic-sim
//   --keep-ejected): the card's memory in address order, then, on the
//   SLE4442, its security memory (the error counter byte and the three code
//   bytes); on the AT45D041 only the pages that are not blank, each as its
//   page number in two bytes (most significant first) and its 264 bytes, in
//   ascending order;
// - plain binary: the memory alone, as a hexadecimal editor saves it.
// Where the card has protection flags (SLE4432/4442, SLE4418/4428), they go
// into a file of their own beside the image, "<image>.prot": one byte per
// address, 01 writable, 00 protected, as the virtual reader's state file
// keeps them.
//
// Files are read as regular files only (never through a link, never a FIFO
// or a device), no further than an image of the card can reach, and are
// replaced whole when written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "page_table.h"

namespace demo {

// Bytes of security memory the kept form adds after the memory (0: none).
size_t security_size(const CardRow &row);
// Addresses that have a protection flag in the ".prot" file (0: none).
size_t protection_size(const CardRow &row);
// The file that holds an image's protection flags.
std::string protection_path(const std::string &image_path);

// The image's bytes in the kept form (security: security_size() bytes) and
// as plain binary.
std::string kept_form(const CardRow &row, const uint8_t *memory, const std::vector<uint8_t> &security);
std::string plain_form(const CardRow &row, const uint8_t *memory);

struct ImageFileBytes {
  std::vector<uint8_t> memory;    // row.size bytes (blank AT45D041 pages 0xFF)
  std::vector<uint8_t> security;  // what the file has of it; empty for plain binary
};

// The bytes of a file in either form, told apart by its length; false with
// *why (the status line) for anything else.
bool decode_image(const CardRow &row, const std::string &bytes, ImageFileBytes *out, std::string *why);

// Reads an image file, or a protection file (protection_size() bytes), as
// the regular file it must be; false with *why. A missing file sets
// *missing when it is given.
bool read_image_file(const CardRow &row, const std::string &path, ImageFileBytes *out, std::string *why);
bool read_protection_file(const CardRow &row, const std::string &path, std::vector<uint8_t> *flags, std::string *why,
                          bool *missing = nullptr);
// Writes a file whole (a new file renamed over the old one); false with *why.
bool write_image_file(const std::string &path, const std::string &bytes, std::string *why);

}  // namespace demo
