// pcscd's log_msg, as the driver finds it when this program loads it: the
// messages are kept for the tests to read.
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_mu;
std::string g_log;
}  // namespace

extern "C" __attribute__((visibility("default"))) void log_msg(const int, const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_mu);
  g_log += line;
  g_log += '\n';
}

namespace pcsctest {

std::string take_log() {
  std::lock_guard<std::mutex> lock(g_mu);
  std::string s;
  s.swap(g_log);
  return s;
}

}  // namespace pcsctest
