#include "settings_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "own_file.h"

namespace demo {

namespace {

// A new file: zeros, then the defaults at offsets 1-5.
std::array<uint8_t, SettingsFile::kSize> default_image() {
  std::array<uint8_t, SettingsFile::kSize> img{};
  ConnectionSettings d;
  const uint8_t five[] = {d.mode, d.serial_port, d.speed_index, d.parallel_port, d.parallel_transfer};
  std::memcpy(img.data() + SettingsFile::kSettingsOffset, five, sizeof five);
  return img;
}

std::string as_bytes(const std::array<uint8_t, SettingsFile::kSize> &img) {
  return std::string(reinterpret_cast<const char *>(img.data()), img.size());
}

// The suffix advances one character code per copy from '0'; it stops
// before characters a file name cannot hold or a person would not type.
constexpr char kFirstSuffix = '0';
constexpr char kLastSuffix = '~';

// How often a name is tried again when its file was replaced between the
// open and the lock (by the copy that held it, saving).
constexpr int kReplacedTries = 20;

// What a wrong-sized file held is kept whole up to this size for the copy
// beside it when it cannot be linked there.
constexpr size_t kBadCopyMost = 1u << 20;

enum class Claim { Mine, Held, Failed };

// Opens path and takes its lock; Held when another running copy has it.
// The lock must be on the file the name stands for now: a copy that saved
// in between put a new file under the name, and the name is tried again.
Claim claim(const std::string &path, int *fd_out, std::string *error) {
  for (int i = 0; i < kReplacedTries; ++i) {
    const int fd = open_own_file(path, O_RDONLY | O_CREAT, error);
    if (fd < 0) return Claim::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK) return Claim::Held;
      if (error) *error = path + ": " + std::strerror(e);
      return Claim::Failed;
    }
    struct stat mine {}, named {};
    if (::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino) {
      *fd_out = fd;
      return Claim::Mine;
    }
    ::close(fd);
  }
  if (error) *error = path + ": replaced again and again while it was opened";
  return Claim::Failed;
}

// Keeps the file as it is beside it as path + ".bad": the same file under a
// second name, or a copy where the folder takes no second name.
bool keep_bad(const std::string &path, int fd, std::string *error) {
  const std::string bad = path + SettingsFile::kBadSuffix;
  ::unlink(bad.c_str());
  if (::link(path.c_str(), bad.c_str()) == 0) return true;
  std::string held;
  return read_own_file(fd, kBadCopyMost, &held) && replace_own_file(bad, held, error);
}

}  // namespace

std::unique_ptr<SettingsFile> SettingsFile::open(const std::string &dir, Opened *how, std::string *error) {
  std::string name = dir.empty() ? std::string(kBaseName) : dir + "/" + kBaseName;
  for (int suffix = kFirstSuffix - 1; suffix <= kLastSuffix; ++suffix) {
    std::string path = suffix < kFirstSuffix ? name : name + static_cast<char>(suffix);
    int fd = -1;
    switch (claim(path, &fd, error)) {
      case Claim::Held: continue;  // another running copy holds it
      case Claim::Failed: return nullptr;
      case Claim::Mine: break;
    }
    struct stat st {};
    std::string held;
    if (::fstat(fd, &st) != 0 || !read_own_file(fd, kSize, &held)) {
      if (error) *error = path + ": " + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    Image img = default_image();
    Opened result = Opened::Existing;
    if (st.st_size == static_cast<off_t>(kSize) && held.size() == kSize) {
      std::memcpy(img.data(), held.data(), kSize);
    } else {
      // Whatever the file holds is kept, in its place; the defaults fill
      // the rest.
      std::memcpy(img.data(), held.data(), held.size());
      result = st.st_size == 0 ? Opened::Created : Opened::Repaired;
      int locked = -1;
      if ((result == Opened::Repaired && !keep_bad(path, fd, error)) ||
          !replace_own_file(path, as_bytes(img), error, &locked)) {
        if (locked >= 0) ::close(locked);
        ::close(fd);
        return nullptr;
      }
      ::close(fd);
      fd = locked;
    }
    if (how) *how = result;
    return std::unique_ptr<SettingsFile>(new SettingsFile(fd, std::move(path), img));
  }
  if (error) *error = name + ": every name is held by another running copy";
  return nullptr;
}

SettingsFile::~SettingsFile() { ::close(fd_); }

bool SettingsFile::save(const Image &image) {
  int locked = -1;
  const bool saved = replace_own_file(path_, as_bytes(image), nullptr, &locked);
  // The new file holds the name (even when only the folder's flush failed):
  // the lock goes with it.
  if (locked >= 0) {
    ::close(fd_);
    fd_ = locked;
    image_ = image;
  }
  return saved;
}

bool SettingsFile::read(size_t offset, uint8_t *buf, size_t n) const {
  if (offset > kSize || n > kSize - offset) return false;
  std::memcpy(buf, image_.data() + offset, n);
  return true;
}

bool SettingsFile::write(size_t offset, const uint8_t *buf, size_t n) {
  if (offset > kSize || n > kSize - offset) return false;
  Image next = image_;
  std::memcpy(next.data() + offset, buf, n);
  return save(next);
}

ConnectionSettings SettingsFile::load() const {
  uint8_t five[5] = {};
  if (!read(kSettingsOffset, five, sizeof five)) return ConnectionSettings{};
  return settings_from_bytes(five);
}

bool SettingsFile::store(const ConnectionSettings &s) {
  const uint8_t five[] = {s.mode, s.serial_port, s.speed_index, s.parallel_port, s.parallel_transfer};
  return write(kSettingsOffset, five, sizeof five);
}

}  // namespace demo
