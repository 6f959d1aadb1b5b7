// Reader identification and the reader's line-speed byte (all builds).
#include "link/ident.h"

#include "common/errors.h"
#include "common/flavour.h"
#include "common/reader_map.h"
#include "link/exchange.h"

namespace ktic {

int baud_code(long bps) {
  const int code = reader_map::speed_code(bps);
  // Unix builds write 1200..19200 and 38400; Windows also 28800, 57600, 115200.
  const bool unix_ok = code >= 1 && code <= 7 && code != 6;
  const bool ok = kUnix ? unix_ok : code != 0;
  return ok ? code : reader_map::speed_code(9600);
}

}  // namespace ktic

using namespace ktic;

extern "C" {

kt_int srd_ver(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (len != 10 && len != 18) return call(kErrLength);
  Response r;
  if (int rc = exchange(icdev, Request::read(Cmd::Version, CardType::Reader, 0, len), r); rc != 0)
    return call(rc);
  // A reader that sends fewer bytes leaves the rest of the buffer as it was.
  size_t got = r.copy_data(buf, static_cast<size_t>(len));
  note_version(buf, got);
  return call(kOk);
} catch (...) { return ktic::failed_call(); }

kt_int set_baud(int icdev, kt_long baud) try {
  ktic::CallHold call;
  Response r;
  int rc = exchange(icdev, Request::read(Cmd::ReadMemory, CardType::Reader, reader_map::kConfig, 1), r);
  uint8_t old = 0;
  if (rc == 0) rc = take(r, &old, 1);
  if (rc != 0) return call(rc);

  uint8_t next = static_cast<uint8_t>(baud_code(baud) | (old & reader_map::kModeMask));
  if constexpr (kFlavour == Flavour::Windows) {
    // On Windows 0 and 1 choose the parallel transfer mode and keep the speed.
    if (baud == 0) next = old & 0x0F;
    if (baud == 1) next = old | reader_map::kModeMask;
  }
  Request set(Cmd::SetBaud, CardType::Reader);
  if (int rc2 = exchange(icdev, set.add(next)); rc2 != 0) return call(rc2);
  sleep_ms(2000);  // the reader switches over; the port stays at the old speed
  return call(kOk);
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
