// A reader object for the fuzz targets: its classic handle is a number no
// port has, so every exchange goes to the transport the target set with
// override_transport (memory_transport.h).
#pragma once

#include <memory>

#include "ktic.h"
#include "object/reader.h"

namespace ktic {

inline ktic_reader *memory_reader() {
  auto r = std::make_shared<object::Reader>();
  r->icdev = 1000;
  return object::enter_reader(std::move(r));
}

// Takes the reader out of the table; there is no port to close.
inline void drop_memory_reader(ktic_reader *reader) { object::take_reader(reader); }

}  // namespace ktic
