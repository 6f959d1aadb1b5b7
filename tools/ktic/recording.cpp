// ktic --record FILE: the successful card changes of a command written down
// as call text, appended to FILE when the command ends.
#include <cstdio>

#include "calls/calls.h"
#include "calls/recorder.h"
#include "tools/ktic/commands.h"
#include "tools/ktic/output.h"

namespace ktic::tool {

// Hands the recorder a call with its values and echoes any note line it returns to stderr, through
// printable; with no recorder set it does nothing.
void record_call(const RunContext &ctx, const calls::Call &c, const std::vector<calls::Value> &v) {
  if (!ctx.recorder) return;
  const calls::Recorder::Note note = ctx.recorder->record(c, v);
  if (!note.line.empty()) std::fprintf(stderr, "ktic: %s\n", printable(note.line).c_str());
}

void record_call(const RunContext &ctx, const char *operation, const std::vector<long long> &numbers,
                 const std::vector<uint8_t> &data) {
  if (!ctx.recorder) return;
  const calls::Call *c = calls::find(operation);
  // An operation name that calls::find does not know is not recorded.
  if (!c) return;
  std::vector<calls::Value> v;
  size_t k = 0;
  // Fills one value per letter of the call's kinds: 'h' takes ctx.dev, each 'n' takes the next of
  // numbers, and 'x' takes data. Other letters, and an 'n' past the end of numbers, stay default
  // values. For example, kinds "hnx" with numbers {5} gives {dev, 5, data}.
  for (const char *kind = c->kinds; *kind; ++kind) {
    calls::Value x;
    if (*kind == 'h') x.num = ctx.dev;
    else if (*kind == 'n' && k < numbers.size()) x.num = numbers[k++];
    else if (*kind == 'x') x.bytes = data;
    v.push_back(std::move(x));
  }
  record_call(ctx, *c, v);
}

void record_call(const RunContext &ctx, const calls::RecordedCall &call) {
  if (!ctx.recorder) return;
  const calls::Recorder::Note note = ctx.recorder->record(call);
  if (!note.line.empty()) std::fprintf(stderr, "ktic: %s\n", printable(note.line).c_str());
}

}  // namespace ktic::tool
