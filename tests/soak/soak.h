// The fault soak: seeded random library calls against the virtual reader
// while it spoils answers at random. Every call must end within its bound
// with 0 or a code of the table, must not write outside the caller's buffer,
// and no call may report success for data that is not what the reader
// holds; at the end the reader's memory and the AT24C64 card in its slot
// must equal exactly what the writes
// wrote (a write that failed may have taken effect piece by piece: each of
// its pieces is then either all old or all new, never anything else).
#pragma once

#include <cstdint>
#include <string>

namespace soak {

struct Options {
  unsigned long calls = 2000;
  uint32_t seed = 1;
  double fault_rate = 0.05;  // chance that a given answer is spoiled
  bool verbose = false;
};

struct Result {
  unsigned long calls = 0, ok = 0, failed = 0;
  unsigned long faults = 0;       // answers the reader spoiled
  double seconds = 0;
  std::string problem;            // empty when every check held
};

Result run(const Options &o);

}  // namespace soak
