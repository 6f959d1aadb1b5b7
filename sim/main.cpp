// ktic-sim: the virtual reader as a program.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "lpt_server.h"
#include "cards/cpu_card.h"
#include "cards/sam.h"
#include "server.h"

namespace {

using namespace ktic::sim;

const char kUsage[] =
    "usage: ktic-sim [--card TYPE] [--state FILE] [--link PATH] [--speed BPS]\n"
    "                [--aux W,A] [--faults SPEC] [--version-string TEXT] [--gap MS]\n"
    "                [--lpt SOCKET] [--script FILE] [--sam SCRIPT] [-v]\n"
    "\n"
    "A virtual card reader behind a pseudo-terminal. Prints the terminal's path\n"
    "on standard output, then serves until SIGINT or SIGTERM. SIGUSR1 takes the\n"
    "card out of the slot, or puts it back.\n"
    "\n"
    "  --card TYPE     card in the slot at start (see the list below); without it\n"
    "                  the slot holds what the state file says\n"
    "  --state FILE    keep the reader's memory and the cards in FILE, saved after\n"
    "                  every change; a restart with the same FILE keeps everything\n"
    "  --link PATH     also make PATH a symbolic link to the terminal\n"
    "  --speed BPS     the reader's line speed (kept in its configuration byte);\n"
    "                  it answers only a host that set this speed on the line\n"
    "  --aux W,A       strip terminal auxiliary wrapping: W before and A after each\n"
    "                  byte. Escapes: \\033 (octal), \\xHH, \\e, \\\\, \\, (comma)\n"
    "  --faults SPEC   spoil answers on demand, rules separated by ';':\n"
    "                    KIND[=VALUE][,OPTION...]\n"
    "                  kinds: silence | lead[=B] | bcc | cut=K | slow[=MS] |\n"
    "                         status=S | noise[=N]\n"
    "                  options: times=N | once | always | p=P | seed=S | cmd=HH |\n"
    "                           skip=K | at=I (slow: which byte is late)\n"
    "                  e.g. 'status=0x85,cmd=b9,times=2;bcc,p=0.1,seed=7'\n"
    "  --version-string TEXT  what the version command answers\n"
    "  --gap MS        drop a request whose bytes stop for MS ms (default 500)\n"
    "  --lpt SOCKET    also be the reader on a parallel port: serve its registers\n"
    "                  on a local socket (the Windows build's KTIC_LPT=sim:SOCKET)\n"
    "  --script FILE   the cpu card in the slot answers from this script (see\n"
    "                  sim/cards/cpu_card.h); without it, from a built-in one\n"
    "  --sam SCRIPT    put a SAM in the SAM socket, answering from SCRIPT, or\n"
    "                  from a built-in script when SCRIPT is 'default'\n"
    "  -v              trace frames on standard error\n";

int wake_fd = -1;

extern "C" void on_signal(int sig) {
  const char c = sig == SIGUSR1 ? VirtualReader::kWakeToggle : VirtualReader::kWakeStop;
  const int saved = errno;
  (void)!::write(wake_fd, &c, 1);
  errno = saved;
}

int usage_error(const std::string &why) {
  std::cerr << "ktic-sim: " << why << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  Options opts;
  std::string lpt;
  std::string script, sam;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string &out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      std::cout << kUsage << "\ncard types:\n";
      for (const CardKind &k : card_kinds()) std::cout << "  " << k.name << "  " << k.about << "\n";
      return 0;
    } else if (a == "-v") {
      opts.log = [](const std::string &line) { std::cerr << "ktic-sim: " << line << std::endl; };
    } else if (!value(v)) {
      return usage_error(a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument " + a);
    } else if (a == "--card") {
      opts.card = v;
    } else if (a == "--state") {
      opts.state_file = v;
    } else if (a == "--link") {
      opts.link = v;
    } else if (a == "--speed") {
      char *end = nullptr;
      opts.speed = std::strtol(v.c_str(), &end, 10);
      if (*end || opts.speed <= 0) return usage_error("--speed takes bits per second");
    } else if (a == "--aux") {
      std::string why;
      opts.aux = parse_aux(v, &why);
      if (!opts.aux) return usage_error(why);
    } else if (a == "--faults") {
      std::string why;
      if (!FaultPlan::parse(v, &why)) return usage_error(why);
      opts.faults = v;
    } else if (a == "--script") {
      script = v;
    } else if (a == "--sam") {
      sam = v;
    } else if (a == "--lpt") {
      lpt = v;
    } else if (a == "--version-string") {
      opts.version = v;
    } else if (a == "--gap") {
      char *end = nullptr;
      long ms = std::strtol(v.c_str(), &end, 10);
      if (*end || ms < 1 || ms > 60000) return usage_error("--gap takes 1 to 60000 ms");
      opts.gap_ms = static_cast<int>(ms);
    } else {
      return usage_error("unknown option " + a);
    }
  }
  if (!opts.card.empty() && !find_card_kind(opts.card)) return usage_error("unknown card type " + opts.card);

  VirtualReader sim(opts);
  std::string why;
  if (!sim.open(&why)) {
    std::cerr << "ktic-sim: " << why << "\n";
    return 1;
  }
  // The scripts of the microprocessor cards.
  const bool scripted = sim.with_reader([&](Reader &r) {
    if (!script.empty()) {
      auto *cpu = dynamic_cast<CpuCard *>(r.card());
      if (!cpu) {
        why = "--script needs a cpu card in the slot";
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
  if (!scripted) {
    std::cerr << "ktic-sim: " << why << "\n";
    return 1;
  }
  std::unique_ptr<LptServer> parallel;
  if (!lpt.empty()) {
    parallel = std::make_unique<LptServer>(sim, lpt);
    if (!parallel->start(&why)) {
      std::cerr << "ktic-sim: " << why << "\n";
      return 1;
    }
  }
  wake_fd = sim.wake_fd();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::printf("%s\n", sim.slave_path().c_str());
  std::fflush(stdout);
  sim.run();
  return 0;
}
