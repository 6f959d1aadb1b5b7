// Windows: no descriptor to wake; the link waits in short slices and looks
// at the cancel flag between them (link/exchange.cpp).
#include "object/reader.h"

namespace ktic::object {

bool make_wake(Reader &) { return false; }
void wake(const Reader &) {}
void drain_wake(const Reader &) {}
void close_wake(Reader &) {}

}  // namespace ktic::object
