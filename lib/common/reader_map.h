// The reader's own memory map, reached with commands 0xB6 (write) and 0xB7
// (read) and card type 0x80. Shared with the virtual reader.
#pragma once

#include <cstdint>

namespace ktic::reader_map {

constexpr unsigned kGeneral = 0x000;      // general-purpose memory for applications
constexpr unsigned kGeneralSize = 384;    // 0x000..0x17F
constexpr unsigned kConfig = 0x180;       // line-speed code (bits 0-3), parallel mode (bits 4-7)
constexpr unsigned kPasswordSwitch = 0x181;  // 0x00 = password in effect, 0xFF = not
constexpr unsigned kPassword = 0x182;     // 3 bytes
constexpr unsigned kPasswordSize = 3;
constexpr unsigned kCounter = 0x185;      // 4 bytes, signed, least significant first
constexpr unsigned kCounterSize = 4;
constexpr unsigned kSerial = 0x190;       // 16 bytes, read only
constexpr unsigned kSerialSize = 16;
constexpr unsigned kSize = 0x1A0;         // whole map

constexpr uint8_t kPasswordOn = 0x00;
constexpr uint8_t kPasswordOff = 0xFF;

// Line-speed codes of the configuration byte, indexed by code.
constexpr long kSpeedOfCode[] = {0, 1200, 2400, 4800, 9600, 19200, 28800, 38400, 57600, 115200};
constexpr int kSpeedCodeCount = 10;
constexpr uint8_t kModeMask = 0xF0;  // parallel transfer mode: 0xF0 full byte, 0x00 half byte

inline int speed_code(long bps) {
  for (int c = 1; c < kSpeedCodeCount; ++c)
    if (kSpeedOfCode[c] == bps) return c;
  return 0;
}

}  // namespace ktic::reader_map
