// Card operations fed with whatever a reader might answer: each family's
// read, the T=1 follow-up of cpu_protocol against a fuzzed card, and card
// detection. Each must end with 0 or a code and stay inside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/memory_transport.h"
#include "ktic.h"
#include "tests/support/guarded.h"

using namespace ktic;
using testing_support::Guarded;

namespace {

void check_code(int rc) {
  if (rc > 0 || rc < -255) std::abort();
}

template <class Fn>
void with_buffer(size_t n, Fn &&fn) {
  Guarded buf(n);
  check_code(fn(buf.data()));
  if (!buf.intact()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemoryTransport t(data, size);
  override_transport(&t);
  const int dev = 3;
  with_buffer(256, [&](unsigned char *b) { return srd_4442(dev, 0, 256, b); });
  with_buffer(1024, [&](unsigned char *b) { return srd_4428(dev, 0, 1024, b); });
  with_buffer(2 * 200, [&](unsigned char *b) { return rdwpb_4428(dev, 0, 200, b); });
  with_buffer(52, [&](unsigned char *b) { return srd_4404(dev, 0, 52, b); });
  with_buffer(64, [&](unsigned char *b) { return srd_102(dev, 1, 0, 64, b); });
  with_buffer(512, [&](unsigned char *b) { return srd_1604(dev, 1, 0, 512, b); });
  with_buffer(8192, [&](unsigned char *b) { return srd_24c64(dev, 0, 8192, b); });
  with_buffer(512, [&](unsigned char *b) { return srd_93c66(dev, 0, 512, b); });
  with_buffer(264, [&](unsigned char *b) { return srd_45d041(dev, 0, 0, 264, b); });
  with_buffer(KT_ATR_MAX, [&](unsigned char *b) { return cpu_reset(dev, b); });
  const unsigned char select[] = {0x00, 0x00, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08, 0x89};
  with_buffer(KT_T1_REPLY_MAX, [&](unsigned char *b) { return cpu_protocol(dev, sizeof select, select, b); });
  kt_int count = 0;
  check_code(rsct_4442(dev, &count));
  if (count < 0 || count > 8) std::abort();
  const int card = chk_card(dev);
  if (card < -255 || card > 255) std::abort();
  override_transport(nullptr);
  return 0;
}
