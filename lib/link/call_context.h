// What a reader object lends the link for the length of one call made on
// it: a signal that cancels the call's waits, the reader's own trace, its
// own waits and its extra identification codes. The classic calls run with
// none of these (the context is empty), so they behave as they always did.
//
// The context belongs to the calling thread: a reader object's call sets it
// on entry and restores it on exit (CallContextScope).
#pragma once

#include <atomic>
#include <cstdint>

#include "ktic.h"
#include "link/waits.h"

namespace ktic {

// Raised by ktic_cancel from any thread; the waiting thread sees it within
// one poll. On Unix wake_fd becomes readable when it is raised, so a wait in
// poll() ends at once; without it the link waits in short slices and looks
// at the flag between them.
struct CancelSignal {
  std::atomic<bool> raised{false};
  int wake_fd = -1;
};

// Extra identification codes a reader object accepts in its type tests
// (kind: cards::IdKind). Asked only while the reader's call runs, during
// which nobody changes them.
struct IdCodes {
  virtual ~IdCodes() = default;
  virtual bool match(int kind, const uint8_t *got) const = 0;
};

struct CallContext {
  const CancelSignal *cancel = nullptr;
  ktic_trace_fn trace = nullptr;
  void *trace_ctx = nullptr;
  const Waits *waits = nullptr;
  const IdCodes *idcodes = nullptr;
};

CallContext &call_context();

inline bool cancel_raised() {
  const CancelSignal *c = call_context().cancel;
  return c && c->raised.load(std::memory_order_acquire);
}

class CallContextScope {
 public:
  explicit CallContextScope(const CallContext &c) : saved_(call_context()) { call_context() = c; }
  ~CallContextScope() { call_context() = saved_; }
  CallContextScope(const CallContextScope &) = delete;
  CallContextScope &operator=(const CallContextScope &) = delete;

 private:
  CallContext saved_;
};

}  // namespace ktic
