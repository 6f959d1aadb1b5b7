/*
 * Installs watch_frame as the frame trace callback for one call of fn, tallying into the file-wide
 * g_watch, which watched resets first and copies out after. Each request stores the command and
 * data length that the following good reply is credited with. A nested watched call would reset
 * the outer tallies.
 */
#include "tools/ktic/transfer_watch.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "calls/calls.h"
#include "ktic.h"

namespace ktic::tool {

namespace {

constexpr unsigned char kResponseLead = 0x55;
constexpr unsigned char kReadCmd = 0x61;
constexpr unsigned char kWriteCmds[] = {0x60, 0x62};
constexpr int kFrameOverhead = 10;  // request bytes around its data

struct Watch {
  bool trace = false, progress = false, shown = false;
  unsigned char last_cmd = 0;
  long long last_data = 0, total = 0;
  TransferCount count;
  std::chrono::steady_clock::time_point start;
};
Watch g_watch;

bool good_reply(const unsigned char *b, int len) {
  // A good reply has status byte 0, is b[3] bytes plus 5 long (b[3]=4 needs len 9), and XORs to
  // zero.
  if (len < 5 || b[0] != kResponseLead || b[1] != 0 || len != b[3] + 5) return false;
  unsigned char x = 0;
  for (int i = 0; i < len; ++i) x = static_cast<unsigned char>(x ^ b[i]);
  return x == 0;
}

void watch_frame(int direction, const unsigned char *b, int len, void *) {
  Watch &w = g_watch;
  if (w.trace) std::fprintf(stderr, "%s %s\n", direction == 0 ? "->" : "<-", calls::to_hex(b, size_t(len)).c_str());
  if (direction == 0) {
    ++w.count.sent;
    w.last_cmd = len > 1 ? b[1] : 0;
    // A 30-byte write request counts 20 bytes once its reply is good.
    w.last_data = len - kFrameOverhead;
    return;
  }
  if (!good_reply(b, len)) return;
  ++w.count.good;
  if (w.last_cmd == kReadCmd) w.count.bytes += b[3];
  else if (w.last_cmd == kWriteCmds[0] || w.last_cmd == kWriteCmds[1]) w.count.bytes += w.last_data;
  // This is held back during the first second, and while tracing, since the carriage return would
  // break the trace lines.
  if (w.progress && !w.trace && std::chrono::steady_clock::now() - w.start > std::chrono::seconds(1)) {
    std::fprintf(stderr, "\r%lld of %lld bytes", w.count.bytes, w.total);
    w.shown = true;
  }
}

}  // namespace

int watched(const RunContext &ctx, long long total, const std::function<int()> &fn, TransferCount &count) {
  g_watch = Watch{};
  g_watch.trace = ctx.trace;
  g_watch.progress = !ctx.json && isatty(STDERR_FILENO);
  g_watch.total = total;
  g_watch.start = std::chrono::steady_clock::now();
  ktic_set_trace(watch_frame, nullptr);
  const int rc = fn();
  ktic_set_trace(nullptr, nullptr);
  // Ends the progress line.
  if (g_watch.shown) std::fprintf(stderr, "\n");
  count = g_watch.count;
  return rc;
}

}  // namespace ktic::tool
