// "InitDemo.dat": the demo's 6000-byte settings file in its working
// directory. Offsets 1-5 hold the connection settings; the CPU page keeps
// its command slots and history further on.
//
// One running copy holds the file under an exclusive lock for as long as it
// runs. A second copy finds it locked and takes "InitDemo.dat0", a third
// "InitDemo.dat1", and so on; the lock goes with the process, so a copy that
// died leaves its file free for the next start.
//
// The file is the demo's own regular file: a symbolic link, a FIFO, a device
// or a folder under its name is refused, never written through. Every change
// writes the whole image to a new file that is renamed over the old one, so
// that the file is always the old image or the new one; the lock is taken
// on the new file before the rename.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "connection_settings.h"

namespace demo {

class SettingsFile {
 public:
  static constexpr size_t kSize = 6000;
  static constexpr size_t kSettingsOffset = 1;  // mode, port, speed, parallel port, transfer
  static constexpr size_t kCommandSlots = 20;   // 4 x 300
  static constexpr size_t kHistory = 1220;      // 12 x 300
  static constexpr char kBaseName[] = "InitDemo.dat";
  // Beside a file of the wrong size, what it held before it was repaired.
  static constexpr char kBadSuffix[] = ".bad";

  enum class Opened { Existing, Created, Repaired };

  // Opens or creates the first free settings file in dir. A new (or empty)
  // file gets the defaults. A file of any other size than 6000 bytes keeps
  // what it can: its first 6000 bytes when longer, the defaults behind a
  // shorter one; the file as it was is kept beside it as "<name>.bad"
  // (*how says Repaired). nullptr and *error on failure, and for a name
  // that is not a regular file.
  static std::unique_ptr<SettingsFile> open(const std::string &dir, Opened *how, std::string *error);

  ~SettingsFile();
  SettingsFile(const SettingsFile &) = delete;
  SettingsFile &operator=(const SettingsFile &) = delete;

  const std::string &path() const { return path_; }
  ConnectionSettings load() const;
  bool store(const ConnectionSettings &s);
  // Raw access for the pages that keep their data here; false outside the
  // file or when the file cannot be replaced (the image then keeps what it
  // had).
  bool read(size_t offset, uint8_t *buf, size_t n) const;
  bool write(size_t offset, const uint8_t *buf, size_t n);

 private:
  using Image = std::array<uint8_t, kSize>;
  SettingsFile(int fd, std::string path, const Image &image) : fd_(fd), path_(std::move(path)), image_(image) {}
  bool save(const Image &image);
  int fd_;  // the current file, locked
  std::string path_;
  Image image_;  // what the file holds
};

}  // namespace demo
