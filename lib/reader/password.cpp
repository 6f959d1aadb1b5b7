// The device password and the counter kept in the reader's own memory. Every
// write but the plain swr_value is read back and compared.
#include <cstring>

#include "common/bytes.h"
#include "common/errors.h"
#include "common/flavour.h"
#include "common/reader_map.h"
#include "link/blocks.h"
#include "link/exchange.h"

namespace ktic {

namespace {

using namespace reader_map;

int read_memory(int icdev, unsigned addr, uint8_t *out, unsigned count) {
  return read_blocks(icdev, {Cmd::ReadMemory, CardType::Reader}, addr, count, out);
}

int write_memory(int icdev, unsigned addr, const uint8_t *data, unsigned count) {
  return write_blocks(icdev, {Cmd::WriteMemory, CardType::Reader}, addr, count, data);
}

int read_counter(int icdev, int32_t &value) {
  uint8_t b[kCounterSize];
  int rc = read_memory(icdev, kCounter, b, kCounterSize);
  if (rc == 0) value = static_cast<int32_t>(get_le32(b));
  return rc;
}

int write_counter(int icdev, int32_t value) {
  uint8_t b[kCounterSize];
  put_le32(b, static_cast<uint32_t>(value));
  return write_memory(icdev, kCounter, b, kCounterSize);
}

// Writes value, reads it back; a different value read back is -129.
int set_counter_checked(int icdev, int32_t value) {
  if (int rc = write_counter(icdev, value); rc != 0) return rc;
  int32_t now = 0;
  if (int rc = read_counter(icdev, now); rc != 0) return rc;
  return now == value ? kOk : kErrSend;
}

}  // namespace

}  // namespace ktic

using namespace ktic;
using namespace ktic::reader_map;

extern "C" {

kt_int srd_dvsc(int icdev, kt_int len, unsigned char *buf) try {
  ktic::CallHold call;
  if (len != int(kPasswordSize)) return call(kErrLength);
  return call(read_memory(icdev, kPassword, buf, kPasswordSize));
} catch (...) { return ktic::failed_call(); }

kt_int swr_dvsc(int icdev, kt_int len, const unsigned char *buf) try {
  ktic::CallHold call;
  if (len != int(kPasswordSize)) return call(kErrLength);
  if (int rc = write_memory(icdev, kPassword, buf, kPasswordSize); rc != 0) return call(rc);
  uint8_t back[kPasswordSize];
  if (int rc = read_memory(icdev, kPassword, back, kPasswordSize); rc != 0) return call(rc);
  return call(std::memcmp(back, buf, kPasswordSize) == 0 ? kOk : kErrSend);
} catch (...) { return ktic::failed_call(); }

kt_int cmp_dvsc(int icdev, kt_int len, const unsigned char *buf) try {
  ktic::CallHold call;
  if (len != int(kPasswordSize)) return call(kErrLength);
  Request req(Cmd::ComparePassword, CardType::Reader, kPassword);
  return call(exchange(icdev, req.add(buf, kPasswordSize)));
} catch (...) { return ktic::failed_call(); }

kt_int setsc_md(int icdev, kt_int mode) try {
  ktic::CallHold call;
  const uint8_t m = mode ? kPasswordOff : kPasswordOn;
  if (int rc = write_memory(icdev, kPasswordSwitch, &m, 1); rc != 0) return call(rc);
  uint8_t back;
  if (int rc = read_memory(icdev, kPasswordSwitch, &back, 1); rc != 0) return call(rc);
  return call(back == m ? kOk : kErrSend);
} catch (...) { return ktic::failed_call(); }

kt_int val_read(int icdev, kt_long *value) try {
  ktic::CallHold call;
  int32_t v = 0;
  int rc = read_counter(icdev, v);
  if (rc == 0 && value) *value = v;
  return call(rc);
} catch (...) { return ktic::failed_call(); }

kt_int swr_value(int icdev, kt_long value) try {
  ktic::CallHold call; return call(write_counter(icdev, value));
} catch (...) { return ktic::failed_call(); }

kt_int val_set(int icdev, kt_long value) try {
  ktic::CallHold call; return call(set_counter_checked(icdev, value));
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
