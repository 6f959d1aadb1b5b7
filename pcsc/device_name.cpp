#include "device_name.h"

#include <cerrno>
#include <cstdlib>

#include "ktic.h"
#include "memory_cards.h"

namespace ktic::pcsc {

namespace {

bool fail(std::string *error, const std::string &why) {
  if (error) *error = why;
  return false;
}

// The speeds at which the library opens a serial device by its path.
std::string speed_list() {
  std::string s;
  int32_t bps = 0;
  for (size_t i = 0; ktic_line_speed(i, 0, &bps) == 0; ++i) s += (s.empty() ? "" : ", ") + std::to_string(bps);
  return s;
}

bool speed_taken(long speed) {
  int32_t bps = 0;
  for (size_t i = 0; ktic_line_speed(i, 0, &bps) == 0; ++i)
    if (bps == speed) return true;
  return false;
}

}  // namespace

bool parse_device_name(const std::string &text, DeviceName &out, std::string *error) {
  out = DeviceName{};
  size_t colon = text.find(':');
  out.path = text.substr(0, colon);
  if (out.path.empty()) return fail(error, "no device path before the first ':'");
  bool speed_seen = false;
  while (colon != std::string::npos) {
    const size_t start = colon + 1;
    colon = text.find(':', start);
    const std::string field = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (field.rfind("card=", 0) == 0) {
      if (out.card_code) return fail(error, "card= is given twice");
      const MemoryCard *card = find_memory_card(field.substr(5));
      if (!card) return fail(error, "not a memory card this driver knows: " + field.substr(5));
      out.card_code = card->code;
    } else if (!field.empty() && field.find_first_not_of("0123456789") == std::string::npos) {
      if (speed_seen) return fail(error, "the line speed is given twice");
      errno = 0;
      const long speed = field.size() > 9 ? 0 : std::strtol(field.c_str(), nullptr, 10);
      // Any other speed would open the line at 9600 without a word.
      if (errno || !speed_taken(speed))
        return fail(error, "not a line speed of the reader: " + field + " (it takes " + speed_list() + ")");
      out.speed = speed;
      speed_seen = true;
    } else {
      return fail(error, "unknown field: \"" + field + "\" (fields are a line speed and card=NAME)");
    }
  }
  return true;
}

}  // namespace ktic::pcsc
