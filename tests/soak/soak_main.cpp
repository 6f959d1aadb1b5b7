// ktic_soak: the long fault soak.
//   ktic_soak [--calls N] [--seed S] [--rate P] [--card-calls N] [--verbose 1]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "soak/soak.h"

int main(int argc, char **argv) {
  soak::Options o;
  o.calls = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--calls")) o.calls = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--seed")) o.seed = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
    else if (!std::strcmp(argv[i], "--rate")) o.fault_rate = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--card-calls")) o.card_calls = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--verbose")) o.verbose = std::atoi(argv[i + 1]) != 0;
    else {
      std::fprintf(stderr, "usage: ktic_soak [--calls N] [--seed S] [--rate P] [--card-calls N] [--verbose 1]\n");
      return 2;
    }
  }
  soak::Result r = soak::run(o);
  std::printf("%lu calls (%lu ok, %lu failed), %lu answers spoiled, %lu card models, %.1f s, %.0f calls/s\n", r.calls,
              r.ok, r.failed, r.faults, r.models, r.seconds, r.seconds > 0 ? r.calls / r.seconds : 0.0);
  if (!r.problem.empty()) std::printf("PROBLEM: %s\n", r.problem.c_str());
  return r.problem.empty() ? 0 : 1;
}
