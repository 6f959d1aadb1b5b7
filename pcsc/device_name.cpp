#include "device_name.h"

#include <cerrno>
#include <cstdlib>

#include "cards/card_names.h"
#include "memory_cards.h"

namespace ktic::pcsc {

namespace {

bool fail(std::string *error, const std::string &why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool parse_device_name(const std::string &text, DeviceName &out, std::string *error) {
  out = DeviceName{};
  size_t colon = text.find(':');
  out.path = text.substr(0, colon);
  if (out.path.empty()) return fail(error, "no device path");
  bool speed_seen = false;
  while (colon != std::string::npos) {
    const size_t start = colon + 1;
    colon = text.find(':', start);
    const std::string field = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (field.rfind("card=", 0) == 0) {
      const MemoryCard *card = find_memory_card(field.substr(5));
      if (!card) return fail(error, "not a memory card this driver knows: " + field.substr(5));
      out.card_code = card->code;
    } else if (!speed_seen && !field.empty() && field.find_first_not_of("0123456789") == std::string::npos) {
      errno = 0;
      out.speed = std::strtol(field.c_str(), nullptr, 10);
      if (errno || out.speed <= 0) return fail(error, "bad line speed: " + field);
      speed_seen = true;
    } else {
      return fail(error, "unknown field: " + field);
    }
  }
  return true;
}

}  // namespace ktic::pcsc
