// The C side of the Python package's benchmark: opens the reader object on
// DEVICE, makes COUNT status calls and prints the nanoseconds one took on
// average. bench/python_status_bench.py runs it in turns with the same calls
// through the package.
//   reader_status_loop DEVICE COUNT
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ktic.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reader_status_loop DEVICE COUNT\n");
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  if (count < 1) {
    std::fprintf(stderr, "reader_status_loop: COUNT must be at least 1\n");
    return 2;
  }
  ktic_reader *reader = nullptr;
  int rc = ktic_open(argv[1], nullptr, &reader);
  if (rc != KT_OK) {
    std::fprintf(stderr, "reader_status_loop: open: %s (%d)\n", ktic_strerror(rc), rc);
    return 1;
  }
  int present = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count && rc == KT_OK; ++i) rc = ktic_status(reader, &present);
  const auto took = std::chrono::steady_clock::now() - start;
  ktic_close(reader);
  if (rc != KT_OK) {
    std::fprintf(stderr, "reader_status_loop: status: %s (%d)\n", ktic_strerror(rc), rc);
    return 1;
  }
  std::printf("%.0f\n", std::chrono::duration<double, std::nano>(took).count() / double(count));
  return 0;
}
