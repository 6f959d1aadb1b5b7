// The IFD handler that pcscd loads. Each reader of reader.conf is one reader
// object of the library (ktic_reader.h) on its own serial line, opened by
// IFDHCreateChannelByName (or IFDHCreateChannel) and closed by
// IFDHCloseChannel; pcscd tells them apart by the upper half of the LUN.
// PC/SC sees each reader as two slots, the card slot (slot 0 of the LUN) and
// the SAM socket (slot 1), which share the reader's line.
//
// Threads: calls on different readers run side by side (pcscd is told the
// driver is thread safe, so it gives each reader a lock of its own); the
// calls on one reader, both slots together, take that reader's lock and run
// one after another. A reader that stops answering is closed and opened
// again at each presence poll until it answers; meanwhile both slots are
// empty.
//
// Every entry point catches whatever its work throws (failed_entry): no
// exception reaches pcscd.
//
// This file and its helpers include the library's public headers only.
// pcsc-lite's header declares the entry points without C linkage.
extern "C" {
#include <PCSC/ifdhandler.h>
}

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "atr.h"
#include "attributes.h"
#include "control.h"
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
// Card-status bits of ktic_status.
constexpr int kCardInSlot = 0x01;
constexpr int kSamInSocket = 0x02;
// Readers one loaded driver serves: as many as pcscd keeps.
constexpr UCHAR kMostReaders = 16;
// A presence poll is answered from what the reader said less than this long
// ago that a card is there: a status answer for either slot, or, for a
// slot, an exchange its card answered. pcscd polls each slot every 400 ms;
// each status request at 9600 bit/s holds the line some 20 ms that an
// application's APDUs would otherwise have. A card that leaves is noticed
// by the next exchange at once, by a poll within this time.
constexpr auto kFresh = std::chrono::milliseconds(1000);

using Clock = std::chrono::steady_clock;

struct Slot {
  enum class Kind { Off, Cpu, Memory } kind = Kind::Off;
  Bytes atr;
  StorageSlot storage;
  Clock::time_point seen{};  // when the card last answered, or a status saw it
};

struct Reader {
  std::mutex mu;
  bool open = true;          // cleared by IFDHCloseChannel
  ktic_reader *r = nullptr;  // nullptr while the reader is lost
  DeviceName name;
  Slot slots[kSlots];
  Bytes reply = Bytes(KT_TRANSMIT_REPLY_MAX);  // an APDU's answer, before it goes out
};

std::mutex g_readers_lock;
std::map<DWORD, std::shared_ptr<Reader>> g_readers;  // by the LUN's reader part

DWORD reader_of(DWORD lun) { return lun >> 16; }
DWORD slot_of(DWORD lun) { return lun & 0xFFFF; }

// One entry point's hold on a LUN's reader: the reader found, its lock
// taken. Empty for a LUN of no open reader or a slot it does not have.
class Held {
 public:
  explicit Held(DWORD lun) {
    {
      std::lock_guard<std::mutex> g(g_readers_lock);
      auto it = g_readers.find(reader_of(lun));
      if (it != g_readers.end()) reader_ = it->second;
    }
    if (!reader_) return;
    lock_ = std::unique_lock<std::mutex>(reader_->mu);
    if (!reader_->open || slot_of(lun) >= kSlots) {
      lock_.unlock();
      reader_.reset();
      return;
    }
    slot_ = &reader_->slots[slot_of(lun)];
  }
  explicit operator bool() const { return reader_ != nullptr; }
  Reader &reader() { return *reader_; }
  Slot &slot() { return *slot_; }

 private:
  std::shared_ptr<Reader> reader_;
  std::unique_lock<std::mutex> lock_;
  Slot *slot_ = nullptr;
};

void forget(Reader &rd, Slot &s) {
  s.kind = Slot::Kind::Off;
  s.atr.clear();
  s.storage.card = nullptr;
  s.storage.reader = rd.r;
  s.seen = {};
}

// What the reader said about both slots; a card seen now.
void note_state(Reader &rd, int state) {
  const auto now = Clock::now();
  rd.slots[kCardSlot].seen = state & kCardInSlot ? now : Clock::time_point{};
  rd.slots[kSamSlot].seen = state & kSamInSocket ? now : Clock::time_point{};
}

// Why power-up found no card type, for pcscd's log.
void log_untold(const ktic_identity &id) {
  if (id.unsure & KTIC_UNSURE_I2C_SIZE)
    log(LogLevel::Error,
        "an I2C memory card whose size reads cannot tell (a blank AT24C01A, AT24C02, AT24C32 or AT24C64): "
        "name it with card= in DEVICENAME");
  else if (id.found == KTIC_FOUND_MEMORY)
    log(LogLevel::Error, "a memory card (%s) which this driver does not serve", id.card);
  else
    log(LogLevel::Error,
        "no CPU card and no memory card that reads can tell (the AT93C cards, SLE4418 and AT88SC101 need "
        "card= in DEVICENAME)");
}

// The slot's ATR after a reset of the card: the card's own for a CPU card
// (its reset starts the block protocol afresh), the synthetic storage-card
// ATR for a memory card. Nothing is written to a memory card: its type comes
// from SELECT CARD TYPE, the configuration, or reads and answers that tell
// the types apart.
RESPONSECODE power_card(Reader &rd, Slot &s) {
  int state = 0;
  if (ktic_status(rd.r, &state) != 0) return IFD_COMMUNICATION_ERROR;
  note_state(rd, state);
  if (!(state & kCardInSlot)) return IFD_ERROR_POWER_ACTION;
  // Chosen over detection: SELECT CARD TYPE, then the configuration.
  const int chosen = s.storage.selected ? s.storage.selected : rd.name.card_code;
  const MemoryCard *card = memory_card_by_code(chosen);
  if (!card) {
    ktic_identity id;
    std::memset(&id, 0, sizeof id);
    id.size = sizeof id;
    if (const int rc = ktic_identify(rd.r, &id); rc != 0) {
      log(LogLevel::Error, "the reader stopped answering while the card was told: %s", ktic_strerror(rc));
      return IFD_COMMUNICATION_ERROR;
    }
    if (id.found == KTIC_FOUND_CPU) {
      // A reset answered without an ATR gives the application nothing to go by.
      const size_t n = ktic_atr_length(id.atr, id.atr_len);
      if (n == 0) return IFD_ERROR_POWER_ACTION;
      s.kind = Slot::Kind::Cpu;
      s.atr.assign(id.atr, id.atr + n);
      return IFD_SUCCESS;
    }
    card = id.found == KTIC_FOUND_MEMORY ? find_memory_card(id.card) : nullptr;
    if (!card) {
      log_untold(id);
      return IFD_ERROR_POWER_ACTION;
    }
    log(LogLevel::Info, "the card in the slot reads as %s", card->name);
  }
  if (ktic_power(rd.r, 1) != 0) return IFD_ERROR_POWER_ACTION;
  s.kind = Slot::Kind::Memory;
  s.storage.card = card;
  s.atr = storage_card_atr(card->standard, static_cast<uint16_t>(0xF000 | card->code));
  return IFD_SUCCESS;
}

RESPONSECODE power_sam(Reader &rd, Slot &s) {
  unsigned char atr[KT_ATR_MAX] = {};
  size_t n = 0;
  if (ktic_reset(rd.r, KTIC_SLOT_SAM, atr, sizeof atr, &n) != 0 || n == 0) return IFD_ERROR_POWER_ACTION;
  s.kind = Slot::Kind::Cpu;
  s.atr.assign(atr, atr + n);
  return IFD_SUCCESS;
}

// An APDU to the CPU card or the SAM: the library speaks T=1 (sequence
// numbers, chaining, recovery); the card's answer comes back as it sent it,
// 61xx and 6Cxx included, for the application to follow as it sees fit.
RESPONSECODE transmit_t1(Reader &rd, DWORD slot, const uint8_t *apdu, size_t n, Bytes &out) {
  if (n < 4 || n > KT_APDU_MAX) {
    out = {0x67, 0x00};
    return IFD_SUCCESS;
  }
  size_t len = 0;
  const int rc = ktic_transmit_plain(rd.r, slot == kSamSlot ? KTIC_SLOT_SAM : KTIC_SLOT_CARD, apdu, n,
                                     rd.reply.data(), rd.reply.size(), &len);
  if (rc == -0x86 || rc == -0x89) return IFD_ICC_NOT_PRESENT;
  if (rc != 0 || len < 2) return IFD_COMMUNICATION_ERROR;
  out.assign(rd.reply.begin(), rd.reply.begin() + static_cast<long>(len));
  return IFD_SUCCESS;
}

// The reader stopped answering: its object is closed, the slots are empty.
void lose_reader(Reader &rd, int rc) {
  if (!rd.r) return;
  log(LogLevel::Error, "the reader at %s does not answer (%s): the slots are empty until it answers again",
      rd.name.path.c_str(), ktic_strerror(rc));
  close_reader(rd.r);
  rd.r = nullptr;
  for (Slot &s : rd.slots) forget(rd, s);
}

// A lost reader's device opened again; true once the reader answers.
bool find_reader_again(Reader &rd) {
  if (rd.r) return true;
  ktic_reader *r = nullptr;
  if (open_reader(rd.name.path, rd.name.speed, &r) != 0) return false;
  int state = 0;
  if (ktic_presence(r, &state) != 0) {
    close_reader(r);
    return false;
  }
  rd.r = r;
  for (Slot &s : rd.slots) forget(rd, s);
  note_state(rd, state);
  log(LogLevel::Info, "the reader at %s answers again", rd.name.path.c_str());
  return true;
}

// Opens a reader for LUN's reader part on the device named.
RESPONSECODE create(DWORD lun, const char *device_name) {
  if (!device_name) return IFD_COMMUNICATION_ERROR;
  {
    std::lock_guard<std::mutex> g(g_readers_lock);
    if (g_readers.count(reader_of(lun))) return IFD_SUCCESS;  // the other slot of a reader already open
  }
  DeviceName name;
  std::string why;
  if (!parse_device_name(device_name, name, &why)) {
    log(LogLevel::Critical, "DEVICENAME \"%s\" is refused: %s", device_name, why.c_str());
    return IFD_COMMUNICATION_ERROR;
  }
  auto rd = std::make_shared<Reader>();
  if (const int rc = open_reader(name.path, name.speed, &rd->r); rc != 0) {
    log(LogLevel::Critical, "cannot open the reader at %s: %s", name.path.c_str(), ktic_strerror(rc));
    return IFD_COMMUNICATION_ERROR;
  }
  try {
    rd->name = name;
    for (Slot &s : rd->slots) forget(*rd, s);
    std::lock_guard<std::mutex> g(g_readers_lock);
    if (g_readers.count(reader_of(lun))) {
      close_reader(rd->r);  // opened meanwhile by a call for the other slot
      return IFD_SUCCESS;
    }
    g_readers[reader_of(lun)] = rd;
  } catch (...) {
    close_reader(rd->r);  // a reader that could not be entered leaves its device free
    throw;
  }
  return IFD_SUCCESS;
}

// Serial ports by the channel numbers of the IFD handler interface: the
// first four as their legacy I/O addresses, any other n as /dev/ttyS{n-1}.
std::string channel_device(DWORD channel) {
  struct Legacy {
    DWORD channel;
    int port;
  };
  constexpr Legacy kLegacy[] = {{0x0103F8, 0}, {0x0102F8, 1}, {0x0103E8, 2}, {0x0102E8, 3}};
  for (const Legacy &l : kLegacy)
    if (l.channel == channel) return "/dev/ttyS" + std::to_string(l.port);
  if (channel >= 1 && channel <= 256) return "/dev/ttyS" + std::to_string(channel - 1);
  return "";
}

// The barrier between the driver and pcscd: an entry point that throws (an
// allocation that failed, say) says so in the log and reports a failed
// exchange, and pcscd goes on serving its other readers. Called in a catch
// handler.
RESPONSECODE failed_entry(const char *entry) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc &) {
    log(LogLevel::Critical, "%s: out of memory", entry);
  } catch (...) {
    log(LogLevel::Critical, "%s: an unexpected failure inside the driver", entry);
  }
  return IFD_COMMUNICATION_ERROR;
}

}  // namespace

}  // namespace ktic::pcsc

using namespace ktic::pcsc;

extern "C" {

__attribute__((visibility("default"))) RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) try {
  return create(Lun, DeviceName);
} catch (...) {
  return failed_entry("IFDHCreateChannelByName");
}

// A CHANNELID of reader.conf: the serial port it numbers, at 9600 bit/s.
__attribute__((visibility("default"))) RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) try {
  const std::string device = channel_device(Channel);
  if (device.empty()) {
    log(LogLevel::Critical, "CHANNELID 0x%lX names no serial port", static_cast<unsigned long>(Channel));
    return IFD_COMMUNICATION_ERROR;
  }
  return create(Lun, device.c_str());
} catch (...) {
  return failed_entry("IFDHCreateChannel");
}

__attribute__((visibility("default"))) RESPONSECODE IFDHCloseChannel(DWORD Lun) try {
  std::shared_ptr<Reader> rd;
  {
    std::lock_guard<std::mutex> g(g_readers_lock);
    auto it = g_readers.find(reader_of(Lun));
    if (it == g_readers.end()) return IFD_SUCCESS;
    rd = std::move(it->second);
    g_readers.erase(it);
  }
  // A call on the reader still running ends first.
  std::lock_guard<std::mutex> l(rd->mu);
  rd->open = false;
  if (rd->r) {
    ktic_power(rd->r, 0);
    close_reader(rd->r);
    rd->r = nullptr;
  }
  return IFD_SUCCESS;
} catch (...) {
  return failed_entry("IFDHCloseChannel");
}

__attribute__((visibility("default"))) RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length,
                                                                         PUCHAR Value) try {
  Held h(Lun);
  if (!h || !Length || !Value) return IFD_COMMUNICATION_ERROR;
  Slot &s = h.slot();
  auto one_byte = [&](UCHAR v) {
    if (*Length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
    *Length = 1;
    *Value = v;
    return IFD_SUCCESS;
  };
  switch (Tag) {
    case TAG_IFD_ATR:
      if (*Length < s.atr.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
      *Length = static_cast<DWORD>(s.atr.size());
      if (!s.atr.empty()) std::memcpy(Value, s.atr.data(), s.atr.size());
      return IFD_SUCCESS;
    case TAG_IFD_SLOTS_NUMBER:
      return one_byte(kSlots);
    case TAG_IFD_SIMULTANEOUS_ACCESS:  // readers one loaded driver serves
      return one_byte(kMostReaders);
    case TAG_IFD_THREAD_SAFE:  // readers side by side, each with its own lock
      return one_byte(1);
    case TAG_IFD_SLOT_THREAD_SAFE:  // the slots share one line
      return one_byte(0);
    default:
      break;
  }
  Reader &rd = h.reader();
  if (!rd.r) return IFD_COMMUNICATION_ERROR;
  Bytes out;
  switch (attribute({rd.r, slot_of(Lun) == kSamSlot, s.kind != Slot::Kind::Off, s.atr}, Tag, out)) {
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
} catch (...) {
  return failed_entry("IFDHGetCapabilities");
}

__attribute__((visibility("default"))) RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) try {
  return IFD_NOT_SUPPORTED;
} catch (...) {
  return failed_entry("IFDHSetCapabilities");
}

__attribute__((visibility("default"))) RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR,
                                                                               UCHAR, UCHAR, UCHAR) try {
  Held h(Lun);
  if (!h) return IFD_COMMUNICATION_ERROR;
  // A memory card has no protocol of its own: its APDUs stay in the driver.
  if (h.slot().kind == Slot::Kind::Memory) return IFD_SUCCESS;
  return Protocol == SCARD_PROTOCOL_T1 ? IFD_SUCCESS : IFD_PROTOCOL_NOT_SUPPORTED;
} catch (...) {
  return failed_entry("IFDHSetProtocolParameters");
}

__attribute__((visibility("default"))) RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr,
                                                                  PDWORD AtrLength) try {
  if (AtrLength) *AtrLength = 0;
  Held h(Lun);
  if (!h) return IFD_COMMUNICATION_ERROR;
  Reader &rd = h.reader();
  Slot &s = h.slot();
  if (!rd.r) return Action == IFD_POWER_DOWN ? IFD_SUCCESS : IFD_ERROR_POWER_ACTION;
  const bool sam = slot_of(Lun) == kSamSlot;
  switch (Action) {
    case IFD_POWER_DOWN:
      forget(rd, s);
      if ((sam ? ktic_sam_power(rd.r, 0) : ktic_power(rd.r, 0)) != 0) return IFD_ERROR_POWER_ACTION;
      return IFD_SUCCESS;
    case IFD_POWER_UP:
    case IFD_RESET: {
      forget(rd, s);
      RESPONSECODE rc = sam ? power_sam(rd, s) : power_card(rd, s);
      if (rc == IFD_SUCCESS && s.atr.size() > MAX_ATR_SIZE) rc = IFD_ERROR_POWER_ACTION;  // pcscd's buffer
      if (rc != IFD_SUCCESS) {
        forget(rd, s);
        return rc;
      }
      s.seen = Clock::now();
      if (Atr && AtrLength) {
        std::memcpy(Atr, s.atr.data(), s.atr.size());
        *AtrLength = static_cast<DWORD>(s.atr.size());
      }
      return IFD_SUCCESS;
    }
    default:
      return IFD_NOT_SUPPORTED;
  }
} catch (...) {
  return failed_entry("IFDHPowerICC");
}

__attribute__((visibility("default"))) RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER, PUCHAR TxBuffer,
                                                                       DWORD TxLength, PUCHAR RxBuffer,
                                                                       PDWORD RxLength, PSCARD_IO_HEADER) try {
  if (!RxLength) return IFD_COMMUNICATION_ERROR;
  const DWORD room = *RxLength;
  *RxLength = 0;
  Held h(Lun);
  if (!h || !RxBuffer || (!TxBuffer && TxLength)) return IFD_COMMUNICATION_ERROR;
  Reader &rd = h.reader();
  Slot &s = h.slot();
  Bytes out;
  if (s.kind == Slot::Kind::Memory) {
    StorageResult r = storage_apdu(s.storage, TxBuffer, TxLength);
    if (r.kind == StorageResult::NoCard) {
      forget(rd, s);
      return IFD_ICC_NOT_PRESENT;
    }
    if (r.kind == StorageResult::LinkFailure) {
      s.seen = {};
      return IFD_COMMUNICATION_ERROR;
    }
    out = std::move(r.reply);
  } else if (s.kind == Slot::Kind::Cpu) {
    const RESPONSECODE rc = transmit_t1(rd, slot_of(Lun), TxBuffer, TxLength, out);
    if (rc == IFD_ICC_NOT_PRESENT) forget(rd, s);
    if (rc != IFD_SUCCESS) {
      s.seen = {};
      return rc;
    }
  } else {
    return IFD_COMMUNICATION_ERROR;  // not powered
  }
  s.seen = Clock::now();  // the card answered: it is in its place
  if (out.size() > room) return IFD_ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(RxBuffer, out.data(), out.size());
  *RxLength = static_cast<DWORD>(out.size());
  return IFD_SUCCESS;
} catch (...) {
  return failed_entry("IFDHTransmitToICC");
}

__attribute__((visibility("default"))) RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer,
                                                                 DWORD TxLength, PUCHAR RxBuffer, DWORD RxLength,
                                                                 LPDWORD BytesReturned) try {
  if (BytesReturned) *BytesReturned = 0;
  Held h(Lun);
  if (!h || !BytesReturned || (!TxBuffer && TxLength)) return IFD_COMMUNICATION_ERROR;
  Reader &rd = h.reader();
  if (!rd.r) return IFD_COMMUNICATION_ERROR;
  Bytes out;
  switch (control(rd.r, dwControlCode, TxBuffer, TxLength, out)) {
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
} catch (...) {
  return failed_entry("IFDHControl");
}

// A card seen in the slot within kFresh is there; else one status request
// (the library's single bounded attempt, so that a reader that stopped
// answering costs one wait per poll, not four), whose answer serves both
// slots: no answer counts as no card, and the reader is closed, to be
// opened again at the next poll. An empty slot is asked about at every
// poll, so a card put in is noticed at once.
__attribute__((visibility("default"))) RESPONSECODE IFDHICCPresence(DWORD Lun) try {
  Held h(Lun);
  if (!h) return IFD_COMMUNICATION_ERROR;
  Reader &rd = h.reader();
  Slot &s = h.slot();
  if (!find_reader_again(rd)) return IFD_ICC_NOT_PRESENT;
  if (s.seen != Clock::time_point{} && Clock::now() - s.seen < kFresh) return IFD_ICC_PRESENT;
  int state = 0;
  if (const int rc = ktic_presence(rd.r, &state); rc != 0) {
    lose_reader(rd, rc);
    return IFD_ICC_NOT_PRESENT;
  }
  note_state(rd, state);
  if (!(state & (slot_of(Lun) == kSamSlot ? kSamInSocket : kCardInSlot))) {
    forget(rd, s);
    return IFD_ICC_NOT_PRESENT;
  }
  return IFD_ICC_PRESENT;
} catch (...) {
  return failed_entry("IFDHICCPresence");
}

}  // extern "C"
