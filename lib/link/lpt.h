// The parallel-port transport of the Windows build.
#pragma once

#include "link/transport.h"

namespace ktic {

constexpr int kLptHalfByte = 6666;  // handle of the parallel port in half-byte mode
constexpr int kLptFullByte = 8888;  // and in full-byte mode

struct Port;

// Opens the parallel port at I/O address base in the given mode (0 half
// byte, 1 full byte) and enters it in the table of ports; returns its
// handle or a code.
int lpt_open(int base, long mode);
// Whether the port is a parallel port.
bool lpt_handle(const Port &p);

}  // namespace ktic
