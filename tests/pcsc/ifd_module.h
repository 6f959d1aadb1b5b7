// The driver module loaded as pcscd loads it, with the entry points pcscd
// calls; and the hex helpers the tests share.
#pragma once

extern "C" {
#include <PCSC/ifdhandler.h>
}
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace pcsctest {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string &s) {
  Bytes out;
  std::string digits;
  for (char c : s)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string to_hex(const Bytes &b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

struct IfdModule {
  void *handle = nullptr;
  RESPONSECODE (*create)(DWORD, LPSTR) = nullptr;
  RESPONSECODE (*close)(DWORD) = nullptr;
  RESPONSECODE (*presence)(DWORD) = nullptr;
  RESPONSECODE (*power)(DWORD, DWORD, PUCHAR, PDWORD) = nullptr;
  RESPONSECODE (*transmit)(DWORD, SCARD_IO_HEADER, PUCHAR, DWORD, PUCHAR, PDWORD, PSCARD_IO_HEADER) = nullptr;
  RESPONSECODE (*get_caps)(DWORD, DWORD, PDWORD, PUCHAR) = nullptr;
  RESPONSECODE (*set_protocol)(DWORD, DWORD, UCHAR, UCHAR, UCHAR, UCHAR) = nullptr;
  RESPONSECODE (*control)(DWORD, DWORD, PUCHAR, DWORD, PUCHAR, DWORD, LPDWORD) = nullptr;

  static IfdModule &get() {
    static IfdModule m = load();
    return m;
  }

 private:
  template <class F>
  static void bind(void *h, const char *name, F &f) {
    f = reinterpret_cast<F>(::dlsym(h, name));
  }
  static IfdModule load() {
    IfdModule m;
    m.handle = ::dlopen(KTIC_IFD_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) return m;
    bind(m.handle, "IFDHCreateChannelByName", m.create);
    bind(m.handle, "IFDHCloseChannel", m.close);
    bind(m.handle, "IFDHICCPresence", m.presence);
    bind(m.handle, "IFDHPowerICC", m.power);
    bind(m.handle, "IFDHTransmitToICC", m.transmit);
    bind(m.handle, "IFDHGetCapabilities", m.get_caps);
    bind(m.handle, "IFDHSetProtocolParameters", m.set_protocol);
    bind(m.handle, "IFDHControl", m.control);
    return m;
  }
};

}  // namespace pcsctest
