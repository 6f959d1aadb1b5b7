// "InitDemo.dat": the demo's 6000-byte settings file in its working
// directory. Offsets 1-5 hold the connection settings; the CPU page keeps
// its command slots and history further on.
//
// One running copy holds the file under an exclusive lock for as long as it
// runs. A second copy finds it locked and takes "InitDemo.dat0", a third
// "InitDemo.dat1", and so on; the lock goes with the process, so a copy that
// died leaves its file free for the next start.
#pragma once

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

  enum class Opened { Existing, Created, Repaired };

  // Opens or creates the first free settings file in dir. A new file gets
  // the defaults; a file of any other size than 6000 bytes is rewritten with
  // the defaults (*how says Repaired). nullptr and *error on failure.
  static std::unique_ptr<SettingsFile> open(const std::string &dir, Opened *how, std::string *error);

  ~SettingsFile();
  SettingsFile(const SettingsFile &) = delete;
  SettingsFile &operator=(const SettingsFile &) = delete;

  const std::string &path() const { return path_; }
  ConnectionSettings load() const;
  bool store(const ConnectionSettings &s);
  // Raw access for the pages that keep their data here; false outside the
  // file or on an I/O failure.
  bool read(size_t offset, uint8_t *buf, size_t n) const;
  bool write(size_t offset, const uint8_t *buf, size_t n);

 private:
  SettingsFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace demo
