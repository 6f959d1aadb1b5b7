// The sizes a replayed statement's counting rule measures against, read
// from the chips' own facts.
#include "calls/replay.h"
#include "cards/eeprom_facts.h"
#include "cards/security_facts.h"
#include "common/flavour.h"
#include "common/reader_map.h"

namespace ktic::calls {

namespace {

namespace sec = ktic::facts;
namespace eep = ktic::eeprom;

// Chips addressed by (address, count): the operation name's suffix and the
// chip's size in counted units.
struct Linear {
  std::string_view chip;
  long long size;
  unsigned unit;
};

const std::vector<Linear> &linear_chips() {
  static const std::vector<Linear> chips = [] {
    std::vector<Linear> v;
    for (const eep::I2cChip &c : eep::kI2c) v.push_back({c.name, c.capacity, 1});
    for (const eep::ThreeWireChip &c : eep::kThreeWire) v.push_back({c.name, c.units, c.unit});
    v.push_back({"4442", sec::sle4442::kSize, 1});
    v.push_back({"4432", sec::sle4442::kSize, 1});
    v.push_back({"4428", sec::sle4428::kSize, 1});
    v.push_back({"4418", sec::sle4428::kSize, 1});
    v.push_back({"4404", sec::sle4404::kSize, 1});
    v.push_back({"4406", sec::sle4406::kSize, 1});
    v.push_back({"eeprom", ktic::reader_map::kGeneralSize, 1});
    return v;
  }();
  return chips;
}

// The AT88SC zone sizes: writes and erases up to the highest address a write
// may reach, reads to the end of the card's space.
long long zone_size(std::string_view chip, bool read, long long zone) {
  if (zone < 0) return -1;
  if (chip == "102") {
    if (zone >= 3) return -1;
    return sec::at88sc102::kZones[zone].write_limit;
  }
  const sec::at88sc1604::Chip *c = chip == "1604" ? &sec::at88sc1604::k1604 : chip == "1604b" ? &sec::at88sc1604::k1604b : nullptr;
  if (!c || zone >= 5) return -1;
  const sec::at88sc1604::Area &a = c->areas[zone];
  if (read) return c->space - a.offset;
  // The Windows build lets a write reach further into area 4.
  if constexpr (ktic::kFlavour == ktic::Flavour::Windows)
    if (zone == 4) return c->write_max4_win + 1;
  return a.write_max + 1;
}

}  // namespace

long long effective_count(long long count, long long data_units, long long remaining) {
  if (data_units < 0) data_units = remaining;
  if (count == 0) return data_units != 0 ? data_units : remaining;
  if (count == -1) return data_units < remaining ? data_units : remaining;
  return count;
}

bool count_limit(const Statement &st, CountLimit &lim) {
  lim = CountLimit();
  const std::string &n = st.name;
  const size_t us = n.find('_');
  if (us == std::string::npos) return false;
  const std::string_view op = std::string_view(n).substr(0, us + 1);
  const std::string_view chip = std::string_view(n).substr(us + 1);

  if (n == "cpu_protocol") {
    lim.size = 256;
    return true;
  }
  if (n == "swr_45d041" || n == "srd_45d041" || n == "write_45" || n == "read_45") {
    lim.size = eep::at45::kSize;
    lim.page_size = eep::at45::kPageSize;
    lim.address = st.args[0] * eep::at45::kPageSize + st.args[1];
    lim.count_arg = 2;
    return true;
  }
  if (chip == "102" || chip == "1604" || chip == "1604b") {
    if (op != "swr_" && op != "srd_" && op != "ser_") return false;
    lim.size = zone_size(chip, op == "srd_", st.args[0]);
    lim.address = st.args[1];
    lim.count_arg = 2;
    return true;
  }
  if (n == "ser_4404") {
    lim.size = sec::sle4404::kNoEraseFrom;  // the erasable bytes before the application area
    lim.address = st.args[0];
    lim.count_arg = 1;
    return true;
  }
  if (op != "swr_" && op != "srd_" && op != "pwr_" && op != "wrwpb_" && op != "rdwpb_") return false;
  for (const Linear &c : linear_chips()) {
    if (c.chip != chip) continue;
    lim.size = c.size;
    lim.unit = c.unit;
    // Only the first bytes of these two carry protection bits.
    if (op == "pwr_" && (chip == "4442" || chip == "4432")) lim.size = sec::sle4442::kGuarded;
    lim.address = st.args[0];
    lim.count_arg = 1;
    return true;
  }
  return false;
}

}  // namespace ktic::calls
