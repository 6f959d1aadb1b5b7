// The line speeds the builds open a serial port at, by mode: on Unix a
// direct line or the auxiliary port of the user's terminal, on Windows a COM
// port; any other requested speed opens at 9600 (and ktic_open refuses it).
// Header-only, so that the command-line tool takes exactly the speeds the
// library opens.
#pragma once

namespace ktic::line_speeds {

struct Row {
  long bps;
  bool linux_direct, linux_aux, sco, windows_com;
};

inline constexpr Row kRows[] = {
    {1200, false, true, true, true},   {2400, false, true, true, true},    {4800, false, true, true, true},
    {9600, true, true, true, true},    {19200, true, true, true, true},    {28800, false, false, false, true},
    {38400, true, false, true, true},  {57600, true, false, false, true},  {115200, true, false, false, true},
};

// True when a Linux build opens the line at bps itself in that mode.
inline constexpr bool linux_opens(long bps, bool direct) {
  for (const Row &r : kRows)
    if (r.bps == bps) return direct ? r.linux_direct : r.linux_aux;
  return false;
}

}  // namespace ktic::line_speeds
