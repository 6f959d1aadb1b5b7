// A microprocessor card's script (the virtual reader's --script and --sam
// files): any bytes as its text. What parses is written back and parses to
// the same script, and the card it makes answers a reset and whatever the
// rest of the input sends it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/cards/cpu_card.h"

using namespace ktic::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The script, then after a NUL byte what is sent to the card.
  size_t split = 0;
  while (split < size && data[split] != 0) ++split;
  const std::string text(reinterpret_cast<const char *>(data), split);
  Script script;
  std::string why;
  if (!Script::parse(text, script, &why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  Script again;
  if (!Script::parse(script.text(), again, &why) || again.text() != script.text()) std::abort();
  ScriptedCard card(script);
  card.reset();
  const uint8_t *rest = split < size ? data + split + 1 : data + size;
  size_t left = static_cast<size_t>(data + size - rest);
  // Each 0xFF 0xFE pair ends one exchange.
  while (left > 0) {
    size_t n = 0;
    while (n + 1 < left && !(rest[n] == 0xFF && rest[n + 1] == 0xFE)) ++n;
    if (n + 1 >= left) n = left;
    card.exchange(rest, n);
    const size_t used = n + 2 <= left ? n + 2 : left;
    rest += used;
    left -= used;
  }
  return 0;
}
