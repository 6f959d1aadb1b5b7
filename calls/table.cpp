// Rows of the operations every build has.
#include "calls/table_rows.h"

namespace ktic::calls {

const std::vector<Call> &table() {
  static const std::vector<Call> rows = [] {
    std::vector<Call> r = {
        // Frames and exchange
        {KTIC_OP(cr_bcc, "nx"), -1, 0, KTIC_THUNK(cr_bcc), "check byte of data", "@0"},
        {KTIC_OP(ck_bcc, "nx"), -1, 0, KTIC_THUNK(ck_bcc), "0 if the bytes xor to 0", "@0"},
        {KTIC_OP(send_com, "hnx"), -1, 0, KTIC_THUNK(send_com), "send raw bytes"},
        {KTIC_OP(receive_com, "ho"), -1, 260, KTIC_THUNK(receive_com), "receive one frame"},
        {KTIC_OP(receive_com0, "ho"), -1, 260, KTIC_THUNK(receive_com0), "receive one frame, long wait"},
        {KTIC_OP(ic_exit, "h"), -1, 0, KTIC_THUNK(ic_exit), "close the port"},
        // Identification and line speed
        {KTIC_OP(srd_ver, "hno"), 1, 0, KTIC_THUNK(srd_ver), "reader version (length 10 or 18)"},
        {KTIC_OP(get_status0, "hr"), -1, 0, KTIC_THUNK(get_status0), "card status, one try"},
        {KTIC_OP(set_baud, "hn"), -1, 0, KTIC_THUNK(set_baud), "set the reader's line speed"},
        // Reader services
        {KTIC_OP(get_status, "hr"), -1, 0, KTIC_THUNK(get_status), "card status"},
        {KTIC_OP(turn_on, "h"), -1, 0, KTIC_THUNK(turn_on), "power on"},
        {KTIC_OP(turn_off, "h"), -1, 0, KTIC_THUNK(turn_off), "power off"},
        {KTIC_OP(auto_pull, "h"), -1, 0, KTIC_THUNK(auto_pull), "eject the card"},
        {KTIC_OP(dv_beep, "hn"), -1, 0, KTIC_THUNK(dv_beep), "sound the beeper"},
        {KTIC_OP(srd_snr, "hno"), 1, 0, KTIC_THUNK(srd_snr), "serial number (length 16)"},
        {KTIC_OP(srd_eeprom, "hnno"), 2, 0, KTIC_THUNK(srd_eeprom), "read reader memory (address, length)"},
        {KTIC_OP(swr_eeprom, "hnnx"), -1, 0, KTIC_THUNK(swr_eeprom), "write reader memory (address, length, data)"},
        {KTIC_OP(srd_dvsc, "hno"), 1, 0, KTIC_THUNK(srd_dvsc), "read the device password (length 3)"},
        {KTIC_OP(swr_dvsc, "hnx"), -1, 0, KTIC_THUNK(swr_dvsc), "write the device password (length 3)"},
        {KTIC_OP(cmp_dvsc, "hnx"), -1, 0, KTIC_THUNK(cmp_dvsc), "present the device password (length 3)"},
        {KTIC_OP(setsc_md, "hn"), -1, 0, KTIC_THUNK(setsc_md), "0: password in effect, else not"},
        {KTIC_OP(val_read, "hr"), -1, 0, KTIC_THUNK(val_read), "read the counter"},
        {KTIC_OP(swr_value, "hn"), -1, 0, KTIC_THUNK(swr_value), "write the counter"},
        {KTIC_OP(val_set, "hn"), -1, 0, KTIC_THUNK(val_set), "write the counter and check it"},
        // DES
        {KTIC_OP(ic_encrypt, "xxno"), 2, 0, KTIC_THUNK(ic_encrypt), "DES-encrypt (key, data, length)", "8,@2", 8},
        {KTIC_OP(ic_decrypt, "xxno"), 2, 0, KTIC_THUNK(ic_decrypt), "DES-decrypt (key, data, length)", "8,@2", 8},
        {KTIC_OP(DES_Encrypt, "xnxno"), 3, 0, KTIC_THUNK(DES_Encrypt), "DES-encrypt (key, key length, data, length)", "@1,@3", 8},
        {KTIC_OP(DES_Decrypt, "xnxno"), 3, 0, KTIC_THUNK(DES_Decrypt), "DES-decrypt (key, key length, data, length)", "@1,@3", 8},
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
