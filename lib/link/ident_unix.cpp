// Opening the link on Unix: the checked open, the speed probe and auto_init.
#include <cstring>

#include "common/errors.h"
#include "common/flavour.h"
#include "link/ident.h"
#include "link/tty.h"
#include "link/waits.h"

extern "C" {
unsigned char Reader_Type = 0;
}

namespace ktic {

namespace {

constexpr char kLibVersion[] = "KTIC-LIBRARY-V1.00A";
static_assert(sizeof kLibVersion == 20, "library version string and its NUL");

// Linux: open, then ask the reader for its version; silence is -136.
int checked_open(const char *path, long baud) {
  int fd = open_unix_port(path, baud, kErrDevice);
  if (fd < 0) return fd;
  unsigned char ver[10];
  if (srd_ver(fd, 10, ver) != 0) {
    ic_exit(fd);
    return kErrPort;
  }
  return fd;
}

// The open that auto_init uses for each of its connections.
int open_for_auto(const char *path, long baud) {
  return kFlavour == Flavour::Sco ? open_unix_port(path, baud, kErrPort) : checked_open(path, baud);
}

bool reader_answers(int fd) {
  kt_int state;
  int rc = get_status0(fd, &state);
  return rc == 0 || rc == kErrPassword;
}

}  // namespace

void note_version(const uint8_t *version, size_t len) {
  // Any thread may read a version: the flag is set atomically.
  if (len >= 5 && std::memcmp(version, "RDVLT", 5) == 0) __atomic_store_n(&Reader_Type, 1, __ATOMIC_RELAXED);
}

}  // namespace ktic

using namespace ktic;

extern "C" {

int lib_ver(char *buf) try {
  std::memcpy(buf, kLibVersion, sizeof kLibVersion);
  return kOk;
} catch (...) { return ktic::failed_call(); }

int ic_init(const char *path, kt_long baud) try {
  ktic::CallHold call;
  if constexpr (kFlavour == Flavour::Sco) return auto_init(path, baud);
  return checked_open(path, baud);
} catch (...) { return ktic::failed_call(); }

kt_long chk_baud(const char *path) try {
  ktic::CallHold call;
  // Tried in this order; a failed open of the first two is returned, later
  // ones just count as no answer.
  static constexpr long kOrder[] = {9600, 19200, 38400, 4800, 2400, 1200};
  constexpr int kTries = sizeof kOrder / sizeof kOrder[0];
  for (int i = 0; i < kTries; ++i) {
    const int fd = ic_init0(path, kOrder[i]);
    if (fd < 0 && i < 2) return fd;
    const bool found = fd >= 0 && reader_answers(fd);
    const bool last = i == kTries - 1;
    if (found || last) {
      sleep_ms(200);
      if (fd >= 0 && ic_exit(fd) != 0) return kErrNoSpeed;
      return found ? kOrder[i] : long{kErrNoSpeed};
    }
    if (fd >= 0 && ic_exit(fd) != 0) return kErrNoSpeed;
    sleep_ms(i == 0 ? 2000 : 200);
  }
  return kErrNoSpeed;
} catch (...) { return ktic::failed_call(); }

int auto_init(const char *path, kt_long baud) try {
  ktic::CallHold call;
  int fd = open_for_auto(path, baud);
  if (fd > 0 || (kFlavour == Flavour::Sco && fd == 0)) return fd;
  if (fd == kErrBusy) return fd;  // another handle or program has the device: no speed to look for

  sleep_ms(1000);
  const long found = chk_baud(path);
  if (found <= 0) return kErrPort;
  fd = open_for_auto(path, found);
  if (fd < 0) return kErrPort;
  if (set_baud(fd, baud) != 0) {
    ic_exit(fd);
    return kErrPort;
  }
  sleep_ms(1000);
  if (ic_exit(fd) != 0) return kErrPort;
  fd = open_for_auto(path, baud);
  return fd < 0 ? kErrPort : fd;
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
