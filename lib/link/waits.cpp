/*
 * Puts the calling thread to sleep for a number of microseconds.
 */
#include "link/waits.h"

#include <thread>

namespace ktic {

void sleep_us(long usec) {
  // A zero or negative count returns at once.
  if (usec > 0) std::this_thread::sleep_for(std::chrono::microseconds(usec));
}

}  // namespace ktic
