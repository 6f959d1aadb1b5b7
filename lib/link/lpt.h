// The parallel-port transport of the Windows build.
#pragma once

#include "link/transport.h"

namespace ktic {

constexpr int kLptHalfByte = 6666;  // handle of the parallel port in half-byte mode
constexpr int kLptFullByte = 8888;  // and in full-byte mode

// Opens the parallel port at I/O address base in the given mode (0 half
// byte, 1 full byte); returns its handle or a code.
int lpt_open(int base, long mode);
Transport &lpt_transport(int icdev);

}  // namespace ktic
