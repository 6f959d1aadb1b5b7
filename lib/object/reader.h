// The reader object: everything of one open reader (its classic handle,
// waits, trace, identification codes, cancel signal, transaction and last
// error), the table that names readers by generation-checked identifiers,
// and ReaderCall, the guard that every exported reader call constructs at
// its top.
//
// Lifetime. A ktic_reader value is an identifier, never a pointer: the
// table maps it to a shared Reader, and identifiers count up and are never
// given out twice. ktic_close takes the reader out of the table, marks it
// dead, cancels the call running on it and waits (bounded) until that call
// has left before it closes the port; a call in flight holds its own
// reference, so the memory stays until it returns. A close that gave up
// waiting (KT_ERR_HELD) leaves the closing of the port to the last
// reference, which the call still running holds: the port closes as it
// leaves, and the device can be opened again. Closed readers are never
// found again, so no thread can reach another reader through a stale value,
// and the port's classic handle (a descriptor number the system reuses) is
// not closed while a call still uses it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ktic.h"
#include "link/call_context.h"

namespace ktic::object {

// Extra identification codes of one reader, per card kind (cards::IdKind).
class ReaderIdCodes final : public IdCodes {
 public:
  static constexpr int kKinds = 9;
  static constexpr size_t kMaxCodes = 20;
  bool match(int kind, const uint8_t *got) const override;
  void set(int kind, size_t count, size_t code_size, const unsigned char *codes);

 private:
  std::string lists_[kKinds];  // codes of code_size bytes, one after another
  size_t sizes_[kKinds] = {};
};

struct ErrorRecord {
  int code = 0;
  int sys_errno = 0;
  const char *step = "";  // a name that lives as long as the program: recording a failure never allocates
};

struct Reader {
  Reader();
  ~Reader();
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  int icdev = -1;  // the classic handle of the port underneath
  Waits waits{};
  bool own_waits = false;

  // Cancel: raised by ktic_cancel, lowered when the call it ended leaves.
  CancelSignal cancel;
  int wake_write = -1;  // write end of the wake descriptor's pipe (Unix), or -1

  // The turn: which thread's call runs, who holds a transaction. Guarded by m.
  std::mutex m;
  std::condition_variable turn;
  bool dead = false;
  // ktic_close gave up on a call that would not leave: the port is closed
  // when the last reference to the reader goes, as that call leaves.
  bool close_when_free = false;
  bool in_call = false;
  std::thread::id call_thread;
  std::thread::id txn_owner;
  int txn_depth = 0;
  ktic_trace_fn trace = nullptr;
  void *trace_ctx = nullptr;
  ReaderIdCodes idcodes;  // changed only within the reader's own call

  std::mutex error_lock;
  ErrorRecord last_error;

  void record(int code, const char *step, int sys_errno);
  // Raises or lowers the cancel signal (with m held).
  void raise_cancel();
  void lower_cancel();
};

// The table of open readers.
ktic_reader *enter_reader(std::shared_ptr<Reader> r);
std::shared_ptr<Reader> find_reader(ktic_reader *id);
std::shared_ptr<Reader> take_reader(ktic_reader *id);  // removes it

// The longest a call waits for its turn (another thread's call or
// transaction) before it gives up with KT_ERR_HELD.
constexpr int kTurnWaitMs = 30000;

// One exported call on a reader: constructed at the top of the call, it
// finds the reader, waits for its turn, lends the link the reader's context
// (call_context.h) and, when it goes out of scope, ends the link operation,
// lowers a cancel that ended the call and lets the next call in; its
// CallHold lets go of the port.
class ReaderCall {
 public:
  ReaderCall(ktic_reader *id, const char *step);
  ~ReaderCall();
  ReaderCall(const ReaderCall &) = delete;
  ReaderCall &operator=(const ReaderCall &) = delete;

  // Non-zero when the call may not run (closed reader, turn not given).
  int refused() const { return refused_; }
  int dev() const { return reader_->icdev; }
  Reader &reader() { return *reader_; }
  // The call's result: ends the link operation, turns a failure that a
  // cancel caused into KT_ERR_CANCELLED, and records a failure.
  int done(int code);
  // A failure found before anything was sent (bad argument): recorded too.
  int fail(int code) { return done(code); }

 private:
  CallHold hold_;  // first: constructed before anything reaches the port
  std::shared_ptr<Reader> reader_;
  const char *step_;
  int refused_ = 0;
  bool entered_ = false;
  std::optional<CallContextScope> context_;
};

// Platform parts: the cancel signal's wake descriptor (Unix pipe; none on
// Windows, where the link waits in slices), and opening a device.
bool make_wake(Reader &r);
void wake(const Reader &r);
void drain_wake(const Reader &r);
void close_wake(Reader &r);

struct OpenFailure {
  const char *step = "open";
  int sys_errno = 0;
};
// Opens device for the reader with the checked options; the classic handle
// or a negative code (failure filled in). A line speed the port cannot run
// at is refused with kErrOptions before anything is opened.
int open_device(const char *device, const ktic_options &o, OpenFailure &failure);

// The SAM's supply on or off (object/sam_power_*.cpp).
int sam_power(int dev, bool on);

// Whether this build opens a serial device (terminal false; Windows: a COM
// port) or a terminal's auxiliary port at bps.
bool opens_speed(long bps, bool terminal);

}  // namespace ktic::object
