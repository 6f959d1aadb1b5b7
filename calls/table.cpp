// Rows of the operations every build has.
#include "calls/table_rows.h"

namespace ktic::calls {

const std::vector<Call> &table() {
  static const std::vector<Call> rows = [] {
    std::vector<Call> r = {
        // Frames and exchange
        {"cr_bcc", "nx", kAll, -1, 0, KTIC_THUNK(cr_bcc), "check byte of data", "@0"},
        {"ck_bcc", "nx", kAll, -1, 0, KTIC_THUNK(ck_bcc), "0 if the bytes xor to 0", "@0"},
        {"send_com", "hnx", kAll, -1, 0, KTIC_THUNK(send_com), "send raw bytes"},
        {"receive_com", "ho", kAll, -1, 260, KTIC_THUNK(receive_com), "receive one frame"},
        {"receive_com0", "ho", kAll, -1, 260, KTIC_THUNK(receive_com0), "receive one frame, long wait"},
        {"ic_exit", "h", kAll, -1, 0, KTIC_THUNK(ic_exit), "close the port"},
        // Identification and line speed
        {"srd_ver", "hno", kAll, 1, 0, KTIC_THUNK(srd_ver), "reader version (length 10 or 18)"},
        {"get_status0", "hr", kAll, -1, 0, KTIC_THUNK(get_status0), "card status, one try"},
        {"set_baud", "hn", kAll, -1, 0, KTIC_THUNK(set_baud), "set the reader's line speed"},
        // Reader services
        {"get_status", "hr", kAll, -1, 0, KTIC_THUNK(get_status), "card status"},
        {"turn_on", "h", kAll, -1, 0, KTIC_THUNK(turn_on), "power on"},
        {"turn_off", "h", kAll, -1, 0, KTIC_THUNK(turn_off), "power off"},
        {"auto_pull", "h", kAll, -1, 0, KTIC_THUNK(auto_pull), "eject the card"},
        {"dv_beep", "hn", kAll, -1, 0, KTIC_THUNK(dv_beep), "sound the beeper"},
        {"srd_snr", "hno", kAll, 1, 0, KTIC_THUNK(srd_snr), "serial number (length 16)"},
        {"srd_eeprom", "hnno", kAll, 2, 0, KTIC_THUNK(srd_eeprom), "read reader memory (address, length)"},
        {"swr_eeprom", "hnnx", kAll, -1, 0, KTIC_THUNK(swr_eeprom), "write reader memory (address, length, data)"},
        {"srd_dvsc", "hno", kAll, 1, 0, KTIC_THUNK(srd_dvsc), "read the device password (length 3)"},
        {"swr_dvsc", "hnx", kAll, -1, 0, KTIC_THUNK(swr_dvsc), "write the device password (length 3)"},
        {"cmp_dvsc", "hnx", kAll, -1, 0, KTIC_THUNK(cmp_dvsc), "present the device password (length 3)"},
        {"setsc_md", "hn", kAll, -1, 0, KTIC_THUNK(setsc_md), "0: password in effect, else not"},
        {"val_read", "hr", kAll, -1, 0, KTIC_THUNK(val_read), "read the counter"},
        {"swr_value", "hn", kAll, -1, 0, KTIC_THUNK(swr_value), "write the counter"},
        {"val_set", "hn", kAll, -1, 0, KTIC_THUNK(val_set), "write the counter and check it"},
        // DES
        {"ic_encrypt", "xxno", kAll, 2, 0, KTIC_THUNK(ic_encrypt), "DES-encrypt (key, data, length)", "8,@2", 8},
        {"ic_decrypt", "xxno", kAll, 2, 0, KTIC_THUNK(ic_decrypt), "DES-decrypt (key, data, length)", "8,@2", 8},
        {"DES_Encrypt", "xnxno", kAll, 3, 0, KTIC_THUNK(DES_Encrypt), "DES-encrypt (key, key length, data, length)", "@1,@3", 8},
        {"DES_Decrypt", "xnxno", kAll, 3, 0, KTIC_THUNK(DES_Decrypt), "DES-decrypt (key, key length, data, length)", "@1,@3", 8},
    };
    add_build_rows(r);
    add_security_rows(r);
    add_eeprom_rows(r);
    add_cpu_rows(r);
    return r;
  }();
  return rows;
}

const Call *find(std::string_view name) {
  for (const Call &c : table())
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace ktic::calls
