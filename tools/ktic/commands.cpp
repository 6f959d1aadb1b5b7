#include "tools/ktic/commands.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "calls/calls.h"

namespace ktic::tool {

const std::vector<Command> &commands() {
  static const std::vector<Command> all = [] {
    std::vector<Command> c;
    for (auto group : {reader_commands, security_commands, eeprom_commands, cpu_commands, issue_commands, detect_commands})
      for (const Command &k : group()) c.push_back(k);
    return c;
  }();
  return all;
}

std::vector<Command> reader_commands() {
  return {
      {"ver", "srd_ver", "18", 0, 0, "ver", true},
      {"libver", "lib_ver", "", 0, 0, "libver", true, false},
      {"status", "get_status", "", 0, 0, "status"},
      {"beep", "dv_beep", "$1?10", 0, 1, "beep [TIME]"},
      {"eject", "auto_pull", "", 0, 0, "eject"},
      {"on", "turn_on", "", 0, 0, "on"},
      {"off", "turn_off", "", 0, 0, "off"},
      {"snr", "srd_snr", "16", 0, 0, "snr"},
      {"eeprom read", "srd_eeprom", "$1 $2", 2, 2, "eeprom read ADDR LEN"},
      {"eeprom write", "swr_eeprom", "$1 #2 $2", 2, 2, "eeprom write ADDR HEX"},
      {"password read", "srd_dvsc", "3", 0, 0, "password read"},
      {"password compare", "cmp_dvsc", "3 $1", 1, 1, "password compare HEX6"},
      {"password change", "swr_dvsc", "3 $1", 1, 1, "password change HEX6"},
      {"password on", "setsc_md", "0", 0, 0, "password on"},
      {"password off", "setsc_md", "1", 0, 0, "password off"},
      {"counter read", "val_read", "", 0, 0, "counter read"},
      {"counter set", "val_set", "$1", 1, 1, "counter set N"},
      {"counter inc", "val_inc", "$1?1", 0, 1, "counter inc [N]"},
      {"counter dec", "val_dec", "$1?1", 0, 1, "counter dec [N]"},
      {"speed probe", "chk_baud", "@config", 0, 0, "speed probe", false, false},
      {"speed set", "set_baud", "$1", 1, 1, "speed set BPS"},
  };
}

const Command *match(const std::vector<std::string> &args, size_t &used) {
  const Command *best = nullptr;
  size_t best_len = 0;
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
  if (int(words.size()) < c.min_words || int(words.size()) > c.max_words) {
    err = std::string("usage: ktic ") + c.usage;
    return out;
  }
  std::istringstream in(c.layout);
  std::string t;
  while (in >> t) {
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
