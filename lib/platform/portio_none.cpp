// Windows: a user program has no way to the port registers of its own (the
// port instructions need a driver this build does not bring), so every
// backend fails cleanly and the port cannot be claimed.
#include "common/errors.h"
#include "platform/portio.h"

namespace ktic {

std::unique_ptr<PortIo> open_ppdev_port(const std::string &, int *code) {
  *code = kErrPort;
  return nullptr;
}

std::unique_ptr<PortIo> open_sim_port(const std::string &, int *code) {
  *code = kErrPort;
  return nullptr;
}

}  // namespace ktic
