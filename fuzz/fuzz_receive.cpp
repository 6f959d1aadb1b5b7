// The receive path and the reader operations fed with whatever bytes a
// reader might send. Each operation must end with 0 or a code of the table,
// and never write outside the caller's buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/errors.h"
#include "tests/support/guarded.h"
#include "fuzz/memory_transport.h"
#include "ktic.h"

using namespace ktic;
using testing_support::Guarded;

namespace {

void check_code(int rc) {
  if (rc > 0 || rc < -255) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemoryTransport t(data, size);
  override_transport(&t);
  const int dev = 3;
  {
    Guarded buf(KT_RECV_BUF);
    check_code(receive_com(dev, buf.data()));
    if (!buf.intact()) std::abort();
  }
  {
    Guarded buf(384);
    check_code(srd_eeprom(dev, 0, 384, buf.data()));
    if (!buf.intact()) std::abort();
  }
  {
    Guarded buf(18);
    check_code(srd_ver(dev, 18, buf.data()));
    if (!buf.intact()) std::abort();
  }
  {
    Guarded buf(16);
    check_code(srd_snr(dev, 16, buf.data()));
    if (!buf.intact()) std::abort();
  }
  {
    kt_int state;
    check_code(get_status(dev, &state));
    kt_long v;
    check_code(val_read(dev, &v));
    Guarded pw(3);
    check_code(srd_dvsc(dev, 3, pw.data()));
    if (!pw.intact()) std::abort();
    Guarded frame(KT_RECV_BUF);
    check_code(receive_com0(dev, frame.data()));
    if (!frame.intact()) std::abort();
  }
  override_transport(nullptr);
  return 0;
}
