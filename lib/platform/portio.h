// The registers of a PC parallel port, as the parallel-port transport sees
// them. On the hardware the library was made for, they are three I/O
// addresses read and written with the processor's port instructions; a user
// program on a modern system reaches them only through a driver, so the
// transport talks to this small interface and a backend does the rest.
//
// Registers, relative to the port's base address:
//   Data     base + 0   written by the host; read back, or read from the
//                       peer while control bit 5 (data lines as input) is set
//   Status   base + 1   read only: lines driven by the peer
//   Control  base + 2   written by the host: lines 0-3 and bit 5
//
// Contract for a backend:
//   read(r)    the register's value now. Never blocks for long: a backend
//              that lost its device answers 0x00 (no line raised) at once,
//              so the transport's waits end by their time limits.
//   write(r,v) sets the register; the peer sees writes in the order made.
//              Control bit 5 switches the data lines' direction, bits 0-3
//              are the strobe, auto-feed, initialise and select-in lines in
//              the register's own sense (the connector inverts some: the
//              register's sense is what counts here). Bits 4, 6, 7 are kept
//              by no backend.
//
// Backends (chosen per base address when a port is claimed):
//   ppdev:DEVICE   Linux's parallel-port driver, e.g. ppdev:/dev/parport0
//   sim:PATH       the virtual reader's register model, served by
//                  `ktic-sim --lpt PATH` on a local socket
//   the test hook  set_port_io_factory(): tests put a model in-process
// The backend for base B is taken from the environment variable KTIC_LPT_B
// (B in hex without 0x, e.g. KTIC_LPT_378), else KTIC_LPT. With neither set,
// 0x378 is ppdev:/dev/parport0 and 0x278 is ppdev:/dev/parport1; any other
// base has no port. On Windows itself no backend reaches the registers: a
// claim fails with -136.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ktic {

enum class LptReg : uint8_t { Data = 0, Status = 1, Control = 2 };

class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual uint8_t read(LptReg r) = 0;
  virtual void write(LptReg r, uint8_t v) = 0;
};

// Claims the parallel port at base and keeps it as the process's one
// parallel port (a port claimed before is let go, unless it is the same
// base, which is kept as it is). Returns it, or nullptr and *code: -149 when
// another program holds the port, -136 for any other failure. Whoever keeps
// the returned pointer (an open handle's transport) keeps the port: one let
// go of while a handle still uses it lives on until that handle closes.
std::shared_ptr<PortIo> claim_port_io(unsigned base, int *code);

// Tests: while a factory is set, claims go to it instead of the backends
// above (a factory that returns nullptr fails the claim with -136). Setting
// or clearing it lets go of the port held now; while a parallel handle is
// open, nothing changes and the result is false.
using PortIoFactory = std::function<std::unique_ptr<PortIo>(unsigned base)>;
bool set_port_io_factory(PortIoFactory factory);

// The backends by name, for the claim and for tests; nullptr and *code when
// the port cannot be had. A backend this build lacks fails with -136.
std::unique_ptr<PortIo> open_ppdev_port(const std::string &device, int *code);
std::unique_ptr<PortIo> open_sim_port(const std::string &path, int *code);
// Parses "ppdev:DEVICE" or "sim:PATH" and opens it.
std::unique_ptr<PortIo> open_port_io(const std::string &spec, int *code);

// The channel of the sim backend, shared with the virtual reader. On
// connecting, the host gets one byte: kPortChannelReady, or kPortChannelBusy
// (another host has the port; the channel is closed). Then the host sends two
// bytes per access, op and value: op bit 7 set is a write of value to
// register op & 3; otherwise a read of register op & 3, answered with one
// byte (the value byte of a read is 0).
constexpr uint8_t kPortChannelWrite = 0x80;
constexpr uint8_t kPortChannelReady = 'K';
constexpr uint8_t kPortChannelBusy = 'B';

}  // namespace ktic
