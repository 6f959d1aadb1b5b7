// The parallel-port transport: not part of this build yet. Opening it is
// refused, and its handles fail every exchange at once.
#include "common/errors.h"
#include "link/lpt.h"

namespace ktic {

namespace {

class NoLpt final : public Transport {
 public:
  int send_byte(uint8_t) override { return 0; }
  int read_byte(uint8_t &, int) override { return kErrTimeout; }
  Waits waits() const override { return kWinParallelWaits; }
};

}  // namespace

int lpt_open(int, long) { return kErrPort; }

Transport &lpt_transport(int) {
  static NoLpt none;
  return none;
}

}  // namespace ktic
