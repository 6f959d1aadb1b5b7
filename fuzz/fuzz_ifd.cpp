// The PC/SC driver's entry points as pcscd calls them, in any order, with
// any arguments an application can pass through pcscd, against a reader
// that answers anything. Each call must return one of the driver's codes,
// write no further than the lengths it was given, and leave no port held.
//   input: op count k, k ops (an op byte, then its argument bytes), then
//   the reader's bytes
extern "C" {
#include <PCSC/ifdhandler.h>
#include <PCSC/reader.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/memory_transport.h"
#include "link/ports.h"

using namespace ktic;

namespace {

constexpr DWORD kLun = 0x00010000;

// The tags and control codes worth trying, beside any value.
constexpr DWORD kTags[] = {TAG_IFD_ATR, TAG_IFD_SLOTS_NUMBER, TAG_IFD_SIMULTANEOUS_ACCESS, TAG_IFD_THREAD_SAFE,
                           TAG_IFD_SLOT_THREAD_SAFE, SCARD_ATTR_VENDOR_NAME, SCARD_ATTR_VENDOR_IFD_TYPE,
                           SCARD_ATTR_VENDOR_IFD_VERSION, SCARD_ATTR_VENDOR_IFD_SERIAL_NO, SCARD_ATTR_ATR_STRING,
                           SCARD_ATTR_ICC_PRESENCE, SCARD_ATTR_ICC_INTERFACE_STATUS, 0x7777};
constexpr DWORD kControls[] = {CM_IOCTL_GET_FEATURE_REQUEST, SCARD_CTL_CODE(3500), SCARD_CTL_CODE(3501),
                               SCARD_CTL_CODE(1)};

// The ops' bytes, read in order; past the end every byte is 0.
struct Ops {
  const uint8_t *p;
  size_t n;
  uint8_t next() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

void check(RESPONSECODE rc) {
  if (rc != IFD_SUCCESS && (rc < IFD_ERROR_TAG || rc > IFD_ERROR_INSUFFICIENT_BUFFER)) std::abort();
  if (operation_held()) std::abort();
}

// A buffer of the length the caller says, with guard bytes behind it.
struct Out {
  explicit Out(size_t room) : bytes(room + 16, 0xA5), room(room) {}
  void verify() const {
    for (size_t i = room; i < bytes.size(); ++i)
      if (bytes[i] != 0xA5) std::abort();
  }
  std::vector<uint8_t> bytes;
  size_t room;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t k = data[0] % 16;
  // Each op takes at most 3 + 255 bytes; the ops' area ends at the first
  // 0xFF 0xFF pair or after k ops' worth of bytes.
  size_t ops_end = 1;
  while (ops_end + 1 < size && !(data[ops_end] == 0xFF && data[ops_end + 1] == 0xFF)) ++ops_end;
  Ops ops{data + 1, ops_end - 1};
  const size_t script = ops_end + 2 <= size ? ops_end + 2 : size;
  MemoryTransport t(data + script, size - script);
  override_transport(&t);
  char name[] = "fuzz:9600";
  check(IFDHCreateChannelByName(kLun, name));
  for (size_t i = 0; i < k; ++i) {
    const uint8_t op = ops.next();
    const DWORD lun = kLun | (op >> 7);
    switch (op & 0x7F) {
      case 0:
        check(IFDHICCPresence(lun));
        break;
      case 1:
      case 2: {
        Out atr(MAX_ATR_SIZE);
        DWORD len = 0;
        check(IFDHPowerICC(lun, op & 1 ? IFD_POWER_UP : IFD_RESET, atr.bytes.data(), &len));
        if (len > MAX_ATR_SIZE) std::abort();
        atr.verify();
        break;
      }
      case 3: {
        DWORD len = 0;
        check(IFDHPowerICC(lun, IFD_POWER_DOWN, nullptr, &len));
        break;
      }
      case 4: {
        std::vector<uint8_t> apdu(ops.next());
        for (uint8_t &b : apdu) b = ops.next();
        Out rx(ops.next() * 2);
        DWORD rx_len = DWORD(rx.room);
        SCARD_IO_HEADER pci{SCARD_PROTOCOL_T1, 0};
        check(IFDHTransmitToICC(lun, pci, apdu.data(), DWORD(apdu.size()), rx.bytes.data(), &rx_len, nullptr));
        if (rx_len > rx.room) std::abort();
        rx.verify();
        break;
      }
      case 5: {
        const uint8_t pick = ops.next();
        const DWORD tag = kTags[pick % (sizeof kTags / sizeof kTags[0])];
        Out v(ops.next());
        DWORD len = DWORD(v.room);
        check(IFDHGetCapabilities(lun, tag, &len, v.bytes.data()));
        if (len > v.room) std::abort();
        v.verify();
        break;
      }
      case 6: {
        const DWORD code = kControls[ops.next() % (sizeof kControls / sizeof kControls[0])];
        std::vector<uint8_t> in(ops.next() % 4);
        // Short beeps: the library sleeps through the beep's length.
        for (uint8_t &b : in) b = ops.next() % 8;
        Out out(ops.next() % 32);
        DWORD got = 0;
        check(IFDHControl(lun, code, in.data(), DWORD(in.size()), out.bytes.data(), DWORD(out.room), &got));
        if (got > out.room) std::abort();
        out.verify();
        break;
      }
      case 7:
        check(IFDHSetProtocolParameters(lun, ops.next() & 1 ? SCARD_PROTOCOL_T1 : SCARD_PROTOCOL_T0, 0, 0, 0, 0));
        break;
      default:
        break;
    }
  }
  check(IFDHCloseChannel(kLun));
  override_transport(nullptr);
  return 0;
}
