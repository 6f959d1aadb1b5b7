#include "settings_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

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

bool write_all(int fd, size_t offset, const uint8_t *buf, size_t n) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, buf, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    offset += static_cast<size_t>(w);
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The suffix advances one character code per copy from '0'; it stops
// before characters a file name cannot hold or a person would not type.
constexpr char kFirstSuffix = '0';
constexpr char kLastSuffix = '~';

}  // namespace

std::unique_ptr<SettingsFile> SettingsFile::open(const std::string &dir, Opened *how, std::string *error) {
  std::string name = dir.empty() ? std::string(kBaseName) : dir + "/" + kBaseName;
  for (int suffix = kFirstSuffix - 1; suffix <= kLastSuffix; ++suffix) {
    std::string path = suffix < kFirstSuffix ? name : name + static_cast<char>(suffix);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (error) *error = path + ": " + std::strerror(errno);
      return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK) continue;  // another running copy holds it
      if (error) *error = path + ": " + std::strerror(e);
      return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      if (error) *error = path + ": " + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    Opened result = Opened::Existing;
    if (st.st_size != static_cast<off_t>(kSize)) {
      result = st.st_size == 0 ? Opened::Created : Opened::Repaired;
      auto img = default_image();
      if (::ftruncate(fd, 0) != 0 || !write_all(fd, 0, img.data(), img.size())) {
        if (error) *error = path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
      }
    }
    if (how) *how = result;
    return std::unique_ptr<SettingsFile>(new SettingsFile(fd, std::move(path)));
  }
  if (error) *error = name + ": every name is held by another running copy";
  return nullptr;
}

SettingsFile::~SettingsFile() { ::close(fd_); }

bool SettingsFile::read(size_t offset, uint8_t *buf, size_t n) const {
  if (offset > kSize || n > kSize - offset) return false;
  while (n > 0) {
    ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    offset += static_cast<size_t>(r);
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool SettingsFile::write(size_t offset, const uint8_t *buf, size_t n) {
  if (offset > kSize || n > kSize - offset) return false;
  return write_all(fd_, offset, buf, n);
}

ConnectionSettings SettingsFile::load() const {
  uint8_t five[5] = {};
  if (!read(kSettingsOffset, five, sizeof five)) return ConnectionSettings{};
  return settings_from_bytes(five);
}

bool SettingsFile::store(const ConnectionSettings &s) {
  const uint8_t five[] = {s.mode, s.serial_port, s.speed_index, s.parallel_port, s.parallel_transfer};
  return write(kSettingsOffset, five, sizeof five) && ::fsync(fd_) == 0;
}

}  // namespace demo
