// The table of open ports. Each handle a caller holds names one Port: its
// transport (descriptor or Windows handle, configuration, terminal strings)
// and the state of its line. Every exchange finds its port here, so a handle
// that was never opened, or was closed, reaches nothing.
//
// One operation at a time per port: the first exchange of an exported call
// takes the port's lock and the call keeps it until its CallHold (common/
// flavour.h), constructed at the call's top, ends. Two threads on one
// handle are so serialised call by call, while threads on different handles
// never wait for each other. An exported call made from inside another one
// runs within the outer call's hold.
#pragma once

#include <memory>
#include <mutex>

#include "common/errors.h"
#include "link/transport.h"

namespace ktic {

struct Port {
  explicit Port(std::unique_ptr<Transport> t) : owned(std::move(t)), transport(owned.get()) {}
  explicit Port(Transport *t) : transport(t) {}

  std::mutex lock;  // held by the thread whose operation uses the port
  // The fields below are used only with the lock held.
  bool open = true;  // cleared when the handle is closed
  // After a receive failed, the rest of that answer may still be on its way
  // (a reader that sent noise first, or whose answer stalled). The next
  // request first lets the line fall quiet.
  bool line_dirty = false;
  std::unique_ptr<Transport> owned;
  Transport *transport;
  // The block-protocol state of the card and the SAM behind this port
  // (lib/cpu owns its type): it lives and dies with the handle.
  std::shared_ptr<void> card_blocks;
};

// Enters t into the table under the handle icdev. An entry of the same
// number that is still there (its handle was closed behind the library's
// back, or a Windows COM handle took a parallel port's number) is marked
// closed and replaced, unless replaceable says it may not be: then nothing
// changes and the result is kErrBusy.
int add_port(int icdev, std::unique_ptr<Transport> t, bool (*replaceable)(const Port &) = nullptr);

// The port of icdev for the calling thread's operation, its lock held: the
// first call of an operation looks the handle up and waits for the lock;
// later calls of the same operation get the same port at once. nullptr for
// a handle that is not open: the operation then holds nothing, and (unless
// refusal_counts is false) ends with the port error whatever code it
// returns.
Port *operation_port(int icdev, bool refusal_counts = true);

// For an operation that sends nothing: the port error for a handle that is
// not open, else 0.
inline int check_port(int icdev) { return operation_port(icdev) ? 0 : kErrPort; }

// Takes icdev out of the table. Called within an operation on icdev (the
// caller then closes the transport's descriptor while still holding the
// lock): later and waiting calls on the handle find it closed.
void remove_port(int icdev, Port &p);

// Ends the calling thread's operation with the given code, letting go of
// the port it holds unless a CallHold is open; returns the code the
// operation returns (the port error for an operation that reached for a
// handle that is not open). For code that reaches the link without an
// exported call (tests, fuzzers).
int end_operation(int code);
// Whether the calling thread holds a port (for tests: no exported call
// returns with a port held).
bool operation_held();

// The link's code of the first exchange in the calling thread's operation
// that failed for want of a good answer (nothing came, a byte could not be
// sent, the answer was broken, the handle is not open), or 0. Lets an
// operation made of other operations, which read every failure as "no",
// tell a reader that stopped answering from a card that said no.
void note_link_failure(int code);
int link_failure();

// Keeps the calling thread's operation open across several exported calls
// made from one (a detection run, a counter's read and write): the same as
// the hold every exported call has.
using OperationScope = CallHold;

// Makes every exchange use t instead of the table, whatever the handle
// (nullptr: the table again). For tests and fuzzing, which feed the link
// from memory.
void override_transport(Transport *t);

}  // namespace ktic
