// ktic_soak: the long fault soak (the test suite runs a short one).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "soak/soak.h"

namespace {

struct Option {
  const char *name, *value, *help;
};

const Option kOptions[] = {
    {"--calls", "N", "random operations to run (default 100000, about 40 minutes on two cores)"},
    {"--seed", "S", "seed of the operations, the cards' order and the faults (default 1)"},
    {"--rate", "P", "chance, 0 to 1, that an answer is spoiled (default 0.05)"},
    {"--card-calls", "N", "operations between changes of the card in the slot (default 300)"},
    {"--verbose", "0|1", "1: name each card as it enters the slot, on standard error"},
    {"-h, --help", nullptr, "print this help and exit"},
};

void help() {
  std::printf(
      "usage: ktic_soak [OPTION]...\n"
      "Random library calls against the virtual reader while it spoils answers at random;\n"
      "every card model passes through the slot. Ends with a summary and exit status 0, or\n"
      "with PROBLEM: and exit status 1 at the first check that fails.\n\n");
  for (const Option &o : kOptions) {
    std::string left = o.name;
    if (o.value) left += std::string(" ") + o.value;
    std::printf("  %-17s %s\n", left.c_str(), o.help);
  }
}

int usage(const std::string &why) {
  std::fprintf(stderr, "ktic_soak: %s\n(see: ktic_soak --help)\n", why.c_str());
  return 2;
}

// A whole number from lo to hi, decimal.
bool whole(const char *s, unsigned long lo, unsigned long hi, unsigned long &out) {
  if (!*s || *s == '-' || *s == '+') return false;
  errno = 0;
  char *end = nullptr;
  out = std::strtoul(s, &end, 10);
  return !errno && !*end && out >= lo && out <= hi;
}

}  // namespace

int main(int argc, char **argv) {
  soak::Options o;
  o.calls = 100000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      help();
      return 0;
    }
    const Option *opt = nullptr;
    for (const Option &k : kOptions)
      if (a == k.name) opt = &k;
    if (!opt) return usage((a.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + a);
    if (i + 1 >= argc) return usage(a + " needs a value: " + a + " " + opt->value);
    const char *v = argv[++i];
    unsigned long n = 0;
    if (a == "--calls" || a == "--card-calls") {
      if (!whole(v, 1, 1000000000ul, n)) return usage(a + " takes a whole number from 1, not " + v);
      (a == "--calls" ? o.calls : o.card_calls) = n;
    } else if (a == "--seed") {
      if (!whole(v, 0, 0xFFFFFFFFul, n)) return usage("--seed takes a whole number from 0 to 4294967295, not " + std::string(v));
      o.seed = uint32_t(n);
    } else if (a == "--rate") {
      errno = 0;
      char *end = nullptr;
      const double p = std::strtod(v, &end);
      if (!*v || errno || *end || !(p >= 0 && p <= 1)) return usage("--rate takes a chance from 0 to 1, not " + std::string(v));
      o.fault_rate = p;
    } else if (a == "--verbose") {
      if (std::strcmp(v, "0") && std::strcmp(v, "1")) return usage("--verbose takes 0 or 1, not " + std::string(v));
      o.verbose = v[0] == '1';
    }
  }
  o.progress = isatty(STDERR_FILENO);
  const soak::Result r = soak::run(o);
  const unsigned long library_calls = r.ok + r.failed;
  std::printf("%lu operations in %lu library calls: %lu ok, %lu failed\n", r.calls, library_calls, r.ok, r.failed);
  std::printf("  besides one call per operation: %lu counter read-backs, %lu calls to open the cards after %lu card changes\n",
              r.readbacks, r.openings, r.card_changes);
  std::printf("  %lu answers spoiled, %lu card models, %.1f s, %.0f calls/s\n", r.faults, r.models, r.seconds,
              r.seconds > 0 ? library_calls / r.seconds : 0.0);
  if (!r.problem.empty()) std::printf("PROBLEM: %s\n", r.problem.c_str());
  return r.problem.empty() ? 0 : 1;
}
