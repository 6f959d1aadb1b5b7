/*
 * Builds the tool's command table and turns typed words into an operation's arguments. commands()
 * joins the listed groups once, match() picks the entry whose words begin the typed arguments,
 * lay_out() checks the word count and fills the entry's layout string, and an entry's check
 * function can refuse words before anything runs. The pointer match() returns points into the
 * table commands() keeps.
 */
#include "tools/ktic/commands.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "calls/calls.h"
#include "tools/ktic/open_reader.h"

namespace ktic::tool {

namespace {

// The counter never goes below zero: dec refuses it, so inc and set take no
// negative amount either.
std::string not_negative(const std::vector<std::string> &words) {
  long long v;
  // Only a word that parses in the 32-bit signed range and is below zero is refused; "-5" gives
  // the error, while "7" or "abc" pass here.
  if (!words.empty() && calls::parse_number(words[0], -2147483648LL, 2147483647LL, v) && v < 0)
    return "the amount must not be negative: " + words[0];
  return "";
}

// set_baud writes 9600 for any speed the reader lacks: refuse those.
std::string known_speed(const std::vector<std::string> &words) {
  // Passes only when the first word parses in 0..10000000 and equals one of reader_speeds(); with
  // no word at all the error text has nothing after "not".
  long long v = 0;
  const bool number = !words.empty() && calls::parse_number(words[0], 0, 10000000, v);
  for (long s : reader_speeds())
    if (number && v == s) return "";
  return "the reader takes these line speeds: " + reader_speed_list() + " (not " + (words.empty() ? "" : words[0]) +
         ")";
}

}  // namespace

const std::vector<Command> &commands() {
  // Built once on the first call, in the order of the groups below, so the references and pointers
  // handed out stay valid for the whole run.
  static const std::vector<Command> all = [] {
    std::vector<Command> c;
    // journal_commands and db_commands are not in this list, so this loop adds none of their
    // entries.
    for (auto group : {reader_commands, security_commands, eeprom_commands, cpu_commands, issue_commands, detect_commands})
      for (const Command &k : group()) c.push_back(k);
    return c;
  }();
  return all;
}

// Each row gives, in order: the words, the operation, the layout, the min and max word counts, the
// usage, text output, needs a reader, the runner, the help line and the optional check.
std::vector<Command> reader_commands() {
  return {
      {"ver", "srd_ver", "18", 0, 0, "ver", true, true, nullptr,
       "the reader's version string"},
      {"libver", "lib_ver", "", 0, 0, "libver", true, false, nullptr,
       "the library's version string (no reader needed)"},
      {"status", "get_status", "", 0, 0, "status", false, true, nullptr,
       "1 when a card is in the slot, else 0"},
      {"beep", "dv_beep", "$1?10", 0, 1, "beep [TIME]", false, true, nullptr,
       "sound the buzzer for TIME tens of milliseconds (default 10)"},
      {"eject", "auto_pull", "", 0, 0, "eject", false, true, nullptr,
       "push the card out of the slot"},
      {"on", "turn_on", "", 0, 0, "on", false, true, nullptr,
       "power the card's contacts on"},
      {"off", "turn_off", "", 0, 0, "off", false, true, nullptr,
       "power the card's contacts off"},
      {"snr", "srd_snr", "16", 0, 0, "snr", false, true, nullptr,
       "the reader's serial number"},
      {"eeprom read", "srd_eeprom", "$1 $2", 2, 2, "eeprom read ADDR LEN", false, true, nullptr,
       "read LEN bytes of the reader's own memory (0-383) from ADDR"},
      {"eeprom write", "swr_eeprom", "$1 #2 $2", 2, 2, "eeprom write ADDR HEX", false, true, nullptr,
       "write bytes to the reader's own memory at ADDR"},
      {"password read", "srd_dvsc", "3", 0, 0, "password read", false, true, nullptr,
       "the reader's 3-byte password"},
      {"password compare", "cmp_dvsc", "3 $1", 1, 1, "password compare HEX6", false, true, nullptr,
       "present the reader's password (needed while it is on)"},
      {"password change", "swr_dvsc", "3 $1", 1, 1, "password change HEX6", false, true, nullptr,
       "set a new reader password"},
      {"password on", "setsc_md", "0", 0, 0, "password on", false, true, nullptr,
       "require the reader's password"},
      {"password off", "setsc_md", "1", 0, 0, "password off", false, true, nullptr,
       "stop requiring the reader's password"},
      {"counter read", "val_read", "", 0, 0, "counter read", false, true, nullptr,
       "the reader's counter"},
      {"counter set", "val_set", "$1", 1, 1, "counter set N", false, true, nullptr,
       "set the reader's counter to N (0 or more)", not_negative},
      {"counter inc", "val_inc", "$1?1", 0, 1, "counter inc [N]", false, true, nullptr,
       "add N (default 1) to the reader's counter", not_negative},
      {"counter dec", "val_dec", "$1?1", 0, 1, "counter dec [N]", false, true, nullptr,
       "take N (default 1) from the reader's counter; never below zero", not_negative},
      {"speed probe", "chk_baud", "@config", 0, 0, "speed probe", false, false, nullptr,
       "find the line speed the reader answers at"},
      {"speed set", "set_baud", "$1", 1, 1, "speed set BPS", false, true, nullptr,
       "set the reader's line speed (then use --speed BPS)", known_speed},
  };
}

const Command *match(const std::vector<std::string> &args, size_t &used) {
  const Command *best = nullptr;
  size_t best_len = 0;
  // Each entry's words must match the first args one by one. "eeprom read 0 8" matches "eeprom
  // read" with 2 words, and a one-word entry could not beat that.
  for (const Command &c : commands()) {
    std::istringstream in(c.words);
    std::string w;
    size_t n = 0;
    bool ok = true;
    while (in >> w) {
      if (n >= args.size() || args[n] != w) {
        ok = false;
        break;
      }
      ++n;
    }
    // A strict comparison, so the earlier entry in the table wins a tie, and with no match the
    // result is null with used 0.
    if (ok && n > best_len) {
      best = &c;
      best_len = n;
    }
  }
  used = best_len;
  return best;
}

std::vector<std::string> lay_out(const Command &c, const std::vector<std::string> &words, std::string &err) {
  std::vector<std::string> out;
  // The word count is checked before any layout token is read, so a wrong count gives only the
  // usage text.
  if (int(words.size()) < c.min_words || int(words.size()) > c.max_words) {
    err = std::string("usage: ktic ") + c.usage;
    return out;
  }
  std::istringstream in(c.layout);
  std::string t;
  while (in >> t) {
    // "$1?10" gives k = 1 and the default "10", so "beep" with no words yields "10". A word number
    // past the words given, with no default, yields "".
    if ((t[0] == '$' || t[0] == '#') && t.size() > 1 && std::isdigit(static_cast<unsigned char>(t[1]))) {
      size_t k = std::strtoul(t.c_str() + 1, nullptr, 10);
      const char *dflt = std::strchr(t.c_str(), '?');
      std::string w = k >= 1 && k <= words.size() ? words[k - 1] : dflt ? dflt + 1 : "";
      if (t[0] == '#') {
        std::vector<uint8_t> bytes;
        if (!calls::parse_hex(w, bytes)) {
          err = "bad hex: " + w;
          return {};
        }
        // "#k" stands for the byte count of hex word k. "eeprom write 5 A1B2" with layout "$1 #2
        // $2" lays out 5, 2, A1B2.
        w = std::to_string(bytes.size());
      }
      out.push_back(w);
    } else {
      out.push_back(t);
    }
  }
  return out;
}

}  // namespace ktic::tool
