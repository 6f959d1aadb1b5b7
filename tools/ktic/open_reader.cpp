#include "tools/ktic/open_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "ktic.h"
#include "common/reader_map.h"
#include "link/config.h"
#include "link/line_speeds.h"
#include "tools/ktic/output.h"

namespace ktic::tool {

namespace {

// The configuration for a device, in a memory file that lives as long as the
// process: the library opens it by its /proc path. Readers opened at once
// each have their own; the same device asked for again gets a new one.
std::string memory_config(const std::string &device, std::string &why) {
  static std::mutex mu;
  static std::map<std::string, int> files;
  std::lock_guard<std::mutex> hold(mu);
  int &fd = files.emplace(device, -1).first->second;
  if (fd >= 0) close(fd);
  fd = memfd_create("ktic-link", MFD_CLOEXEC);
  const std::string line = "P=" + device + "\n";
  if (fd < 0 || write(fd, line.data(), line.size()) != ssize_t(line.size())) {
    why = std::string("cannot make the link configuration in memory: ") + std::strerror(errno);
    return "";
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

// Why a device cannot be opened, as the system says it.
std::string device_problem(const std::string &device) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return "cannot open " + printable(device) + ": " + std::strerror(errno);
  const bool tty = isatty(fd);
  close(fd);
  return tty ? "" : "cannot use " + printable(device) + ": not a terminal (a reader is on a serial device)";
}

std::string config_problem(const std::string &config) {
  const int fd = open(config.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "cannot open the configuration file " + printable(config) + ": " + std::strerror(errno);
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular ? "" : "the configuration file " + printable(config) + " is not a regular file";
}

// How long the line must stay quiet before it counts as drained: the
// reader's gap, after which it also drops what it had of a request that
// stopped coming. And the most a drain may take.
constexpr int kQuietMs = 500;
constexpr int kDrainMostMs = 3000;

// Reads and drops what the serial device still carries until it has been
// quiet for kQuietMs (kDrainMostMs at most). Nothing happens to a path that
// cannot be opened or is no terminal: the open that follows says why.
void drain_line(const std::string &device, long bps) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  termios t{};
  if (isatty(fd) && tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&t, speed_t(bps));  // glibc takes the number itself
    tcsetattr(fd, TCSANOW, &t);
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(kDrainMostMs);
    for (;;) {
      const long left = long(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      const int r = poll(&p, 1, int(std::min<long>(left, kQuietMs)));
      if (r == 0) break;  // quiet for the whole gap
      if (r < 0 && errno != EINTR) break;
      char junk[256];
      if (r > 0 && read(fd, junk, sizeof junk) <= 0) break;
    }
  }
  close(fd);
}

// Codes of a first answer that came broken or not at all.
bool broken_answer(int code) {
  return code == KT_ERR_PORT || code == KT_ERR_TIMEOUT || code == KT_ERR_LEAD || code == KT_ERR_BCC;
}

}  // namespace

const std::vector<long> &reader_speeds() {
  // The speed codes of the reader's configuration byte that the Linux
  // library writes (as its set_baud does: codes 1 to 7 but 6, 28800).
  static const std::vector<long> speeds = [] {
    std::vector<long> v;
    for (int code = 1; code <= 7; ++code)
      if (code != 6) v.push_back(reader_map::kSpeedOfCode[code]);
    return v;
  }();
  return speeds;
}

std::string reader_speed_list() {
  std::string s;
  for (long v : reader_speeds()) s += (s.empty() ? "" : ", ") + std::to_string(v);
  return s;
}

std::string line_speed_list(bool direct) {
  std::string s;
  for (const line_speeds::Row &r : line_speeds::kRows)
    if (direct ? r.linux_direct : r.linux_aux) s += (s.empty() ? "" : ", ") + std::to_string(r.bps);
  return s;
}

std::string line_speed_problem(const ReaderChoice &choice, const std::string &given) {
  const long v = choice.speed;
  const bool direct = line_speeds::linux_opens(v, true), aux = line_speeds::linux_opens(v, false);
  const std::string on_device = "a serial device (--device) runs at " + line_speed_list(true);
  const std::string on_terminal = "a terminal's printer port (--config) at " + line_speed_list(false);
  if (!direct && !aux) return "not a line speed of the reader: " + given + " (" + on_device + "; " + on_terminal + ")";
  if (!choice.device.empty() && !direct)
    return "--speed " + given + " is for a terminal's printer port (--config): " + on_device;
  return "";
}

std::string device_path_problem(const std::string &device) {
  // "P=" and the path must fit one piece of a configuration line.
  const size_t most = size_t(kConfigPiece) - 2;
  if (device.empty()) return "the device path is empty";
  for (unsigned char c : device)
    if (c <= ' ' || c == 0x7F || c == '\\')
      return "the device path " + printable(device) +
             " holds a blank, a backslash or a control character; the link configuration cannot name it "
             "(use a symbolic link without them)";
  if (device.size() > most)
    return "the device path " + printable(device) + " is longer than " + std::to_string(most) +
           " characters; the link configuration cannot name it (use a shorter symbolic link)";
  return "";
}

std::string config_path(const ReaderChoice &choice, std::string &why) {
  if (choice.device.empty()) return choice.config;
  why = device_path_problem(choice.device);
  return why.empty() ? memory_config(choice.device, why) : "";
}

OpenResult open_reader(const ReaderChoice &choice) {
  OpenResult r;
  const size_t heard_before = bytes_heard();
  const bool drain = choice.clean_start && !choice.device.empty();
  for (int tries = drain ? 2 : 1; tries-- > 0;) {
    if (drain) drain_line(choice.device, choice.speed);
    if (!choice.device.empty() && !device_path_problem(choice.device).empty()) {
      // A path the configuration line cannot carry (blanks, a backslash, too
      // long) is opened by the path itself; the reader is asked nothing yet.
      r.dev = ic_init_dev(choice.device.c_str(), choice.speed);
    } else {
      const std::string config = config_path(choice, r.why);
      if (config.empty()) {
        r.dev = r.why.empty() ? KT_ERR_CONFIG : KT_ERR_DEVICE;
        if (r.why.empty()) r.why = "no reader given: use --device PATH or --config FILE";
        return r;
      }
      r.dev = ic_init(config.c_str(), choice.speed);
    }
    if (r.dev >= 0 || !broken_answer(r.dev)) break;
  }
  if (r.dev >= 0) return r;

  const std::string code = " (" + std::to_string(r.dev) + ")";
  const std::string dev =
      choice.device.empty() ? "the device of " + printable(choice.config) : printable(choice.device);
  if (!choice.device.empty()) r.why = device_problem(choice.device);
  else if (r.dev == KT_ERR_CONFIG) r.why = config_problem(choice.config);
  if (!r.why.empty()) {
    r.why += code;
    return r;
  }
  switch (r.dev) {
    case KT_ERR_CONFIG:
      r.why = "cannot read the configuration file " + printable(choice.config);
      break;
    case KT_ERR_DEVICE:
      r.why = "cannot open " + dev + ", the device named by " + printable(choice.config);
      break;
    case KT_ERR_BUSY:
      r.why = dev + " is in use by another program";
      break;
    case KT_ERR_PORT:
    case KT_ERR_TIMEOUT:
      if (bytes_heard() != heard_before) {
        // Bytes came back, but no answer the library could take.
        r.why = "the reader on " + dev + " answers at " + std::to_string(choice.speed) +
                " bit/s, but its answers are broken (a bad check byte or lead byte)";
        r.next = "see them with --trace; a line at another speed than the reader's garbles them too: ktic " +
                 (choice.device.empty() ? "--config " + printable(choice.config) : "--device " + dev) +
                 " speed probe";
        break;
      }
      r.why = "no answer from the reader on " + dev + " at " + std::to_string(choice.speed) + " bit/s";
      r.next = "is it switched on? if it is set to another line speed: ktic " +
               (choice.device.empty() ? "--config " + printable(choice.config) : "--device " + dev) +
               " speed probe";
      break;
    default:
      r.why = "the reader on " + dev + " does not answer properly: " + failure_text(r.dev);
      break;
  }
  r.why += code;
  return r;
}

void open_readers(const std::vector<ReaderChoice> &choices,
                  const std::function<void(size_t index, const OpenResult &opened)> &on_open) {
  std::vector<std::thread> threads;
  threads.reserve(choices.size());
  size_t i = 0;
  try {
    for (; i < choices.size(); ++i)
      threads.emplace_back([&choices, &on_open, i] { on_open(i, open_reader(choices[i])); });
  } catch (const std::system_error &) {
    // No thread to be had: the readers left are opened here, one after
    // another, rather than not at all.
    for (; i < choices.size(); ++i) on_open(i, open_reader(choices[i]));
  }
  for (std::thread &t : threads) t.join();
}

}  // namespace ktic::tool
