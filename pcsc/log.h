// The driver's messages, written into pcscd's log through pcscd's own debug
// facility (the log_msg that pcscd exports to the drivers it loads). A
// program that loads the driver without providing log_msg gets no messages.
#pragma once

namespace ktic::pcsc {

enum class LogLevel { Debug, Info, Error, Critical };

void log(LogLevel level, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace ktic::pcsc
