// The virtual reader's state file: any bytes as its text. What loads is
// written back and loads to the same state.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/state.h"

using namespace ktic::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  ReaderState state;
  std::string why;
  if (!from_text(text, state, &why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  const std::string written = to_text(state);
  ReaderState again;
  if (!from_text(written, again, &why)) std::abort();
  if (again.memory != state.memory || again.slot != state.slot || again.cards != state.cards) std::abort();
  return 0;
}
