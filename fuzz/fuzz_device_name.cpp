// The PC/SC driver's DEVICENAME: any string. Taken, it names a device path
// without ':', a speed the line runs at and a card of the driver's table;
// refused, it says why.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/tty.h"
#include "pcsc/device_name.h"
#include "pcsc/memory_cards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  ktic::pcsc::DeviceName name;
  std::string why;
  if (ktic::pcsc::parse_device_name(text, name, &why)) {
    if (name.path.empty() || name.path.find(':') != std::string::npos) std::abort();
    if (text.compare(0, name.path.size(), name.path) != 0) std::abort();
    if (!ktic::opens_at(name.speed, true)) std::abort();
    if (name.card_code && !ktic::pcsc::memory_card_by_code(name.card_code)) std::abort();
  } else if (why.empty()) {
    std::abort();
  }
  return 0;
}
