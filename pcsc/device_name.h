// The DEVICENAME of a reader.conf entry: the serial device (or a virtual
// reader's link), then optional fields separated by ':':
//   /dev/ttyS0                     9600 bit/s, the card type from detection
//   /dev/ttyS0:19200               another line speed
//   /dev/ttyS0:9600:card=4442      the card in the slot is taken as this type
// A card name is any spelling the tool accepts (4442, SLE4442, 24c64, ...).
#pragma once

#include <string>

namespace ktic::pcsc {

struct DeviceName {
  std::string path;
  long speed = 9600;
  int card_code = 0;  // memory_cards.h code; 0: detect
};

// False and *error for an empty path, a speed the line cannot run at (it
// would open at 9600 without a word), a field given twice, an unknown field
// or a card name that is not a memory card of the table.
bool parse_device_name(const std::string &text, DeviceName &out, std::string *error);

}  // namespace ktic::pcsc
