// The tool's commands for the EEPROM and flash cards, one set per card:
//   ktic 24c64 read ADDR LEN        ktic 24c64 write ADDR HEX     ktic 24c64 check
//   ktic 93c46a read WORD WORDS     ktic 93c46a write WORD WORDS HEX (2 bytes a word)
//   ktic 93c66 erase-all|write-all
//   ktic 45d041 read PAGE OFFSET LEN    ktic 45d041 write PAGE OFFSET HEX    ktic 45d041 status
//   ktic probe up02|up04|up08|up16|up32|up57
// Long transfers show their progress on a terminal (output.cpp).
#include <deque>
#include <string>

#include "tools/ktic/commands.h"

namespace ktic::tool {

namespace {

// Command words and usage lines live as long as the table.
const char *keep(std::string s) {
  static std::deque<std::string> texts;
  texts.push_back(std::move(s));
  return texts.back().c_str();
}

void add_card(std::vector<Command> &c, const std::string &chip, bool words, bool whole_chip) {
  const std::string unit = words ? "WORD WORDS" : "ADDR LEN";
  c.push_back({keep(chip + " read"), keep("srd_" + chip), "$1 $2", 2, 2, keep(chip + " read " + unit)});
  if (words)  // the data are two bytes a word, so the count of words is given
    c.push_back({keep(chip + " write"), keep("swr_" + chip), "$1 $2 $3", 3, 3, keep(chip + " write WORD WORDS HEX")});
  else
    c.push_back({keep(chip + " write"), keep("swr_" + chip), "$1 #2 $2", 2, 2, keep(chip + " write ADDR HEX")});
  c.push_back({keep(chip + " check"), keep("chk_" + chip), "", 0, 0, keep(chip + " check")});
  if (whole_chip) {
    c.push_back({keep(chip + " erase-all"), keep("eral_" + chip), "", 0, 0, keep(chip + " erase-all")});
    c.push_back({keep(chip + " write-all"), keep("wral_" + chip), "", 0, 0, keep(chip + " write-all")});
  }
}

}  // namespace

std::vector<Command> eeprom_commands() {
  std::vector<Command> c;
  for (const char *chip : {"24c01a", "24c02", "24c04", "24c08", "24c16", "24c32", "24c64"}) add_card(c, chip, false, false);
  add_card(c, "93c46a", true, true);
  for (const char *chip : {"93c46", "93c57", "93c66"}) add_card(c, chip, false, true);
  c.push_back({"45d041 read", "srd_45d041", "$1 $2 $3", 3, 3, "45d041 read PAGE OFFSET LEN"});
  c.push_back({"45d041 write", "swr_45d041", "$1 $2 #3 $3", 3, 3, "45d041 write PAGE OFFSET HEX"});
  c.push_back({"45d041 status", "rdstrg_45d041", "", 0, 0, "45d041 status"});
  c.push_back({"45d041 check", "chk_45d041", "", 0, 0, "45d041 check"});
  for (const char *size : {"02", "04", "08", "16", "32", "57"})
    c.push_back({keep(std::string("probe up") + size), keep(std::string("chk_up") + size), "", 0, 0,
                 keep(std::string("probe up") + size)});
  return c;
}

}  // namespace ktic::tool
