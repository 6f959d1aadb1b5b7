/*
 * Keeps each ejected card's image as a numbered file in a directory that stays open as a
 * descriptor. open checks the path with lstat, opens it with O_NOFOLLOW, and scans the names
 * already there for the highest number. keep writes the image to a temporary file, hard-links it
 * to the next free "card-NNNNNN-kind" name and then removes the temporary name. keep and forget
 * both work relative to the descriptor that open stores.
 */
#include "kept_cards.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/files.h"

namespace ktic::sim {

namespace {

constexpr char kPrefix[] = "card-";
constexpr unsigned long long kMaxNumber = 999999999ULL;

// The number of a kept card's file name, or 0.
unsigned long long number_of(const char *name) {
  // Takes "card-", then 1 to 10 digits, then '-': "card-000042-x.bin" gives 42, while "card-x" or
  // a number above nine digits gives 0.
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
  unsigned long long n = 0;
  const char *p = name + sizeof kPrefix - 1;
  int digits = 0;
  for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits) n = n * 10 + unsigned(*p - '0');
  return digits > 0 && *p == '-' && n <= kMaxNumber ? n : 0;
}


}  // namespace

KeptCards::~KeptCards() {
  if (fd_ >= 0) ::close(fd_);
}

bool KeptCards::open(const std::string &dir, std::string *error) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    *error = "--keep-ejected " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *error = "--keep-ejected " + dir + " is a symbolic link: name the directory itself";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "--keep-ejected " + dir + " is not a directory";
    return false;
  }
  // O_NOFOLLOW refuses a symbolic link even if one appears between the lstat and the open.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = "--keep-ejected " + dir + ": " + std::strerror(errno);
    return false;
  }
  // Go on after the cards kept before.
  const int listing = ::dup(fd);
  // The listing uses a duplicate because closedir closes the descriptor it was given, and fd must
  // stay open.
  DIR *d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!d) {
    *error = "--keep-ejected " + dir + ": " + std::strerror(errno);
    if (listing >= 0) ::close(listing);
    ::close(fd);
    return false;
  }
  unsigned long long highest = 0;
  while (const dirent *e = ::readdir(d)) highest = std::max(highest, number_of(e->d_name));
  ::closedir(d);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  dir_ = dir;
  // With "card-000007-..." in the directory the next card gets 8; an empty directory starts at 1.
  next_ = highest + 1;
  return true;
}

std::vector<uint8_t> KeptCards::image(const Blobs &card) {
  // The first of memory, pages and dump that is present is used; a card with none of them gives an
  // empty image.
  for (const char *name : {"memory", "pages", "dump"})
    if (auto it = card.find(name); it != card.end()) return it->second;
  return {};
}

std::string KeptCards::keep(const std::string &kind, const Blobs &card, std::string *error) {
  const std::vector<uint8_t> bytes = image(card);
  // Made whole under a name of its own (two readers may keep cards in one
  // directory), then linked into place.
  std::string temp;
  const int fd = base::create_in(fd_, ".card", temp);
  if (fd < 0) {
    *error = "cannot keep the ejected card in " + dir_ + ": " + std::strerror(errno);
    return "";
  }
  const bool written = base::write_all(fd, bytes.data(), bytes.size());
  // errno is saved before close can overwrite it.
  const int saved = errno;
  if (::close(fd) != 0 || !written) {
    ::unlinkat(fd_, temp.c_str(), 0);
    *error = "cannot keep the ejected card in " + dir_ + ": " + std::strerror(written ? errno : saved);
    return "";
  }
  // The file gets the next free number: one that someone else took in the
  // meantime is skipped, never replaced.
  for (; next_ <= kMaxNumber; ++next_) {
    char name[64];
    // %06llu pads to six digits; numbers up to nine digits still fit.
    std::snprintf(name, sizeof name, "card-%06llu-", next_);
    const std::string target = name + kind + (card.count("dump") ? ".txt" : ".bin");
    // linkat fails with EEXIST when the name is taken, so no file is overwritten; the loop then
    // tries the next number.
    if (::linkat(fd_, temp.c_str(), fd_, target.c_str(), 0) == 0) {
      ::unlinkat(fd_, temp.c_str(), 0);
      ++next_;
      return target;
    }
    if (errno != EEXIST) break;
  }
  *error = "cannot keep the ejected card in " + dir_ + ": " + std::strerror(next_ > kMaxNumber ? ENOSPC : errno);
  ::unlinkat(fd_, temp.c_str(), 0);
  return "";
}

// An empty name, which a failed keep returns, is ignored.
void KeptCards::forget(const std::string &name) {
  if (fd_ >= 0 && !name.empty()) ::unlinkat(fd_, name.c_str(), 0);
}

}  // namespace ktic::sim
