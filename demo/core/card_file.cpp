/*
 * Reads and writes the demo's card image files and their protection-flag files. kept_form builds
 * the saved bytes: for the flash card, only pages that are not all 0xFF, each after a two-byte
 * big-endian page number; for other cards, the whole memory followed by the SLE4442 security
 * bytes. decode_image accepts those forms and bare memory, after read_image_file has bounded the
 * read by most_bytes. Protection flags sit beside the image at protection_path and must be exactly
 * protection_size bytes. write_image_file refuses an existing path that is not a regular file.
 */
#include "card_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "own_file.h"
#include "texts.h"

namespace demo {

namespace {

constexpr size_t kPageNumberBytes = 2;  // a kept AT45D041 page's number

bool flash(const CardRow &row) { return row.addressing == Addressing::Flash; }
// Whole pages only: the integer division drops any remainder of size.
size_t page_count(const CardRow &row) { return row.size / row.page_length; }

bool blank(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

// The most bytes a file of the card's images can hold.
size_t most_bytes(const CardRow &row) {
  // A saved flash image at its largest holds every page with its number, so 8 pages of 256 bytes
  // give 8 × 258 = 2064. The max keeps room for a bare image of row.size.
  const size_t kept = flash(row) ? page_count(row) * (kPageNumberBytes + row.page_length) : row.size + security_size(row);
  return std::max<size_t>(kept, row.size);
}

// The lengths an image of the card may have, as the status line lists them.
std::string sizes(const CardRow &row) {
  std::string s = std::to_string(row.size);
  if (security_size(row)) s += " / " + std::to_string(row.size + security_size(row));
  if (flash(row)) s += " / " + std::to_string(kPageNumberBytes + row.page_length) + " × n";
  return s;
}

// Opens a file the demo reads as the regular file it must be; -1 with the
// status line's reason.
int open_regular(const std::string &path, std::string *why, bool *missing) {
  std::string detail;
  const int fd = open_own_file(path, O_RDONLY, &detail);
  if (fd >= 0) return fd;
  const int e = errno;
  struct stat st;
  // ENOENT with lstat also failing means nothing is at the path. ENOENT where lstat succeeds is a
  // link to nothing, which the next test reports as not a regular file.
  if (e == ENOENT && ::lstat(path.c_str(), &st) != 0) {
    if (missing) *missing = true;
    *why = line<Text::ImageMissing>(path);
  } else if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *why = line<Text::ImageNotRegular>(path);
  } else {
    *why = line<Text::ImageBadFile>(detail);
  }
  return -1;
}

bool read_bounded(const std::string &path, size_t most, std::string *bytes, std::string *why, bool *missing) {
  const int fd = open_regular(path, why, missing);
  if (fd < 0) return false;
  // One byte past the bound tells a file that is too long.
  const bool ok = read_own_file(fd, most + 1, bytes);
  // errno is saved before close, which may change it.
  const int e = errno;
  ::close(fd);
  if (!ok) *why = line<Text::ImageBadFile>(path + ": " + std::strerror(e));
  return ok;
}

}  // namespace

size_t security_size(const CardRow &row) {
  // The SLE4442: its counter byte and three code bytes.
  return row.security.read_code && row.security.read_error_counter ? 4 : 0;
}

size_t protection_size(const CardRow &row) { return row.protection_flags ? (row.security.guarded ? row.security.guarded : row.size) : 0; }

std::string protection_path(const std::string &image_path) { return image_path + ".prot"; }

std::string kept_form(const CardRow &row, const uint8_t *memory, const std::vector<uint8_t> &security) {
  std::string out;
  if (flash(row)) {
    for (size_t page = 0; page < page_count(row); ++page) {
      const uint8_t *p = memory + page * row.page_length;
      if (blank(p, row.page_length)) continue;
      // The page number goes high byte first, as decode_image reads it back.
      out.push_back(static_cast<char>(page >> 8));
      out.push_back(static_cast<char>(page & 0xFF));
      out.append(reinterpret_cast<const char *>(p), row.page_length);
    }
    return out;
  }
  out.assign(reinterpret_cast<const char *>(memory), row.size);
  std::vector<uint8_t> sec = security;
  // Security bytes the caller lacks are saved as zeros; extra ones are dropped.
  sec.resize(security_size(row), 0);
  out.append(sec.begin(), sec.end());
  return out;
}

std::string plain_form(const CardRow &row, const uint8_t *memory) {
  return std::string(reinterpret_cast<const char *>(memory), row.size);
}

bool decode_image(const CardRow &row, const std::string &bytes, ImageFileBytes *out, std::string *why) {
  const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
  out->memory.assign(b, b + std::min<size_t>(bytes.size(), row.size));
  out->security.clear();
  if (bytes.size() == row.size) return true;
  const size_t sec = security_size(row);
  if (sec && bytes.size() == row.size + sec) {
    out->security.assign(b + row.size, b + row.size + sec);
    return true;
  }
  if (flash(row) && !bytes.empty() && bytes.size() % (kPageNumberBytes + row.page_length) == 0) {
    // The kept pages: ascending numbers of pages the card has.
    out->memory.assign(row.size, 0xFF);
    long last = -1;
    bool good = true;
    for (size_t at = 0; at < bytes.size(); at += kPageNumberBytes + row.page_length) {
      const long page = long(b[at]) << 8 | b[at + 1];
      // Page numbers must rise strictly and stay below the page count. The sequence 0, 2, 5 loads,
      // while a repeated 3 or a number equal to the page count rejects the whole file.
      if (page <= last || page >= long(page_count(row))) {
        good = false;
        break;
      }
      std::memcpy(out->memory.data() + size_t(page) * row.page_length, b + at + kPageNumberBytes, row.page_length);
      last = page;
    }
    if (good) return true;
  }
  out->memory.clear();
  *why = line<Text::ImageBadSize>(bytes.size(), std::string(card_name(row.card)), sizes(row));
  return false;
}

bool read_image_file(const CardRow &row, const std::string &path, ImageFileBytes *out, std::string *why) {
  std::string bytes;
  if (!read_bounded(path, most_bytes(row), &bytes, why, nullptr)) return false;
  return decode_image(row, bytes, out, why);
}

bool read_protection_file(const CardRow &row, const std::string &path, std::vector<uint8_t> *flags, std::string *why,
                          bool *missing) {
  std::string bytes;
  const size_t n = protection_size(row);
  if (!read_bounded(path, n, &bytes, why, missing)) return false;
  // Reading one byte past n lets a longer file show up here as n + 1 bytes and fail like a shorter
  // one.
  if (bytes.size() != n) {
    *why = line<Text::ImageBadSize>(bytes.size(), std::string(card_name(row.card)), std::to_string(n));
    return false;
  }
  flags->assign(bytes.begin(), bytes.end());
  return true;
}

bool write_image_file(const std::string &path, const std::string &bytes, std::string *why) {
  struct stat st;
  // A path that does not exist yet passes. One that exists as a link, directory or other
  // non-regular file is refused before replace_own_file runs.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *why = line<Text::ImageNotRegular>(path);
    return false;
  }
  std::string detail;
  if (replace_own_file(path, bytes, &detail)) return true;
  *why = detail;
  return false;
}

}  // namespace demo
