// The virtual reader's model of the device.
//
// Where the device's inner working is not fixed by the wire and the memory
// map, this reader behaves as follows (status values in status.h):
//
// Frames and line
// - Bytes outside a frame are dropped while the reader hunts for 0xAA. A
//   length byte below 5 or a wrong BCC drops the frame with no answer: the
//   reader cannot trust any field of it. A frame whose bytes stop coming is
//   dropped after a gap of 500 ms without a byte (server.h, Options::gap_ms).
// - The reader hears the host only when the speed the host set on the line
//   (output and input speed of the terminal settings) is the reader's own;
//   otherwise the bytes are noise to it and it answers nothing.
// - Data bytes that a command does not take are ignored; parameter bytes
//   offsets 5 and 6 are ignored by the reader's own commands (the address is
//   offsets 7 and 8).
// - Every answer to a reader command has offset 2 = 0.
// - An answer goes out as soon as the command is done; no command and no
//   byte takes time of its own (faults.h makes answers late on demand).
// - Until a host sets its own line settings, the pty is raw at the reader's
//   speed, 8 data bits, 2 stop bits, no echo.
// - Terminal auxiliary mode (terminal_aux.h): the reader sees what the terminal
//   passes between W and A; everything outside that window is the screen's.
// - On the parallel port (lpt_regs.h) the reader answers in the mode that
//   the upper four bits of its configuration byte give when the request
//   comes: 0xF full byte, any other value half byte. A mode written by a
//   request holds from the next request on.
// - Power-up is when the reader starts (and VirtualReader::power_cycle());
//   the reader cannot see the host open or close its port.
//
// Commands (card-type byte 0x80)
// - 0xB0 version: the data are the count wanted (2 bytes, most significant
//   first); the reader answers min(count, length of its version string)
//   bytes of that ASCII string. Other data lengths: 0x8F.
// - 0xB9 status: always status 0 with one data byte: bit 0 a card in the
//   card slot, bit 1 a SAM in the SAM socket.
// - 0xB2 power on: 0x86 with an empty slot. 0xB3 power off: always 0.
//   With card type 0x21 they switch the SAM (an empty socket: 0x89).
// - 0xB4 beep: the data are the beep time (2 bytes); answered at once.
// - 0xB8 eject: the card leaves the slot (to the tray, its memory kept);
//   0x86 when the slot is already empty.
// - 0xB7 read: address from offsets 7-8, count from the 2 data bytes. The
//   whole map 0x000-0x19F can be read; the unused bytes 0x189-0x18F read as
//   0xFF. An address past 0x19F: 0x90. A count of 0, above 144 (the
//   reader's transfer unit), or running past 0x19F: 0x8F.
// - 0xB6 write: address from offsets 7-8, the data are the bytes. Writable
//   are 0x000-0x188 (general memory, configuration byte, password switch,
//   password, counter). An address outside them (the serial number
//   included): 0x90. No data, or data running past 0x188: 0x8F. A refused
//   write changes nothing, not even part of it.
// - The configuration byte (0xB1, or 0xB6 over 0x180): its low four bits must
//   be a speed code 1 to 9, else 0x91 and nothing changes. The response goes
//   out at the old speed; the new one applies after it.
// - The password switch: only 0x00 puts the password in effect; any other
//   value takes it out of effect.
// - 0xB5 compare: the data must be the 3 password bytes (else 0x8F). Equal:
//   status 0, and the reader is open to the host until the next power-up.
//   Not equal: 0x8B, and nothing changes (an open reader stays open).
//   Comparing works whether the switch is on or off.
// - Password lock: a reader that powers up with the switch at 0x00 is locked
//   until the password is compared: every request answers 0x83, except 0xB0
//   (the host opens the link by asking for the version, and must be able to
//   open a locked reader to present the password) and 0xB5. Switching the
//   password on does not lock the host that did it: the lock starts at the
//   next power-up. So a host can switch it on and read the password out at
//   once, and the switch's read-back after the write is answered.
// - A command byte the reader does not have: 0x8C.
//
// Cards
// - Card type 0x21 (SAM): the SAM socket's model answers (cards/sam.h); an
//   empty socket answers 0x89. A card-type byte of the
//   table (protocol.h) with an empty slot: 0x86. An unknown card-type byte:
//   0x8C. Otherwise the card model in the slot answers.
//
// State
// - A fresh reader: general memory all 0xFF, configuration byte 0x04 (9600,
//   half-byte mode), switch 0xFF (off), password FF FF FF, counter 0, serial
//   number "KTSIM00000000001". A stored configuration byte with a speed code
//   the reader lacks runs the line at 9600.
// - Every change a command makes is kept (server.cpp writes the state file
//   before the response goes out); if it cannot be kept, the change is undone
//   and the answer is 0x92.
#include "reader.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "status.h"

namespace ktic::sim {

namespace {

using namespace reader_map;

constexpr unsigned kWritableEnd = kCounter + kCounterSize;  // 0x189
constexpr unsigned kReadUnit = 144;
constexpr char kSerialNumber[] = "KTSIM00000000001";
static_assert(sizeof kSerialNumber - 1 == kSerialSize, "serial number is 16 bytes");

constexpr int kDefaultCode = 4;  // 9600

bool known_card_type(uint8_t t) {
  switch (static_cast<CardType>(t)) {
    case CardType::Cpu:
    case CardType::At24c01a:
    case CardType::At24c02:
    case CardType::At24c04:
    case CardType::At24c16:
    case CardType::At24c32:
    case CardType::At24c64:
    case CardType::At93c46a:
    case CardType::At93c46:
    case CardType::At93c57:
    case CardType::At93c66:
    case CardType::At45d041:
    case CardType::At88sc101:
    case CardType::At88sc102:
    case CardType::At88sc1604:
    case CardType::Sle4418:
    case CardType::Sle4428:
    case CardType::Sle4442:
    case CardType::Sle4404:
    case CardType::Sle4406:
      return true;
    default:
      return false;
  }
}

Reply status_only(uint8_t s) { return Reply{s, {}, false}; }

unsigned address_of(const Request &req) { return req.param & 0xFFFF; }

unsigned count_of(const Request &req) { return unsigned(req.data[0]) << 8 | req.data[1]; }

}  // namespace

std::array<uint8_t, kSize> fresh_memory() {
  std::array<uint8_t, kSize> m;
  m.fill(0xFF);
  m[kConfig] = kDefaultCode;
  m[kPasswordSwitch] = kPasswordOff;
  std::fill(m.begin() + kCounter, m.begin() + kCounter + kCounterSize, 0);
  std::memcpy(m.data() + kSerial, kSerialNumber, kSerialSize);
  return m;
}

int line_code(uint8_t config) {
  int code = config & 0x0F;
  return code >= 1 && code < kSpeedCodeCount ? code : 0;
}

Reader::Reader(std::string version) : version_(std::move(version)), mem_(fresh_memory()) { power_up(); }

void Reader::power_up() {
  open_ = mem_[kPasswordSwitch] != kPasswordOn;
  speed_pending_ = false;
  const int code = line_code(mem_[kConfig]);
  active_code_ = code ? code : kDefaultCode;
  if (slot_) slot_->power(false);
  if (sam_) sam_->power(false);
}

long Reader::line_speed() const { return kSpeedOfCode[active_code_]; }

void Reader::response_sent() {
  if (!speed_pending_) return;
  speed_pending_ = false;
  const int code = line_code(mem_[kConfig]);
  if (code) active_code_ = code;
}

bool Reader::set_speed(long bps) {
  const int code = speed_code(bps);
  if (!code) return false;
  mem_[kConfig] = static_cast<uint8_t>((mem_[kConfig] & kModeMask) | code);
  active_code_ = code;
  return true;
}

bool Reader::set_serial(const std::string &text) {
  if (text.empty() || text.size() > kSerialSize) return false;
  for (const char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  std::memset(mem_.data() + kSerial, ' ', kSerialSize);
  std::memcpy(mem_.data() + kSerial, text.data(), text.size());
  return true;
}

bool Reader::locked() const { return !open_; }

Reply Reader::handle(const Request &req) {
  const bool reader = req.type == byte(CardType::Reader);
  const bool exempt = reader && (req.cmd == byte(Cmd::Version) || req.cmd == byte(Cmd::ComparePassword));
  if (locked() && !exempt) return status_only(status::kPassword);
  if (reader) return reader_command(req);
  if (req.type == byte(CardType::Sam)) return sam_ ? sam_->handle(req) : status_only(status::kNoSam);
  return card_command(req);
}

Reply Reader::reader_command(const Request &req) {
  switch (static_cast<Cmd>(req.cmd)) {
    case Cmd::Version: {
      if (req.n != 2) return status_only(status::kLength);
      const size_t k = std::min<size_t>(count_of(req), version_.size());
      Reply r;
      r.data.assign(version_.begin(), version_.begin() + static_cast<long>(k));
      return r;
    }
    case Cmd::Status: {
      Reply r;
      r.data.push_back(static_cast<uint8_t>((slot_ ? 0x01 : 0x00) | (sam_ ? 0x02 : 0x00)));
      return r;
    }
    case Cmd::PowerOn:
      if (!slot_) return status_only(status::kNoCard);
      slot_->power(true);
      return status_only(status::kOk);
    case Cmd::PowerOff:
      if (slot_) slot_->power(false);
      return status_only(status::kOk);
    case Cmd::Beep:
      if (req.n != 2) return status_only(status::kLength);
      ++beeps_;
      return status_only(status::kOk);
    case Cmd::Eject: {
      if (!slot_) return status_only(status::kNoCard);
      remove();
      Reply r;
      r.changed = true;
      return r;
    }
    case Cmd::ComparePassword: {
      if (req.n != kPasswordSize) return status_only(status::kLength);
      if (std::memcmp(req.data.data(), mem_.data() + kPassword, kPasswordSize) != 0)
        return status_only(status::kWrongPassword);
      open_ = true;
      return status_only(status::kOk);
    }
    case Cmd::ReadMemory:
      return read_memory(req);
    case Cmd::WriteMemory:
      return write_memory(req);
    case Cmd::SetBaud: {
      if (req.n != 1) return status_only(status::kLength);
      Request w(Cmd::WriteMemory, CardType::Reader, kConfig);
      w.add(req.data[0]);
      return write_memory(w);
    }
    default:
      return status_only(status::kUnknown);
  }
}

Reply Reader::read_memory(const Request &req) {
  if (req.n != 2) return status_only(status::kLength);
  const unsigned addr = address_of(req);
  const unsigned count = count_of(req);
  if (addr >= kSize) return status_only(status::kAddress);
  if (count == 0 || count > kReadUnit || count > kSize - addr) return status_only(status::kLength);
  Reply r;
  r.data.assign(mem_.begin() + addr, mem_.begin() + addr + count);
  return r;
}

Reply Reader::write_memory(const Request &req) {
  const unsigned addr = address_of(req);
  const unsigned n = static_cast<unsigned>(req.n);
  if (addr >= kWritableEnd) return status_only(status::kAddress);
  if (n == 0 || n > kWritableEnd - addr) return status_only(status::kLength);
  const bool touches_config = addr <= kConfig && addr + n > kConfig;
  if (touches_config && !line_code(req.data[kConfig - addr])) return status_only(status::kBadValue);
  std::memcpy(mem_.data() + addr, req.data.data(), n);
  if (touches_config) speed_pending_ = true;
  Reply r;
  r.changed = true;
  return r;
}

Reply Reader::card_command(const Request &req) {
  if (!known_card_type(req.type)) return status_only(status::kUnknown);
  if (!slot_) return status_only(status::kNoCard);
  return slot_->handle(req);
}

std::unique_ptr<CardModel> Reader::take_from_tray(const std::string &kind) {
  auto it = tray_.find(kind);
  if (it == tray_.end()) return nullptr;
  std::unique_ptr<CardModel> card = std::move(it->second);
  tray_.erase(it);
  return card;
}

bool Reader::insert(const std::string &name) {
  // Any spelling of a card's name reaches the card kept under its key.
  const CardKind *k = find_card_kind(name);
  const std::string kind = k ? k->name : name;
  if (kind == "none") {
    remove();
    return true;
  }
  if (slot_ && slot_->kind() == kind) return true;
  std::unique_ptr<CardModel> card = take_from_tray(kind);
  if (!card) {
    if (!k || !k->make) return false;
    card = make(*k);
  }
  insert(std::move(card));
  return true;
}

void Reader::insert(std::unique_ptr<CardModel> card) {
  remove();
  if (!card) return;
  tray_.erase(card->kind());  // one card of each kind: the new one replaces a stored one
  unknown_.erase(card->kind());
  slot_ = std::move(card);
}

void Reader::set_maker(const std::string &kind, std::function<std::unique_ptr<CardModel>()> make) {
  if (make) makers_[kind] = std::move(make);
  else makers_.erase(kind);
}

std::unique_ptr<CardModel> Reader::make(const CardKind &k) {
  const auto own = makers_.find(k.name);
  return own != makers_.end() ? own->second() : k.make();
}

void Reader::insert_sam(std::unique_ptr<CardModel> sam) {
  sam_ = std::move(sam);
  if (sam_) sam_->power(false);
}

bool Reader::insert_blank(const std::string &kind) {
  tray_.erase(kind);
  unknown_.erase(kind);
  return insert(kind);
}

bool Reader::remove() {
  if (!slot_) return false;
  slot_->power(false);
  last_out_ = slot_->kind();
  tray_[last_out_] = std::move(slot_);
  return true;
}

void Reader::toggle(const std::string &fallback) {
  if (remove()) return;
  const std::string kind = last_out_.empty() ? fallback : last_out_;
  if (!kind.empty()) insert(kind);
}

ReaderState Reader::save() const {
  ReaderState s;
  s.memory = mem_;
  s.slot = card_kind();
  s.cards = unknown_;
  for (const auto &[kind, card] : tray_) s.cards[kind] = card->save();
  if (slot_) s.cards[slot_->kind()] = slot_->save();
  return s;
}

bool Reader::load(const ReaderState &state, std::string *error) {
  std::unique_ptr<CardModel> slot;
  std::map<std::string, std::unique_ptr<CardModel>> tray;
  std::map<std::string, Blobs> unknown;
  for (const auto &[kind, blobs] : state.cards) {
    const CardKind *k = find_card_kind(kind);
    if (!k || !k->make) {
      unknown[kind] = blobs;
      continue;
    }
    std::unique_ptr<CardModel> card = make(*k);
    if (!card->load(blobs)) {
      if (error) *error = "the stored state of the " + kind + " card does not fit its model";
      return false;
    }
    if (kind == state.slot)
      slot = std::move(card);
    else
      tray[kind] = std::move(card);
  }
  mem_ = state.memory;
  slot_ = std::move(slot);
  tray_ = std::move(tray);
  unknown_ = std::move(unknown);
  const int code = line_code(mem_[kConfig]);
  active_code_ = code ? code : kDefaultCode;
  speed_pending_ = false;
  return true;
}

}  // namespace ktic::sim
