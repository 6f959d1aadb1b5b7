#include "log.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <PCSC/debuglog.h>
}

// pcscd defines log_msg; left weak so that the module loads (and its tests
// run) in a program that does not.
#pragma weak log_msg

namespace ktic::pcsc {

void log(LogLevel level, const char *format, ...) {
  if (!&log_msg) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  int priority = PCSC_LOG_DEBUG;
  switch (level) {
    case LogLevel::Debug: priority = PCSC_LOG_DEBUG; break;
    case LogLevel::Info: priority = PCSC_LOG_INFO; break;
    case LogLevel::Error: priority = PCSC_LOG_ERROR; break;
    case LogLevel::Critical: priority = PCSC_LOG_CRITICAL; break;
  }
  log_msg(priority, "ktic: %s", text);
}

}  // namespace ktic::pcsc
