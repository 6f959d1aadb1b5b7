// Which of the three builds this translation unit belongs to. Code that
// differs between builds says `if constexpr (kFlavour == Flavour::Windows)`
// next to the shared path instead of growing #ifdef blocks.
#pragma once

#include "ktic.h"

namespace ktic {

enum class Flavour { Linux = KTIC_FLAVOUR_LINUX, Sco = KTIC_FLAVOUR_SCO, Windows = KTIC_FLAVOUR_WINDOWS };

constexpr Flavour kFlavour = static_cast<Flavour>(KTIC_FLAVOUR);
constexpr bool kUnix = kFlavour != Flavour::Windows;

// Results cross the C boundary as kt_int: 16-bit in the Windows build, so
// -131 reaches a Windows caller as 0xFF7D.
constexpr kt_int result(int code) { return static_cast<kt_int>(code); }

}  // namespace ktic
