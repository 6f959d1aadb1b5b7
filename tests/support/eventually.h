// Waiting in a test for something another thread or process does: the
// condition itself is polled, with a bound generous enough for a loaded
// machine (a test that passes never waits it out).
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Waits up to ms for pred() to hold; its last value.
template <class Pred>
bool eventually(Pred pred, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
