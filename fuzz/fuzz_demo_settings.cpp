// The demo's settings image: any bytes as the file's content. The
// connection settings come out within what the form's controls can show
// and are stored as they were read; every command slot and history entry
// reads as a command the CPU page takes and writes back the same way.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "demo/core/connection_settings.h"
#include "demo/core/cpu_command.h"
#include "demo/core/cpu_page.h"
#include "demo/core/settings_file.h"

using namespace demo;

namespace {

void check_entry(const uint8_t *data, size_t size, size_t offset) {
  if (offset >= size) return;
  const size_t n = std::min(size - offset, CpuPage::kEntrySize);
  const std::string digits = entry_digits(data + offset, n);
  if (digits.size() % 2 != 0 || digits.size() > 2 * (n - 1)) std::abort();
  std::vector<uint8_t> command;
  if (command_from_digits(digits, &command) != CommandInput::Ok) std::abort();
  if (command.size() != std::min<size_t>(data[offset], n - 1)) std::abort();
  if (!std::equal(command.begin(), command.end(), data + offset + 1)) std::abort();
  // Stored again as the page stores it, it reads back the same.
  uint8_t entry[CpuPage::kEntrySize] = {};
  entry[0] = static_cast<uint8_t>(command.size());
  std::copy(command.begin(), command.end(), entry + 1);
  if (entry_digits(entry, sizeof entry) != digits) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= SettingsFile::kSettingsOffset + 5) {
    const ConnectionSettings s = settings_from_bytes(data + SettingsFile::kSettingsOffset);
    if (s.mode > 2 || s.serial_port >= kSerialPortCount || s.parallel_port > 1 || s.parallel_transfer > 1) std::abort();
    const long speed = s.line_speed();
    if (speed_index_of(speed) != (s.speed_index < kLineSpeedCount ? s.speed_index : kDefaultSpeedIndex)) std::abort();
    const uint8_t back[5] = {s.mode, s.serial_port, s.speed_index, s.parallel_port, s.parallel_transfer};
    if (!(settings_from_bytes(back) == s)) std::abort();
  }
  for (int k = 1; k <= CpuPage::kSlots; ++k) check_entry(data, size, slot_offset(k));
  for (int i = 0; i < CpuPage::kHistory; ++i) check_entry(data, size, history_offset(i));
  return 0;
}
