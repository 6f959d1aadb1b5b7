// Which of the three builds this translation unit belongs to. Code that
// differs between builds says `if constexpr (kFlavour == Flavour::Windows)`
// next to the shared path instead of growing #ifdef blocks.
#pragma once

#include "ktic.h"

namespace ktic {

enum class Flavour { Linux = KTIC_FLAVOUR_LINUX, Sco = KTIC_FLAVOUR_SCO, Windows = KTIC_FLAVOUR_WINDOWS };

constexpr Flavour kFlavour = static_cast<Flavour>(KTIC_FLAVOUR);
constexpr bool kUnix = kFlavour != Flavour::Windows;

// Ends the calling thread's operation on a port (link/ports.h).
int end_operation(int code);

// Results cross the C boundary as kt_int: 16-bit in the Windows build, so
// -131 reaches a Windows caller as 0xFF7D. Every exported operation returns
// through here, which ends its hold on the port it used (and turns the
// result of an operation on a handle that is not open into the port error).
inline kt_int result(int code) { return static_cast<kt_int>(end_operation(code)); }

}  // namespace ktic
