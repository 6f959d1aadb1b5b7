#include "cpu_page.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "demo.h"
#include "hex.h"
#include "ktic.h"
#include "settings_file.h"

namespace demo {

namespace {

// The title's gap between the program's name and the card's.
constexpr size_t kTitleGap = 25;

// The first of a run of three 0xFF bytes ends the answer to reset: the
// buffer is filled with them before the call.
constexpr uint8_t kFiller = 0xFF;

}  // namespace

size_t slot_offset(int k) { return SettingsFile::kCommandSlots + static_cast<size_t>(k - 1) * CpuPage::kEntrySize; }

size_t history_offset(int i) { return SettingsFile::kHistory + static_cast<size_t>(i) * CpuPage::kEntrySize; }

CpuPage::CpuPage(Demo &demo, CpuPageEvents &events, CpuTarget target)
    : demo_(demo), events_(events), target_(target) {}

std::string CpuPage::title() const {
  return std::string(text(Text::Title)) + std::string(kTitleGap, ' ') +
         text(target_ == CpuTarget::Card ? Text::CpuCardName : Text::SamCardName);
}

void CpuPage::record(const char *name, std::vector<long> args, std::vector<uint8_t> data, std::string sw) {
  if (recorder_) recorder_->record({name, std::move(args), std::move(data), std::move(sw)});
}

void CpuPage::record_command(const std::vector<uint8_t> &command, uint8_t sw1, uint8_t sw2) {
  const uint8_t sw[2] = {sw1, sw2};
  record(target_ == CpuTarget::Card ? "cpu_transmit" : "sam_transmit", {}, command, ktic::base::to_hex(sw, 2));
}

bool CpuPage::reset() {
  std::unique_lock<std::mutex> lock = demo_.try_card_operation();
  if (!lock.owns_lock()) return false;
  unsigned char atr[KT_ATR_MAX];
  std::memset(atr, kFiller, sizeof atr);
  kt_int count = 0;
  const int rc = card_reset(demo_.handle(), static_cast<kt_int>(target_), &count, atr);
  if (rc != 0) {
    say(line<Text::CpuResetFailed>(rc));
    return true;
  }
  say(reset_line(atr, count > 0 ? static_cast<size_t>(count) : 0));
  record(target_ == CpuTarget::Card ? "cpu_reset" : "sam_reset", {}, {});
  return true;
}

std::optional<std::vector<uint8_t>> CpuPage::command_bytes(const std::string &digits) {
  std::vector<uint8_t> bytes;
  switch (command_from_digits(digits, &bytes)) {
    case CommandInput::Ok: return bytes;
    case CommandInput::NotHex: say(text(Text::InputNotHex)); break;
    case CommandInput::TooLong: say(line<Text::CommandTooLong>(kMaxCommand)); break;
  }
  return std::nullopt;
}

bool CpuPage::send(const std::string &nad_digits, const std::string &pcb_digits, const std::string &command_digits) {
  if (command_digits.empty()) return true;
  if (pcb_digits.empty()) return transmit(command_digits);
  uint8_t nad = 0, pcb = 0;
  if (!hex_byte(nad_digits, &nad) || !hex_byte(pcb_digits, &pcb)) {
    say(text(Text::InputNotHex));
    return true;
  }
  const std::optional<std::vector<uint8_t>> command = command_bytes(command_digits);
  if (!command) return true;
  const std::vector<uint8_t> block = t1_block(nad, pcb, *command);

  std::unique_lock<std::mutex> lock = demo_.try_card_operation();
  if (!lock.owns_lock()) return false;
  unsigned char reply[KT_T1_REPLY_MAX];
  std::memset(reply, 0, sizeof reply);
  kt_int count = 0;
  const int rc = card_protocol(demo_.handle(), static_cast<kt_int>(target_), static_cast<kt_int>(block.size()),
                               block.data(), &count, reply);
  if (rc != 0) {
    say(line<Text::CpuSendFailed>(rc));
    return true;
  }
  const size_t got = count > 0 ? std::min(static_cast<size_t>(count), sizeof reply) : 0;
  for (const std::string &l : reply_lines(reply, got)) say(l);
  // Carried out when the card answered with an information block that ends
  // in a status word; an R-block or S-block took nothing.
  const size_t len = got >= 3 ? reply[2] : 0;
  if ((reply[1] & 0x80) == 0 && len >= 2 && got >= 3 + len) record_command(*command, reply[1 + len], reply[2 + len]);
  return true;
}

// The PCB left to the program: the library speaks T=1 (sequence numbers,
// chaining, recovery) and gives the whole reply, shown as one merged block.
bool CpuPage::transmit(const std::string &command_digits) {
  const std::optional<std::vector<uint8_t>> command = command_bytes(command_digits);
  if (!command) return true;
  std::unique_lock<std::mutex> lock = demo_.try_card_operation();
  if (!lock.owns_lock()) return false;
  std::vector<uint8_t> reply(KT_TRANSMIT_REPLY_MAX);
  kt_int len = 0;
  const kt_int n = static_cast<kt_int>(command->size());
  const int rc = target_ == CpuTarget::Card
                     ? cpu_transmit(demo_.handle(), command->data(), n, reply.data(), KT_TRANSMIT_REPLY_MAX, &len)
                     : sam_transmit(demo_.handle(), command->data(), n, reply.data(), KT_TRANSMIT_REPLY_MAX, &len);
  if (rc != 0) {
    say(line<Text::CpuSendFailed>(rc));
    return true;
  }
  reply.resize(static_cast<size_t>(len));
  for (const std::string &l : transmit_lines(reply)) say(l);
  if (reply.size() >= 2) record_command(*command, reply[reply.size() - 2], reply.back());
  return true;
}

bool CpuPage::eject() {
  std::unique_lock<std::mutex> lock = demo_.try_card_operation();
  if (!lock.owns_lock()) return false;
  say(text(auto_pull(demo_.handle()) == 0 ? Text::EjectDone : Text::EjectFailed));
  return true;
}

bool CpuPage::store(size_t offset, const std::string &digits) {
  const std::optional<std::vector<uint8_t>> command = command_bytes(digits);
  SettingsFile *file = demo_.settings_file();
  if (!command || !file) return false;
  uint8_t entry[kEntrySize] = {};
  entry[0] = static_cast<uint8_t>(command->size());
  std::copy(command->begin(), command->end(), entry + 1);
  return file->write(offset, entry, 1 + command->size());
}

std::string CpuPage::load(size_t offset) {
  SettingsFile *file = demo_.settings_file();
  uint8_t entry[kEntrySize] = {};
  if (!file || !file->read(offset, entry, sizeof entry)) return "";
  return entry_digits(entry, sizeof entry);
}

std::optional<std::string> CpuPage::key(CpuKey k, const std::string &command_digits) {
  switch (k) {
    case CpuKey::F2:
    case CpuKey::F3:
    case CpuKey::F4:
    case CpuKey::F5:
      store(slot_offset(1 + static_cast<int>(k) - static_cast<int>(CpuKey::F2)), command_digits);
      return std::nullopt;
    case CpuKey::F6:
    case CpuKey::F7:
    case CpuKey::F8:
    case CpuKey::F9:
      return load(slot_offset(1 + static_cast<int>(k) - static_cast<int>(CpuKey::F6)));
    case CpuKey::F12:
      if (store(history_offset(write_), command_digits)) write_ = (write_ + 1) % kHistory;
      return std::nullopt;
    case CpuKey::PageUp:
    case CpuKey::PageDown:
      read_ = (read_ + (k == CpuKey::PageUp ? kHistory - 1 : 1)) % kHistory;
      write_ = read_;
      return load(history_offset(read_));
    case CpuKey::Escape:
      return std::string();
  }
  return std::nullopt;
}

}  // namespace demo
