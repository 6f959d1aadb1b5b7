// How the demo reaches the reader: five small numbers, kept in the settings
// file and compared against the copy taken at the last connection.
#pragma once

#include <cstdint>

namespace demo {

enum class Mode : uint8_t { Serial = 0, Parallel = 1, Automatic = 2 };

// The line speeds the form offers, by list index.
constexpr long kLineSpeeds[] = {1200, 2400, 4800, 9600, 19200, 28800, 38400, 57600, 115200};
constexpr int kLineSpeedCount = 9;
constexpr int kDefaultSpeedIndex = 3;  // 9600

// The parallel ports the form offers, by list index.
constexpr int kParallelPorts[] = {0x378, 0x278};
constexpr const char *kParallelPortNames[] = {"0x378", "0x278"};
constexpr int kSerialPortCount = 4;  // COM1..COM4

struct ConnectionSettings {
  uint8_t mode = static_cast<uint8_t>(Mode::Automatic);
  uint8_t serial_port = 0;                  // 0..3: COM1..COM4, the port number ic_init takes
  uint8_t speed_index = kDefaultSpeedIndex;  // into kLineSpeeds
  uint8_t parallel_port = 0;                // 0: 0x378, 1: 0x278
  uint8_t parallel_transfer = 1;            // 0: full byte, 1: half byte

  Mode mode_value() const { return static_cast<Mode>(mode); }
  // Any index outside the list means 9600.
  long line_speed() const { return speed_index < kLineSpeedCount ? kLineSpeeds[speed_index] : 9600; }
  int parallel_base() const { return kParallelPorts[parallel_port & 1]; }
  const char *parallel_name() const { return kParallelPortNames[parallel_port & 1]; }
  // The library counts the other way: 1 full byte, 0 half byte.
  int transfer_value() const { return parallel_transfer == 0 ? 1 : 0; }
  bool full_byte() const { return parallel_transfer == 0; }

  bool operator==(const ConnectionSettings &o) const {
    return mode == o.mode && serial_port == o.serial_port && speed_index == o.speed_index &&
           parallel_port == o.parallel_port && parallel_transfer == o.parallel_transfer;
  }
  bool operator!=(const ConnectionSettings &o) const { return !(*this == o); }
};

// The settings as the settings file keeps them (offsets 1-5). A value no
// control can show keeps its default (the line speed's list reads any index
// it lacks as 9600, so that byte is kept as it stands).
inline ConnectionSettings settings_from_bytes(const uint8_t five[5]) {
  const ConnectionSettings d;
  ConnectionSettings s;
  s.mode = five[0] <= 2 ? five[0] : d.mode;
  s.serial_port = five[1] < kSerialPortCount ? five[1] : d.serial_port;
  s.speed_index = five[2];
  s.parallel_port = five[3] <= 1 ? five[3] : d.parallel_port;
  s.parallel_transfer = five[4] <= 1 ? five[4] : d.parallel_transfer;
  return s;
}

// The list index of a line speed; a speed the list lacks gives 9600's.
inline uint8_t speed_index_of(long bps) {
  for (int i = 0; i < kLineSpeedCount; ++i)
    if (kLineSpeeds[i] == bps) return static_cast<uint8_t>(i);
  return kDefaultSpeedIndex;
}

}  // namespace demo
