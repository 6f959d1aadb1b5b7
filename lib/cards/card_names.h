// The card names that people type: one row per card the reader's slot can
// hold, read by the command-line tool (its commands and `detect`) and by the
// virtual reader (`--card`, its help and man page). Header-only, so the
// programs share it without the library exporting anything new.
//
// Each card has one canonical name, the spelling the library's operation
// names use ("4442" as in srd_4442, "24c64" as in srd_24c64); the long chip
// name ("SLE4442", "AT24C64") in any case, and the canonical name in any
// case, are accepted wherever a name is read. The virtual reader keeps each
// card in its state file under the long name in lower case ("sle4442").
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace ktic::cards {

struct CardName {
  const char *name;  // canonical: what the tool's commands and --card take
  const char *chip;  // the chip's own name
  const char *about;
  // What chk_card answers for this card in the Unix builds; 0 when none of
  // its type tests recognises the card (a card that shares another's answer
  // carries that answer).
  int detect;
};

inline constexpr CardName kCardNames[] = {
    {"4442", "SLE4442", "256 bytes, protection bits over 0-31, code FF FF FF (3 tries)", 21},
    {"4432", "SLE4432", "the SLE4442 without a code", 21},
    {"4428", "SLE4428", "1024 bytes with a protection bit each, code FF FF (8 tries)", 31},
    {"4418", "SLE4418", "the SLE4428 without a code", 0},
    {"4406", "SLE4406", "13 bytes, transport code FF FF FF (3 tries), a counter once personalised", 41},
    {"4404", "SLE4404", "52 bytes written bit by bit, user code FF FF (4 tries), erase code FF FF FF FF", 40},
    {"101", "AT88SC101", "172 bytes, one application zone, code F0 F0 (8 tries)", 0},
    {"102", "AT88SC102", "178 bytes, two application zones, code F0 F0 (4 tries)", 51},
    {"1604", "AT88SC1604", "2007 bytes in four zones, codes F0 F0 (8 tries)", 52},
    {"1604b", "AT88SC1604B", "2042 bytes in four zones, codes F0 F0 (8 tries)", 53},
    {"24c01a", "AT24C01A", "I2C EEPROM, 128 bytes", 1},
    {"24c02", "AT24C02", "I2C EEPROM, 256 bytes", 2},
    {"24c04", "AT24C04", "I2C EEPROM, 512 bytes", 3},
    {"24c08", "AT24C08", "I2C EEPROM, 1 KiB", 4},
    {"24c16", "AT24C16", "I2C EEPROM, 2 KiB", 5},
    {"24c32", "AT24C32", "I2C EEPROM, 4 KiB", 6},
    {"24c64", "AT24C64", "I2C EEPROM, 8 KiB", 7},
    {"93c46a", "AT93C46A", "three-wire EEPROM, 64 16-bit words", 60},
    {"93c46", "AT93C46", "three-wire EEPROM, 128 bytes", 61},
    {"93c57", "AT93C57", "three-wire EEPROM, 256 bytes", 62},
    {"93c66", "AT93C66", "three-wire EEPROM, 512 bytes", 0},
    {"45d041", "AT45D041", "serial flash, 2048 pages of 264 bytes", 10},
    {"cpu", "CPU", "microprocessor card, T=1", 0},
    {"none", "none", "no card: the slot is empty", 0},
};

namespace detail {

inline bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace detail

// The row for a spelling: the canonical or the chip name, in any case.
inline const CardName *find_card_name(std::string_view spelling) {
  for (const CardName &c : kCardNames)
    if (detail::same_letters(spelling, c.name) || detail::same_letters(spelling, c.chip)) return &c;
  return nullptr;
}

// "4442", "sle4442", "SLE4442" -> "4442"; nullptr for an unknown name.
inline const char *canonical_card_name(std::string_view spelling) {
  const CardName *c = find_card_name(spelling);
  return c ? c->name : nullptr;
}

// The canonical names, comma separated, for messages.
inline std::string card_name_list() {
  std::string s;
  for (const CardName &c : kCardNames) {
    if (!s.empty()) s += ", ";
    s += c.name;
  }
  return s;
}

// The long chip name in lower case: the key of a card in the virtual
// reader's state file ("sle4442", "at24c64", "cpu", "none").
inline std::string chip_key(const CardName &c) {
  std::string s = c.chip;
  for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace ktic::cards
