// Runs under wine: opens the virtual reader through a COM port with the
// real Win32 calls and goes through the reader services. Prints one line per
// step and "N passed, M failed" at the end; exits non-zero on a failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ktic.h"

namespace {

int passed = 0, failed = 0;

void check(bool ok, const char *what, int rc) {
  std::printf("%s %s (%d)\n", ok ? "ok  " : "FAIL", what, rc);
  (ok ? passed : failed)++;
}

}  // namespace

int main(int argc, char **argv) {
  const kt_int port = argc > 1 ? static_cast<kt_int>(std::atoi(argv[1])) : 6;  // 6: COM7
  int dev = ic_init(port, 9600);
  check(dev >= 0, "ic_init", dev);
  if (dev < 0) {
    std::printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }
  // Windows refuses a second open of a held port; what wine does is told,
  // not judged.
  int second = ic_init(port, 9600);
  std::printf("info second open of the port: %d\n", second);
  if (second >= 0) ic_exit(second);

  unsigned char ver[18] = {0};
  int rc = srd_ver(dev, 18, ver);
  check(rc == 0 && ver[0] != 0, "srd_ver", rc);
  kt_int state = -1;
  rc = get_status(dev, &state);
  check(rc == 0 && state >= 0, "get_status", rc);
  unsigned char snr[16];
  rc = srd_snr(dev, 16, snr);
  check(rc == 0, "srd_snr", rc);
  rc = srd_snr(dev, 15, snr);
  check(rc == -143, "srd_snr refuses length 15", rc);

  unsigned char data[200], back[200];
  for (int i = 0; i < 200; ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  rc = swr_eeprom(dev, 100, 200, data);
  check(rc == 0, "swr_eeprom 200 bytes in two pieces", rc);
  std::memset(back, 0, sizeof back);
  rc = srd_eeprom(dev, 100, 200, back);
  check(rc == 0 && std::memcmp(data, back, sizeof data) == 0, "srd_eeprom reads them back", rc);

  rc = val_set(dev, 258);
  kt_long v = 0;
  int rc2 = val_read(dev, &v);
  check(rc == 0 && rc2 == 0 && v == 258, "val_set and val_read", rc ? rc : rc2);
  rc = dv_beep(dev, 5);
  check(rc == 0, "dv_beep", rc);
  rc = ic_exit(dev);
  check(rc == 0, "ic_exit", rc);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
