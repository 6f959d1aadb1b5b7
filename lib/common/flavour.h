// Which of the three builds this translation unit belongs to. Code that
// differs between builds says `if constexpr (kFlavour == Flavour::Windows)`
// next to the shared path instead of growing #ifdef blocks.
#pragma once

#include "ktic.h"

namespace ktic {

enum class Flavour { Linux = KTIC_FLAVOUR_LINUX, Sco = KTIC_FLAVOUR_SCO, Windows = KTIC_FLAVOUR_WINDOWS };

constexpr Flavour kFlavour = static_cast<Flavour>(KTIC_FLAVOUR);
constexpr bool kUnix = kFlavour != Flavour::Windows;

// The hold of one exported call on the port it uses: every exported call
// constructs one at its top, and its end lets go of the port (link/ports.h),
// however the call returns. Holds nest: a call made from inside another (a
// type test in a detection run, a counter's read and write) runs within the
// outer call's hold, and only the outermost one lets go.
class CallHold {
 public:
  CallHold();
  ~CallHold();
  CallHold(const CallHold &) = delete;
  CallHold &operator=(const CallHold &) = delete;
  // The call's result: the port error when the call reached for a handle
  // that is not open (whatever its own code made of that failure, a type
  // test's "not this card", say), else code.
  int code(int code) const;
  // The same as the interface's integer: 16-bit in the Windows build, so
  // -131 reaches a Windows caller as 0xFF7D.
  kt_int operator()(int c) const { return static_cast<kt_int>(code(c)); }
};

}  // namespace ktic
