// Claiming the parallel port: which backend serves a base address, and the
// process's one claimed port.
#include "platform/portio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/errors.h"

namespace ktic {

namespace {

struct Claimed {
  unsigned base = 0;
  std::shared_ptr<PortIo> io;
};

// Guards what follows (handles may be opened from several threads).
std::mutex g_lock;
Claimed g_port;
PortIoFactory g_factory;
// Ports let go of while an open handle still used them: they live on with
// their handles (each handle's transport holds its port).
std::vector<std::weak_ptr<PortIo>> g_let_go;

// Whether an open handle still uses a port this process claimed.
bool in_use() {
  g_let_go.erase(std::remove_if(g_let_go.begin(), g_let_go.end(), [](const auto &w) { return w.expired(); }),
                 g_let_go.end());
  return !g_let_go.empty() || (g_port.io && g_port.io.use_count() > 1);
}

void let_go() {
  if (g_port.io && g_port.io.use_count() > 1) g_let_go.push_back(g_port.io);
  g_port = Claimed{};
}

// The backend named for base: KTIC_LPT_<hex base>, then KTIC_LPT, then the
// usual numbering of the first two ports.
std::string backend_for(unsigned base) {
  char var[32];
  std::snprintf(var, sizeof var, "KTIC_LPT_%X", base);
  if (const char *v = std::getenv(var)) return v;
  if (const char *v = std::getenv("KTIC_LPT")) return v;
  if (base == 0x378) return "ppdev:/dev/parport0";
  if (base == 0x278) return "ppdev:/dev/parport1";
  return "";
}

}  // namespace

std::unique_ptr<PortIo> open_port_io(const std::string &spec, int *code) {
  const size_t colon = spec.find(':');
  const std::string kind = spec.substr(0, colon);
  const std::string where = colon == std::string::npos ? "" : spec.substr(colon + 1);
  if (!where.empty()) {
    if (kind == "ppdev") return open_ppdev_port(where, code);
    if (kind == "sim") return open_sim_port(where, code);
  }
  *code = kErrPort;
  return nullptr;
}

std::shared_ptr<PortIo> claim_port_io(unsigned base, int *code) {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_port.io && g_port.base == base) return g_port.io;
  let_go();  // one parallel port per process: let the old one go first
  std::unique_ptr<PortIo> io;
  *code = kErrPort;
  if (g_factory)
    io = g_factory(base);
  else
    io = open_port_io(backend_for(base), code);
  if (!io) {
    if (*code == kOk) *code = kErrPort;
    return nullptr;
  }
  g_port.base = base;
  g_port.io = std::move(io);
  return g_port.io;
}

bool set_port_io_factory(PortIoFactory factory) {
  std::lock_guard<std::mutex> g(g_lock);
  if (in_use()) return false;
  g_port = Claimed{};
  g_factory = std::move(factory);
  return true;
}

}  // namespace ktic
