// Follows the frames of a transfer while it runs: counts requests sent,
// whole good responses, and the bytes the reader carried out (responses
// with status 0 to a read or a write); shows the bytes on a terminal once
// the transfer takes more than a second, and traces the frames as --trace
// does.
#pragma once

#include <functional>

#include "tools/ktic/commands.h"

namespace ktic::tool {

struct TransferCount {
  long long sent = 0;   // requests
  long long good = 0;   // whole responses with status 0
  long long bytes = 0;  // bytes a read brought or a write took
};

// Runs fn with the watch on; total is what the progress line counts up to.
int watched(const RunContext &ctx, long long total, const std::function<int()> &fn, TransferCount &count);

}  // namespace ktic::tool
