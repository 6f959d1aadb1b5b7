// Opening a reader in the Windows build: "COM1".."COM99" at the options'
// line speed, or "LPT1"/"LPT2" (the parallel port at 0x378 or 0x278) in the
// options' transfer mode.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "link/line_speeds.h"
#include "object/reader.h"

namespace ktic::object {

namespace {

// The number after prefix ("COM7" -> 7), or -1.
int numbered(const char *device, const char *prefix) {
  const size_t n = std::strlen(prefix);
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(device[i])) != prefix[i]) return -1;
  const char *p = device + n;
  if (!*p || std::strlen(p) > 2) return -1;
  int v = 0;
  for (; *p; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
    v = v * 10 + (*p - '0');
  }
  return v;
}

constexpr int kLptBases[] = {0x378, 0x278};

}  // namespace

bool opens_speed(long bps, bool terminal) {
  if (terminal) return false;  // no terminal auxiliary port here
  for (const line_speeds::Row &r : line_speeds::kRows)
    if (r.windows_com && r.bps == bps) return true;
  return false;
}

int open_device(const char *device, const ktic_options &o, OpenFailure &failure) {
  failure.step = "open";
  if (!device || !*device) return kErrArgument;
  if (o.aux_on) {
    failure.step = "options";
    return kErrOptions;  // no terminal auxiliary port here
  }
  errno = 0;
  if (const int com = numbered(device, "COM"); com >= 1) {
    if (!opens_speed(o.baud ? o.baud : 9600, false)) {
      failure.step = "options";
      return kErrOptions;  // the port would run at 9600 without a word
    }
    const int fd = ic_init(static_cast<kt_int>(com - 1), o.baud ? o.baud : 9600);
    if (fd < 0) failure.sys_errno = errno;
    return fd;
  }
  if (const int lpt = numbered(device, "LPT"); lpt >= 1 && lpt <= 2) {
    if (o.parallel_mode != 0 && o.parallel_mode != 1) {
      failure.step = "options";
      return kErrOptions;
    }
    const int fd = ic_init(static_cast<kt_int>(kLptBases[lpt - 1]), o.parallel_mode);
    if (fd < 0) failure.sys_errno = errno;
    return fd;
  }
  return kErrArgument;
}

}  // namespace ktic::object
