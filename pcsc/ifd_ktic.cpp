// The IFD handler that pcscd loads: one reader on a serial line, seen by
// PC/SC as two slots, the card slot (slot 0 of the LUN) and the SAM socket
// (slot 1). The library's port is process-wide, so the driver serves one
// reader; both slots share its handle, and a mutex is held for every call
// that talks to the reader. A reader that stops answering is closed and
// opened again at each presence poll until it answers; meanwhile both slots
// are empty.
// pcsc-lite's header declares the entry points without C linkage.
extern "C" {
#include <PCSC/ifdhandler.h>
}

#include <cstring>
#include <mutex>
#include <string>

#include "atr.h"
#include "attributes.h"
#include "control.h"
#include "cpu/detect.h"
#include "device_name.h"
#include "ktic.h"
#include "link_open.h"
#include "log.h"
#include "memory_cards.h"
#include "storage_apdu.h"

namespace ktic::pcsc {

namespace {

constexpr DWORD kSlots = 2;
constexpr DWORD kCardSlot = 0;
constexpr DWORD kSamSlot = 1;
// Card-status bits of get_status.
constexpr kt_int kCardInSlot = 0x01;
constexpr kt_int kSamInSocket = 0x02;

struct Slot {
  enum class Kind { Off, Cpu, Memory } kind = Kind::Off;
  Bytes atr;
  StorageSlot storage;
};

struct Reader {
  std::mutex mu;
  bool open = false;
  DWORD number = 0;  // the LUN's reader part
  int dev = -1;      // -1 while the reader is lost
  DeviceName name;
  Slot slots[kSlots];
};

Reader g_reader;

DWORD reader_of(DWORD lun) { return lun >> 16; }
DWORD slot_of(DWORD lun) { return lun & 0xFFFF; }

// The slot of a LUN of the open reader, or nullptr.
Slot *find_slot(DWORD lun) {
  if (!g_reader.open || reader_of(lun) != g_reader.number || slot_of(lun) >= kSlots) return nullptr;
  return &g_reader.slots[slot_of(lun)];
}

void forget(Slot &s) {
  s.kind = Slot::Kind::Off;
  s.atr.clear();
  s.storage.card = nullptr;
  s.storage.dev = g_reader.dev;
}

// Why power-up found no card type, for pcscd's log.
void log_untold(const ReadDetection &d) {
  if (d.i2c_size_unknown)
    log(LogLevel::Error,
        "an I2C memory card whose size reads cannot tell (a blank AT24C01A, AT24C02, AT24C32 or AT24C64): "
        "name it with card= in DEVICENAME");
  else if (d.code)
    log(LogLevel::Error, "a memory card of type code %d, which this driver does not serve", d.code);
  else
    log(LogLevel::Error,
        "no CPU card and no memory card that reads can tell (the AT93C cards, SLE4418 and AT88SC101 need "
        "card= in DEVICENAME)");
}

// The slot's ATR after a reset of the card: the card's own for a CPU card,
// the synthetic storage-card ATR for a memory card. Nothing is written to a
// memory card: its type comes from SELECT CARD TYPE, the configuration, or
// reads and answers that tell the types apart.
RESPONSECODE power_card(Slot &s) {
  const int dev = g_reader.dev;
  kt_int state = 0;
  if (get_status(dev, &state) != 0) return IFD_COMMUNICATION_ERROR;
  if (!(state & kCardInSlot)) return IFD_ERROR_POWER_ACTION;
  // Chosen over detection: SELECT CARD TYPE, then the configuration.
  const int chosen = s.storage.selected ? s.storage.selected : g_reader.name.card_code;
  const MemoryCard *card = memory_card_by_code(chosen);
  if (!card) {
    uint8_t atr[KT_ATR_MAX] = {};
    size_t count = 0;
    if (cpu_reset_once(dev, atr, count) == 0) {
      // A reset answered without an ATR gives the application nothing to go by.
      if (atr_length(atr, count) == 0) return IFD_ERROR_POWER_ACTION;
      s.kind = Slot::Kind::Cpu;
      s.atr.assign(atr, atr + atr_length(atr, count));
      return IFD_SUCCESS;
    }
    ReadDetection found;
    if (const int rc = detect_by_reads(dev, found); rc != 0) {
      log(LogLevel::Error, "the reader stopped answering while the card was told: %s", ktic_strerror(rc));
      return IFD_COMMUNICATION_ERROR;
    }
    card = memory_card_by_code(found.code);
    if (!card) {
      log_untold(found);
      return IFD_ERROR_POWER_ACTION;
    }
    log(LogLevel::Info, "the card in the slot reads as %s", card->name);
  }
  if (turn_on(dev) != 0) return IFD_ERROR_POWER_ACTION;
  s.kind = Slot::Kind::Memory;
  s.storage.card = card;
  s.atr = storage_card_atr(card->standard, static_cast<uint16_t>(0xF000 | card->code));
  return IFD_SUCCESS;
}

RESPONSECODE power_sam(Slot &s) {
  unsigned char atr[KT_ATR_MAX] = {};
  kt_int count = 0;
  if (sam_reset(g_reader.dev, &count, atr) != 0 || count <= 0 || count > KT_ATR_MAX) return IFD_ERROR_POWER_ACTION;
  s.kind = Slot::Kind::Cpu;
  s.atr.assign(atr, atr + count);
  return IFD_SUCCESS;
}

// An APDU to the CPU card or the SAM: the library speaks T=1 (sequence
// numbers, chaining, recovery) and follows 61xx and 6Cxx.
RESPONSECODE transmit_t1(DWORD slot, const uint8_t *apdu, size_t n, Bytes &out) {
  if (n < 4 || n > KT_APDU_MAX) {
    out = {0x67, 0x00};
    return IFD_SUCCESS;
  }
  out.assign(KT_TRANSMIT_REPLY_MAX, 0);
  kt_int len = 0;
  const kt_int k = static_cast<kt_int>(n);
  const int rc = slot == kSamSlot ? sam_transmit(g_reader.dev, apdu, k, out.data(), KT_TRANSMIT_REPLY_MAX, &len)
                                  : cpu_transmit(g_reader.dev, apdu, k, out.data(), KT_TRANSMIT_REPLY_MAX, &len);
  if (rc == -0x86 || rc == -0x89) return IFD_ICC_NOT_PRESENT;
  if (rc != 0 || len < 2) return IFD_COMMUNICATION_ERROR;
  out.resize(static_cast<size_t>(len));
  return IFD_SUCCESS;
}

// The reader stopped answering: its handle is closed, the slots are empty.
void lose_reader(int rc) {
  if (g_reader.dev < 0) return;
  log(LogLevel::Error, "the reader at %s does not answer (%s): the slots are empty until it answers again",
      g_reader.name.path.c_str(), ktic_strerror(rc));
  close_reader(g_reader.dev);
  g_reader.dev = -1;
  for (Slot &s : g_reader.slots) forget(s);
}

// A lost reader's device opened again; true once the reader answers.
bool find_reader_again() {
  if (g_reader.dev >= 0) return true;
  const int dev = open_reader(g_reader.name.path, g_reader.name.speed);
  if (dev < 0) return false;
  kt_int state = 0;
  if (get_status0(dev, &state) != 0) {
    close_reader(dev);
    return false;
  }
  g_reader.dev = dev;
  for (Slot &s : g_reader.slots) forget(s);
  log(LogLevel::Info, "the reader at %s answers again", g_reader.name.path.c_str());
  return true;
}

}  // namespace

}  // namespace ktic::pcsc

using namespace ktic::pcsc;

extern "C" {

__attribute__((visibility("default"))) RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
  std::lock_guard<std::mutex> lock(g_reader.mu);
  if (g_reader.open) return reader_of(Lun) == g_reader.number ? IFD_SUCCESS : IFD_COMMUNICATION_ERROR;
  ktic::pcsc::DeviceName name;
  std::string why;
  if (!DeviceName) return IFD_COMMUNICATION_ERROR;
  if (!parse_device_name(DeviceName, name, &why)) {
    log(LogLevel::Critical, "DEVICENAME \"%s\" is refused: %s", DeviceName, why.c_str());
    return IFD_COMMUNICATION_ERROR;
  }
  const int dev = open_reader(name.path, name.speed);
  if (dev < 0) {
    log(LogLevel::Critical, "cannot open the reader at %s: %s", name.path.c_str(), ktic_strerror(dev));
    return IFD_COMMUNICATION_ERROR;
  }
  g_reader.open = true;
  g_reader.number = reader_of(Lun);
  g_reader.dev = dev;
  g_reader.name = name;
  for (Slot &s : g_reader.slots) {
    forget(s);
    s.storage.selected = 0;
  }
  return IFD_SUCCESS;
}

// Readers are named by DEVICENAME only.
__attribute__((visibility("default"))) RESPONSECODE IFDHCreateChannel(DWORD, DWORD) { return IFD_NOT_SUPPORTED; }

__attribute__((visibility("default"))) RESPONSECODE IFDHCloseChannel(DWORD Lun) {
  std::lock_guard<std::mutex> lock(g_reader.mu);
  if (!find_slot(Lun)) return IFD_SUCCESS;
  if (g_reader.dev >= 0) {
    turn_off(g_reader.dev);
    close_reader(g_reader.dev);
  }
  g_reader.open = false;
  g_reader.dev = -1;
  return IFD_SUCCESS;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length,
                                                                         PUCHAR Value) {
  std::lock_guard<std::mutex> lock(g_reader.mu);
  Slot *s = find_slot(Lun);
  if (!s || !Length || !Value) return IFD_COMMUNICATION_ERROR;
  auto one_byte = [&](UCHAR v) {
    if (*Length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
    *Length = 1;
    *Value = v;
    return IFD_SUCCESS;
  };
  switch (Tag) {
    case TAG_IFD_ATR:
      if (*Length < s->atr.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
      *Length = static_cast<DWORD>(s->atr.size());
      if (!s->atr.empty()) std::memcpy(Value, s->atr.data(), s->atr.size());
      return IFD_SUCCESS;
    case TAG_IFD_SLOTS_NUMBER:
      return one_byte(kSlots);
    case TAG_IFD_SIMULTANEOUS_ACCESS:  // readers one loaded driver serves
      return one_byte(1);
    case TAG_IFD_THREAD_SAFE:  // every call takes the reader's lock
      return one_byte(1);
    case TAG_IFD_SLOT_THREAD_SAFE:  // the slots share one line
      return one_byte(0);
    default:
      break;
  }
  if (g_reader.dev < 0) return IFD_COMMUNICATION_ERROR;
  Bytes out;
  switch (attribute({g_reader.dev, slot_of(Lun) == kSamSlot, s->kind != Slot::Kind::Off, s->atr}, Tag, out)) {
    case AttributeResult::UnknownTag:
      return IFD_ERROR_TAG;
    case AttributeResult::ReaderFailed:
      return IFD_COMMUNICATION_ERROR;
    case AttributeResult::Answer:
      break;
  }
  if (*Length < out.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
  *Length = static_cast<DWORD>(out.size());
  if (!out.empty()) std::memcpy(Value, out.data(), out.size());
  return IFD_SUCCESS;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) {
  return IFD_NOT_SUPPORTED;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR,
                                                                               UCHAR, UCHAR, UCHAR) {
  std::lock_guard<std::mutex> lock(g_reader.mu);
  Slot *s = find_slot(Lun);
  if (!s) return IFD_COMMUNICATION_ERROR;
  // A memory card has no protocol of its own: its APDUs stay in the driver.
  if (s->kind == Slot::Kind::Memory) return IFD_SUCCESS;
  return Protocol == SCARD_PROTOCOL_T1 ? IFD_SUCCESS : IFD_PROTOCOL_NOT_SUPPORTED;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr,
                                                                  PDWORD AtrLength) {
  std::lock_guard<std::mutex> lock(g_reader.mu);
  if (AtrLength) *AtrLength = 0;
  Slot *s = find_slot(Lun);
  if (!s) return IFD_COMMUNICATION_ERROR;
  if (g_reader.dev < 0) return Action == IFD_POWER_DOWN ? IFD_SUCCESS : IFD_ERROR_POWER_ACTION;
  const bool sam = slot_of(Lun) == kSamSlot;
  switch (Action) {
    case IFD_POWER_DOWN:
      forget(*s);
      if ((sam ? sam_power_down(g_reader.dev) : turn_off(g_reader.dev)) != 0) return IFD_ERROR_POWER_ACTION;
      return IFD_SUCCESS;
    case IFD_POWER_UP:
    case IFD_RESET: {
      forget(*s);
      RESPONSECODE rc = sam ? power_sam(*s) : power_card(*s);
      if (rc == IFD_SUCCESS && s->atr.size() > MAX_ATR_SIZE) rc = IFD_ERROR_POWER_ACTION;  // pcscd's buffer
      if (rc != IFD_SUCCESS) {
        forget(*s);
        return rc;
      }
      if (Atr && AtrLength) {
        std::memcpy(Atr, s->atr.data(), s->atr.size());
        *AtrLength = static_cast<DWORD>(s->atr.size());
      }
      return IFD_SUCCESS;
    }
    default:
      return IFD_NOT_SUPPORTED;
  }
}

__attribute__((visibility("default"))) RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER, PUCHAR TxBuffer,
                                                                       DWORD TxLength, PUCHAR RxBuffer,
                                                                       PDWORD RxLength, PSCARD_IO_HEADER) {
  std::lock_guard<std::mutex> lock(g_reader.mu);
  if (!RxLength) return IFD_COMMUNICATION_ERROR;
  const DWORD room = *RxLength;
  *RxLength = 0;
  Slot *s = find_slot(Lun);
  if (!s || !RxBuffer || (!TxBuffer && TxLength)) return IFD_COMMUNICATION_ERROR;
  Bytes out;
  if (s->kind == Slot::Kind::Memory) {
    StorageResult r = storage_apdu(s->storage, TxBuffer, TxLength);
    if (r.kind == StorageResult::NoCard) {
      forget(*s);
      return IFD_ICC_NOT_PRESENT;
    }
    if (r.kind == StorageResult::LinkFailure) return IFD_COMMUNICATION_ERROR;
    out = std::move(r.reply);
  } else if (s->kind == Slot::Kind::Cpu) {
    const RESPONSECODE rc = transmit_t1(slot_of(Lun), TxBuffer, TxLength, out);
    if (rc == IFD_ICC_NOT_PRESENT) forget(*s);
    if (rc != IFD_SUCCESS) return rc;
  } else {
    return IFD_COMMUNICATION_ERROR;  // not powered
  }
  if (out.size() > room) return IFD_ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(RxBuffer, out.data(), out.size());
  *RxLength = static_cast<DWORD>(out.size());
  return IFD_SUCCESS;
}

__attribute__((visibility("default"))) RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer,
                                                                 DWORD TxLength, PUCHAR RxBuffer, DWORD RxLength,
                                                                 LPDWORD BytesReturned) {
  std::lock_guard<std::mutex> lock(g_reader.mu);
  if (BytesReturned) *BytesReturned = 0;
  if (!find_slot(Lun) || !BytesReturned || (!TxBuffer && TxLength)) return IFD_COMMUNICATION_ERROR;
  if (g_reader.dev < 0) return IFD_COMMUNICATION_ERROR;
  Bytes out;
  switch (control(g_reader.dev, dwControlCode, TxBuffer, TxLength, out)) {
    case ControlResult::NotSupported:
      return IFD_ERROR_NOT_SUPPORTED;
    case ControlResult::BadInput:
      return IFD_COMMUNICATION_ERROR;
    case ControlResult::ReaderFailed:
      return IFD_COMMUNICATION_ERROR;
    case ControlResult::Done:
      break;
  }
  if (out.size() > RxLength || (!RxBuffer && !out.empty())) return IFD_ERROR_INSUFFICIENT_BUFFER;
  if (!out.empty()) std::memcpy(RxBuffer, out.data(), out.size());
  *BytesReturned = static_cast<DWORD>(out.size());
  return IFD_SUCCESS;
}

// One status request (the library's single bounded attempt, so that a
// reader that stopped answering costs one wait per poll, not four): no
// answer counts as no card, and the reader is closed, to be opened again
// at the next poll.
__attribute__((visibility("default"))) RESPONSECODE IFDHICCPresence(DWORD Lun) {
  std::lock_guard<std::mutex> lock(g_reader.mu);
  Slot *s = find_slot(Lun);
  if (!s) return IFD_COMMUNICATION_ERROR;
  if (!find_reader_again()) return IFD_ICC_NOT_PRESENT;
  kt_int state = 0;
  const kt_int bit = slot_of(Lun) == kSamSlot ? kSamInSocket : kCardInSlot;
  if (const int rc = get_status0(g_reader.dev, &state); rc != 0) {
    lose_reader(rc);
    return IFD_ICC_NOT_PRESENT;
  }
  if (!(state & bit)) {
    forget(*s);
    return IFD_ICC_NOT_PRESENT;
  }
  return IFD_ICC_PRESENT;
}

}  // extern "C"
