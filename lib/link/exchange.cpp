#include "link/exchange.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "common/errors.h"
#include "common/flavour.h"
#include "link/call_context.h"
#include "link/ports.h"

namespace ktic {

namespace {

// The trace hook is process-wide: set from any thread, read by every
// exchange. Off (the usual case) costs one atomic load.
std::atomic<bool> g_tracing{false};
std::mutex g_trace_lock;
ktic_trace_fn g_trace = nullptr;
void *g_trace_ctx = nullptr;

void trace(int direction, const uint8_t *bytes, size_t len) {
  if (!len) return;
  // A reader object's own trace first, then the process-wide hook.
  const CallContext &c = call_context();
  if (c.trace) c.trace(direction, bytes, static_cast<int>(len), c.trace_ctx);
  if (!g_tracing.load(std::memory_order_acquire)) return;
  ktic_trace_fn fn;
  void *ctx;
  {
    std::lock_guard<std::mutex> g(g_trace_lock);
    fn = g_trace;
    ctx = g_trace_ctx;
  }
  if (fn) fn(direction, bytes, static_cast<int>(len), ctx);
}

// After a receive failed, the rest of that answer may still be on its way.
// The next request on that port first lets the line fall quiet, so those
// bytes are never taken for the next answer: a whole stale frame would pass
// every check. The failing call itself still returns at once.
constexpr int kQuietMs = 200;

// The waits of this call: the reader object's own, else the port's.
Waits waits_of(const Transport &t) {
  const Waits *w = call_context().waits;
  return w ? *w : t.waits();
}

// One read of the frame loop. A cancellable call whose port cannot be woken
// (no wake descriptor) waits in slices and looks at the signal between them.
constexpr int kCancelSliceMs = 20;

int read_for_call(Transport &t, uint8_t *buf, size_t max, int limit_ms, bool early) {
  const CancelSignal *c = call_context().cancel;
  if (!c) return t.read_some(buf, max, limit_ms, early);
  if (c->raised.load(std::memory_order_acquire)) return kErrCancelled;
  if (c->wake_fd >= 0) return t.read_some(buf, max, limit_ms, early);
  const Deadline deadline(limit_ms);
  for (;;) {
    const int slice = std::min(deadline.remaining_ms(), kCancelSliceMs);
    const int n = t.read_some(buf, max, slice, early);
    if (n != kErrTimeout) return n;
    if (c->raised.load(std::memory_order_acquire)) return kErrCancelled;
    if (deadline.expired()) return n;
  }
}

void settle_line(Port &p) {
  if (!p.line_dirty) return;
  p.line_dirty = false;
  Transport &t = *p.transport;
  const Deadline limit(waits_of(t).per_byte_ms);
  uint8_t b;
  while (!limit.expired() && !cancel_raised() && t.read_byte(b, kQuietMs) == 0) {
  }
}

int send_bytes(Port &p, const uint8_t *data, size_t len) {
  if (cancel_raised()) return kErrCancelled;
  settle_line(p);
  Transport &t = *p.transport;
  if (int rc = t.before_request(); rc < 0) return rc;
  trace(0, data, len);
  int rc = t.send(data, len);
  if (rc > 0) rc = kErrSend;
  if (rc != 0) note_link_failure(rc);
  return rc;
}

int receive_frame(Transport &t, Response &out, FirstWait first, uint8_t *seen, size_t &nseen) {
  // Some ports count the data with both length bytes (transport.h).
  ResponseParser parser(t.wide_length(first));
  const Waits w = waits_of(t);
  int limit = first_wait_ms(w, first);
  // Each read asks for what the frame is sure to take yet, so a frame comes
  // in two reads (the shortest frame, then the rest of the data) and never
  // a byte past it is taken. The first read waits before it looks: the
  // answer was only just asked for.
  bool early = true;
  uint8_t buf[kRecvBuf];
  for (;;) {
    const int n = read_for_call(t, buf, parser.room(), limit, early);
    if (n < 0) return n;
    early = false;
    limit = w.per_byte_ms;
    for (int i = 0; i < n && nseen < kRecvBuf; ++i) seen[nseen++] = buf[i];  // the trace shows all that came
    for (int i = 0; i < n; ++i) {
      switch (parser.feed(buf[i])) {
        case ResponseParser::Step::More:
          continue;
        case ResponseParser::Step::Frame:
          out = *parser.frame();
          return kOk;
        case ResponseParser::Step::BadLead:
          return kUnix ? kErrLead : kErrLeadWin;
        case ResponseParser::Step::BadBcc:
          return kUnix ? kErrBcc : kErrBccCheck;
        case ResponseParser::Step::TooLong:
          // A length that cannot fit a receive buffer: not a frame we can take.
          return kErrLeadWin;
      }
    }
  }
}

int receive(int icdev, Response &out, FirstWait first) {
  Port *p = operation_port(icdev);
  if (!p) return kErrPort;
  Transport &t = *p->transport;
  uint8_t seen[kRecvBuf];
  size_t nseen = 0;
  int rc = receive_frame(t, out, first, seen, nseen);
  if (rc != 0) {
    p->line_dirty = true;
    note_link_failure(rc);
  }
  t.after_response();
  trace(1, seen, nseen);
  return rc;
}

}  // namespace

CallContext &call_context() {
  thread_local CallContext c;
  return c;
}

int send_request(int icdev, const Request &req) {
  const auto bytes = req.bytes();
  return send_raw(icdev, bytes.data(), req.size());
}

int send_raw(int icdev, const uint8_t *data, size_t len) {
  Port *p = operation_port(icdev);
  return p ? send_bytes(*p, data, len) : kErrPort;
}

int receive_response(int icdev, Response &out, FirstWait first) { return receive(icdev, out, first); }

int transact(int icdev, const Request &req, Response &out, FirstWait first) {
  if (int rc = send_request(icdev, req); rc != 0) return rc;
  return receive(icdev, out, first);
}

int exchange(int icdev, const Request &req, Response &out, FirstWait first) {
  if (int rc = transact(icdev, req, out, first); rc != 0) return rc;
  return out.status() ? status_code(out.status()) : kOk;
}

int exchange(int icdev, const Request &req, FirstWait first) {
  Response r;
  return exchange(icdev, req, r, first);
}

int take(const Response &r, uint8_t *dst, size_t n) {
  if (r.data_size() < n) return kErrShort;
  r.copy_data(dst, n);
  return kOk;
}

}  // namespace ktic

using namespace ktic;

extern "C" {

void ktic_set_trace(ktic_trace_fn fn, void *ctx) try {
  std::lock_guard<std::mutex> g(g_trace_lock);
  g_trace = fn;
  g_trace_ctx = ctx;
  g_tracing.store(fn != nullptr, std::memory_order_release);
} catch (...) {}

kt_int cr_bcc(kt_int len, const unsigned char *data) try {
  return len > 0 ? bcc(data, static_cast<size_t>(len)) : 0;
} catch (...) { return ktic::failed_call(); }

kt_int ck_bcc(kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  return call(cr_bcc(len, data) == 0 ? kOk : kErrBccCheck);
} catch (...) { return ktic::failed_call(); }

// The transport's count is the result, unchanged: positive on success as
// callers of sendchar have always seen it, where every other call gives 0.
kt_int sendchar(int icdev, unsigned char c) try {
  ktic::CallHold call;
  Port *p = operation_port(icdev);
  return call(p ? p->transport->send_byte(c) : kErrPort);
} catch (...) { return ktic::failed_call(); }

kt_int send_com(int icdev, kt_int len, const unsigned char *data) try {
  ktic::CallHold call;
  if (len < 0) return call(kErrLength);
  return call(send_raw(icdev, data, static_cast<size_t>(len)));
} catch (...) { return ktic::failed_call(); }

static kt_int read_one(int icdev, unsigned char *c, int (*limit)(const Waits &)) {
  ktic::CallHold call;
  Port *p = operation_port(icdev);
  if (!p) return call(kErrPort);
  Transport &t = *p->transport;
  uint8_t b;
  int rc = t.read_byte(b, limit(t.waits()));
  if (rc == 0) *c = b;
  return call(rc);
}

kt_int receive_data(int icdev, unsigned char *c) try {
  ktic::CallHold call;
  return read_one(icdev, c, [](const Waits &w) { return w.per_byte_ms; });
} catch (...) { return ktic::failed_call(); }
kt_int receive_data_2k(int icdev, unsigned char *c) try {
  ktic::CallHold call;
  return read_one(icdev, c, [](const Waits &w) { return w.first_normal_ms; });
} catch (...) { return ktic::failed_call(); }
kt_int receive_data_8k(int icdev, unsigned char *c) try {
  ktic::CallHold call;
  return read_one(icdev, c, [](const Waits &w) { return w.first_long_ms; });
} catch (...) { return ktic::failed_call(); }

static kt_int receive_into(int icdev, unsigned char *buf, FirstWait first) {
  ktic::CallHold call;
  Response r;
  int rc = receive(icdev, r, first);
  if (rc == 0) std::memcpy(buf, r.raw(), r.size());
  return call(rc);
}

kt_int receive_com(int icdev, unsigned char *buf) try {
  ktic::CallHold call; return receive_into(icdev, buf, FirstWait::Normal);
} catch (...) { return ktic::failed_call(); }
kt_int receive_com0(int icdev, unsigned char *buf) try {
  ktic::CallHold call; return receive_into(icdev, buf, FirstWait::Long);
} catch (...) { return ktic::failed_call(); }

kt_int ic_delay(long usec) try {
  if (usec > 0) sleep_us(usec);
  return 10;
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
