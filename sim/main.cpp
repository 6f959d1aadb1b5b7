// ktic-sim: the virtual reader as a program.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "cli.h"
#include "common/reader_map.h"
#include "lpt_server.h"
#include "cards/cpu_card.h"
#include "cards/sam.h"
#include "server.h"

namespace {

using namespace ktic::sim;

// Set from sim.wake_fd() before the handlers are installed, so a handled signal never writes to
// -1.
int wake_fd = -1;

// Does only an async-signal-safe one-byte write: SIGUSR1 sends the toggle byte, SIGINT and SIGTERM
// the stop byte. errno is restored so the interrupted code never sees the write's error.
extern "C" void on_signal(int sig) {
  const char c = sig == SIGUSR1 ? VirtualReader::kWakeToggle : VirtualReader::kWakeStop;
  const int saved = errno;
  (void)!::write(wake_fd, &c, 1);
  errno = saved;
}

constexpr int kUsageExit = 2;

// A number of milliseconds from lo to 60000.
bool milliseconds(const std::string &v, long lo, int &out) {
  char *end = nullptr;
  errno = 0;
  const long ms = std::strtol(v.c_str(), &end, 10);
  // Rejects empty text, trailing characters, overflow and values outside lo..60000: "250" gives
  // 250, "250ms" fails on *end, and "0" fails when lo is 1.
  if (v.empty() || *end || errno || ms < lo || ms > 60000) return false;
  out = static_cast<int>(ms);
  return true;
}

int usage_error(const std::string &why) {
  std::cerr << "ktic-sim: " << printable(why) << "\n(see: ktic-sim --help)\n";
  return kUsageExit;
}

int start_error(const std::string &why) {
  std::cerr << "ktic-sim: " << printable(why) << "\n";
  return 1;
}

}  // namespace

// Exits 2 on a usage error, 1 when the reader, its cards or the parallel server cannot start, and
// 0 after run() returns.
int main(int argc, char **argv) {
  Options opts;
  std::string lpt;
  std::string script, sam;
  for (int i = 1; i < argc; ++i) {
    // "--opt VALUE" or "--opt=VALUE".
    std::string a = argv[i], v;
    bool has_value = false;
    // Only a "--" option is split at its first '=': "--gap=250" becomes "--gap" and "250", while
    // "-v=x" is looked up whole and refused.
    if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      v = a.substr(eq + 1);
      a.resize(eq);
      has_value = true;
    }
    const CliOption *opt = find_cli_option(a);
    if (!opt) return usage_error((a.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + a);
    // "--gap 250" and "--gap=250" end up the same; a flag written with "=" is refused.
    if (opt->value && !has_value) {
      if (i + 1 >= argc) return usage_error(a + " needs a value: " + a + " " + opt->value);
      v = argv[++i];
    } else if (!opt->value && has_value) {
      return usage_error(a + " takes no value");
    }
    // These print and exit at once, so later arguments are never checked.
    if (a == "-h" || a == "--help") {
      std::cout << help_text();
      return 0;
    } else if (a == "--version") {
      std::cout << "ktic-sim " << KTIC_VERSION << "\n";
      return 0;
    } else if (a == "--man-page") {
      std::cout << man_page(KTIC_VERSION);
      return 0;
    } else if (a == "-v") {
      opts.log = [](const std::string &line) { std::cerr << "ktic-sim: " << line << std::endl; };
    } else if (a == "--card") {
      const CardKind *k = find_card_kind(v);
      if (!k) return usage_error("unknown card " + v + "; the names are: " + ktic::cards::card_name_list());
      // The table's own name is stored, whatever spelling was given.
      opts.card = k->name;
    } else if (a == "--state") {
      opts.state_file = v;
    } else if (a == "--link") {
      opts.link = v;
    } else if (a == "--speed") {
      char *end = nullptr;
      errno = 0;
      opts.speed = std::strtol(v.c_str(), &end, 10);
      // Only speeds with a reader code pass: 9600 does, while 9601 or "9600bps" do not.
      if (v.empty() || *end || errno || !ktic::reader_map::speed_code(opts.speed))
        return usage_error("--speed takes one of " + speed_list() + " (bits per second), not " + v);
    } else if (a == "--aux") {
      std::string why;
      opts.aux = parse_aux(v, &why);
      if (!opts.aux) return usage_error("--aux: " + why);
    } else if (a == "--faults") {
      std::string why;
      // The plan is only checked here; its text is what goes into opts.
      if (!FaultPlan::parse(v, &why)) return usage_error("--faults: " + why);
      opts.faults = v;
    } else if (a == "--script") {
      script = v;
    } else if (a == "--profile") {
      opts.profile = v;
    } else if (a == "--sam-profile") {
      opts.sam_profile = v;
    } else if (a == "--sam") {
      sam = v;
    } else if (a == "--lpt") {
      lpt = v;
    } else if (a == "--version-string") {
      opts.version = v;
    } else if (a == "--serial") {
      opts.serial = v;
    } else if (a == "--gap") {
      if (!milliseconds(v, 1, opts.gap_ms)) return usage_error("--gap takes 1 to 60000 ms, not " + v);
    } else if (a == "--pace") {
      opts.pace = true;
    } else if (a == "--feeder") {
      if (!milliseconds(v, 0, opts.feeder_ms)) return usage_error("--feeder takes 0 to 60000 ms, not " + v);
    } else if (a == "--keep-ejected") {
      opts.keep_ejected = v;
    } else {
      return usage_error("option " + a + " is not handled");  // a row of the table without a branch here
    }
  }

  // Conflicts are checked after the loop because options may come in any order.
  if (!script.empty() && !opts.profile.empty()) return usage_error("--script and --profile: the cpu card has one or the other");
  if (!sam.empty() && !opts.sam_profile.empty()) return usage_error("--sam and --sam-profile: the socket holds one SAM");
  VirtualReader sim(opts);
  std::string why;
  if (!sim.open(&why)) return start_error(why);
  // The scripts of the microprocessor cards.
  const bool scripted = sim.with_reader([&](Reader &r) {
    if (!script.empty()) {
      // The script is only for a CpuCard in the slot; any other card, or an empty slot, fails.
      auto *cpu = dynamic_cast<CpuCard *>(r.card());
      if (!cpu) {
        why = "--script needs the cpu card in the slot (--card cpu)";
        return false;
      }
      if (!cpu->configure(script, &why)) return false;
    }
    if (!sam.empty()) {
      std::unique_ptr<SamSocket> s = make_sam(sam, &why);
      if (!s) return false;
      r.insert_sam(std::move(s));
    }
    return true;
  });
  if (!scripted) return start_error(why);
  std::unique_ptr<LptServer> parallel;
  if (!lpt.empty()) {
    parallel = std::make_unique<LptServer>(sim, lpt);
    if (!parallel->start(&why)) return start_error(why);
  }
  wake_fd = sim.wake_fd();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART makes a system call that a signal interrupts resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);
  // Ignoring SIGPIPE turns a write to a vanished peer into an error return instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // The slave path is flushed before run() so a program reading stdout learns the device to open.
  std::printf("%s\n", sim.slave_path().c_str());
  std::fflush(stdout);
  sim.run();
  return 0;
}
