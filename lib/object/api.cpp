// The exported reader object calls. Each one that reaches a reader runs in
// reader_call (a ReaderCall, object/reader.h, and the barrier that turns
// anything thrown into a code), checks its arguments before anything is
// sent, then runs the chip's or the reader's own operation with the
// reader's classic handle, so the wire sees exactly what the classic call
// sends. The calls that reach no reader catch everything themselves.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cards/card_names.h"
#include "cpu/atr.h"
#include "common/errors.h"
#include "cpu/cpu.h"
#include "cpu/detect.h"
#include "cpu/t1.h"
#include "link/line_speeds.h"
#include "link/ports.h"
#include "link/protocol.h"
#include "object/card_table.h"
#include "object/reader.h"

namespace ktic::object {

// Called by ktic_counter_add with the reader's classic handle and the caller's delta.
int counter_add(int dev, int32_t delta);  // object/counter_*.cpp

namespace {

// Counts and addresses reach the chip's call as kt_int (16-bit in the
// Windows build): one the integer cannot carry is out of every range.
bool fits(size_t n, kt_int &out) {
  // Any size above kt_int's maximum is refused and out is left untouched. For example, with a
  // 16-bit kt_int, 40000 exceeds 32767 and returns false.
  if (n > size_t(std::numeric_limits<kt_int>::max())) return false;
  out = static_cast<kt_int>(n);
  return true;
}

// Kept per thread, so ktic_open_error reports the last failed ktic_open of the calling thread
// only. Each failing open overwrites it, and a successful open leaves it as it was.
thread_local ErrorRecord t_open_error;

// o is zeroed and sized first, so a null given yields all defaults; zero waits mean keep the
// port's own. A given struct of another size is refused before anything is copied. Once copied, a
// negative baud or any wait outside 0..60000 ms is refused; for example, first_ms 70000 gives
// kErrOptions.
int check_options(const ktic_options *given, ktic_options &o) {
  std::memset(&o, 0, sizeof o);
  o.size = sizeof o;
  if (!given) return kOk;
  if (given->size != sizeof(ktic_options)) return kErrOptions;
  o = *given;
  if (o.baud < 0) return kErrOptions;
  for (int32_t w : {o.first_ms, o.long_ms, o.byte_ms})
    if (w < 0 || w > 60000) return kErrOptions;
  return kOk;
}

// snprintf truncates every text to its field and always terminates it. A zero code leaves text
// empty, and a zero errno leaves sys_text empty.
void fill(ktic_error &e, const ErrorRecord &rec) {
  static std::mutex strerror_lock;  // strerror's text may be shared
  e.code = rec.code;
  e.sys_errno = rec.sys_errno;
  std::snprintf(e.step, sizeof e.step, "%s", rec.step);
  std::snprintf(e.text, sizeof e.text, "%s", rec.code ? ktic_strerror(rec.code) : "");
  // The lock covers only the strerror copy, so concurrent fills never read its text while another
  // call may be changing it.
  std::lock_guard<std::mutex> g(strerror_lock);
  std::snprintf(e.sys_text, sizeof e.sys_text, "%s", rec.sys_errno ? std::strerror(rec.sys_errno) : "");
}

// One exported call on a reader: its turn and context (ReaderCall), then
// run(call), which checks the arguments and runs the operation. It is also
// the barrier at the C interface: whatever the call throws (memory that
// ran out, say) ends it with KT_ERR_MEMORY or KT_ERR_INTERNAL, recorded in
// the reader's error record, never an exception in a C caller.
template <class Run>
int reader_call(ktic_reader *reader, const char *step, Run &&run) noexcept {
  // The outer catch handles a throw while the ReaderCall is being made; with no call to record it,
  // the code is only returned. A nonzero refused() ends the call before run with that code. A
  // throw inside run is recorded through call.fail.
  try {
    ReaderCall call(reader, step);
    if (call.refused()) return call.refused();
    try {
      return run(call);
    } catch (...) {
      return call.fail(failed_call());
    }
  } catch (...) {
    return failed_call();
  }
}

// The row of a card name, or the code that refuses it.
const CardOps *card_row(const char *name, int &rc) {
  // rc is always set: kErrArgument for a null name, kErrCard for an unknown one, and kOk when a
  // row is found.
  if (!name) {
    rc = kErrArgument;
    return nullptr;
  }
  const CardOps *c = find_card(name);
  rc = c ? kOk : kErrCard;
  return c;
}

// What every card call does first: the turn, the card's row and the entry.
// run(call, row) returns the operation's code.
template <class Entry, class Run>
int card_call(ktic_reader *reader, const char *step, const char *card, Entry cards::ChipCalls::*entry, Run &&run) {
  // The name is checked before the entry, so an unknown card reports kErrCard even where
  // kErrUnsupported would also apply. run returns a bare code, and call.done records it.
  return reader_call(reader, step, [&](ReaderCall &call) {
    int rc;
    const CardOps *row = card_row(card, rc);
    if (!row) return call.fail(rc);
    if (!(row->calls->*entry)) return call.fail(kErrUnsupported);
    return call.done(run(call, *row));
  });
}

// The same for an operation on one of a chip's two codes (KTIC_CODE_SECURITY,
// KTIC_CODE_ERASE) or flags (KTIC_FLAG_PROTECT, KTIC_FLAG_READ): which
// picks the entry. run(call, row, op) returns the operation's code.
static_assert(KTIC_CODE_SECURITY == 0 && KTIC_CODE_ERASE == 1 && KTIC_FLAG_PROTECT == 0 && KTIC_FLAG_READ == 1,
              "which indexes the pairs of the chips' calls");
// which is checked only after the card name, so a bad name wins over a bad which. A which other
// than 0 or 1 is refused before it can index the two-element array.
template <class Op, class Run>
int pair_call(ktic_reader *reader, const char *step, const char *card, Op (cards::ChipCalls::*pair)[2], int which,
              Run &&run) {
  return reader_call(reader, step, [&](ReaderCall &call) {
    int rc;
    const CardOps *row = card_row(card, rc);
    if (!row) return call.fail(rc);
    if (which != 0 && which != 1) return call.fail(kErrArgument);
    const Op &op = (row->calls->*pair)[which];
    if (!op) return call.fail(kErrUnsupported);
    return call.done(run(call, *row, op));
  });
}

// The address is checked first, so when both are too large the result is kErrAddress. a and l are
// meaningful only when this returns kOk.
int transfer_args(unsigned addr, size_t len, kt_int &a, kt_int &l) {
  if (!fits(addr, a)) return kErrAddress;
  if (!fits(len, l)) return kErrLength;
  return kOk;
}

// Card kinds of the identification codes (cards::IdKind), by short name.
// The SLE4432's test is the SLE4442's, and the SLE4418 has no
// identification bytes: codes for them would never be looked at.
int id_kind(const char *short_name) {
  // A name's position in kKinds is its kind number; for example, "4428" returns 6. The null slots
  // can never be returned.
  static const char *const kKinds[ReaderIdCodes::kKinds] = {"102",  "1604", "1604b", "4404", "4406",
                                                           nullptr, "4428", nullptr, "4442"};
  for (int i = 0; i < ReaderIdCodes::kKinds; ++i)
    if (kKinds[i] && std::strcmp(kKinds[i], short_name) == 0) return i;
  return -1;
}

// The short name of a card kind by the code chk_card gives it; "" for none.
const char *detected_name(int code) {
  // Zero and negative codes, like any code found nowhere, give "". The result is never null, so
  // callers can strlen it.
  if (code <= 0) return "";
  // The Windows build answers for the SLE4432 and SLE4418 with codes of
  // their own; the table carries the Unix builds' answers.
  if (code == 20) return "4432";
  if (code == 30) return "4418";
  for (const cards::CardName &n : cards::kCardNames)
    if (n.detect == code) return n.name;
  return "";
}

// The size of ktic_card_info before bus and protect_span were added.
constexpr size_t kCardInfoFirstSize = offsetof(ktic_card_info, bus);

int transmit_with(ktic_reader *reader, const char *step, int slot, const unsigned char *apdu, size_t len,
                  unsigned char *response, size_t size, size_t *response_len, cpu::FollowUp follow) {
  // Zeroed before reader_call, so a refused, failing or throwing call still leaves *response_len
  // at 0 whenever the pointer is given.
  if (response_len) *response_len = 0;
  return reader_call(reader, step, [&](ReaderCall &call) {
    if (slot != KTIC_SLOT_CARD && slot != KTIC_SLOT_SAM) return call.fail(kErrArgument);
    if (!apdu || !response || !response_len) return call.fail(kErrArgument);
    // The whole reply first, so a reply too long for the caller's buffer
    // leaves it untouched (never filled: t1_transmit writes what it returns).
    constexpr size_t kLongestReply = 65538;
    // The buffer is allocated on the heap for each call. A failed allocation throws inside run and
    // so ends as a recorded failure, not an exception.
    const std::unique_ptr<uint8_t[]> reply(new uint8_t[kLongestReply]);
    size_t n = 0;
    // The card slot addresses CardType::Cpu and the SAM slot addresses CardType::Sam. slot has
    // already been limited to these two.
    const uint8_t target = byte(slot == KTIC_SLOT_CARD ? CardType::Cpu : CardType::Sam);
    const int rc = cpu::t1_transmit(call.dev(), target, apdu, len, reply.get(), kLongestReply, n, follow);
    // A nonzero code from t1_transmit is passed through unchanged, and the caller's buffer is not
    // written.
    if (rc != 0) return call.done(rc);
    if (n > size) return call.fail(kErrBuffer);
    std::memcpy(response, reply.get(), n);
    *response_len = n;
    return call.done(kOk);
  });
}

}  // namespace

}  // namespace ktic::object

using namespace ktic;
using namespace ktic::object;

extern "C" {

int ktic_open(const char *device, const struct ktic_options *opts, ktic_reader **out) try {
  // Cleared first, so no failure path leaves a stale reader in the caller's pointer.
  if (out) *out = nullptr;
  ktic_options o;
  OpenFailure failure;
  // A null out is kErrArgument with step "arguments"; bad options keep their own code with step
  // "options". In both cases no device is opened.
  int rc = out ? check_options(opts, o) : kErrArgument;
  if (rc != kOk) failure.step = out ? "options" : "arguments";
  // fd is either the open handle or a negative code. On an open_device failure, open_device has
  // filled failure.
  const int fd = rc == kOk ? open_device(device, o, failure) : rc;
  if (fd < 0) {
    t_open_error = ErrorRecord{fd, failure.sys_errno, failure.step};
    return fd;
  }
  try {
    auto r = std::make_shared<Reader>();
    r->icdev = fd;
    // Only when some wait is given does the reader get waits of its own. Otherwise own_waits stays
    // unset.
    if (o.first_ms || o.long_ms || o.byte_ms) {
      // The port's own waits for whatever the options leave at 0.
      Waits w = kUnixWaits;
      {
        // The port's transport waits are copied under a CallHold, whose scope ends before the
        // options are applied. If no port is found, kUnixWaits stays.
        CallHold hold;
        if (Port *p = operation_port(fd)) w = p->transport->waits();
      }
      // Only nonzero options replace the port's values. For example, first_ms 5000 on waits {800,
      // 3000, 8000} gives {800, 5000, 8000}.
      if (o.first_ms) w.first_normal_ms = o.first_ms;
      if (o.long_ms) w.first_long_ms = o.long_ms;
      if (o.byte_ms) w.per_byte_ms = o.byte_ms;
      r->waits = w;
      r->own_waits = true;
    }
    *out = enter_reader(std::move(r));
  } catch (...) {
    // After closing the port, the rethrow reaches the outer catch, which records the step "open"
    // and returns failed_call's code.
    ic_exit(fd);  // a reader that could not be made leaves no port open
    throw;
  }
  return kOk;
} catch (...) {
  const int code = failed_call();
  t_open_error = ErrorRecord{code, 0, "open"};
  return code;
}

int ktic_line_speed(size_t index, int terminal, int32_t *bps) try {
  if (!bps) return kErrArgument;
  for (const line_speeds::Row &r : line_speeds::kRows) {
    // Only the rows opens_speed accepts for this terminal flag are counted. index 0 is the first
    // accepted row, and an index past the last one gives kErrArgument, so callers can enumerate
    // until that code.
    if (!opens_speed(r.bps, terminal != 0)) continue;
    if (index-- == 0) {
      *bps = static_cast<int32_t>(r.bps);
      return kOk;
    }
  }
  return kErrArgument;
} catch (...) { return ktic::failed_call(); }

int ktic_close(ktic_reader *reader) try {
  if (!reader) return kErrArgument;
  // take_reader removes the reader, so a second close of the same pointer returns kErrClosed.
  // Later calls on it cannot find it either.
  std::shared_ptr<Reader> r = take_reader(reader);
  if (!r) return kErrClosed;
  std::unique_lock<std::mutex> l(r->m);
  // dead, the raised cancel and the notify wake every thread waiting in ktic_begin or for a turn,
  // so each sees the close instead of waiting out its time.
  r->dead = true;
  r->raise_cancel();
  r->turn.notify_all();
  // A call of this thread (a trace callback closing its own reader) cannot
  // leave while the close waits for it.
  if (r->call_thread != std::this_thread::get_id())
    r->turn.wait_for(l, std::chrono::milliseconds(kTurnWaitMs), [&] { return !r->in_call; });
  // Still in a call after kTurnWaitMs, or at once when the closing thread is the caller itself.
  if (r->in_call) {
    // A call that will not leave still uses the port: it stays open rather
    // than its descriptor going to whichever port the system opens next,
    // and the last reference to the reader, which that call holds, closes
    // it when the call leaves.
    r->close_when_free = true;
    return kErrHeld;
  }
  // The mutex is released before ic_exit, so closing the port never runs under the reader's lock.
  // ic_exit's result becomes close's result.
  l.unlock();
  return ic_exit(r->icdev);
} catch (...) { return ktic::failed_call(); }

int ktic_reader_error(ktic_reader *reader, struct ktic_error *err) try {
  if (!reader || !err) return kErrArgument;
  // Only this build's exact size is accepted. Nothing is written for any other size.
  if (err->size != sizeof(ktic_error)) return kErrOptions;
  std::shared_ptr<Reader> r = find_reader(reader);
  if (!r) return kErrClosed;
  ErrorRecord rec;
  {
    // Copied under error_lock so a record being written by a running call is never read half done.
    // fill then runs outside the lock.
    std::lock_guard<std::mutex> g(r->error_lock);
    rec = r->last_error;
  }
  fill(*err, rec);
  return kOk;
} catch (...) { return ktic::failed_call(); }

int ktic_open_error(struct ktic_error *err) try {
  if (!err) return kErrArgument;
  if (err->size != sizeof(ktic_error)) return kErrOptions;
  // Holds this thread's last failed open, whichever reader or device that open concerned.
  fill(*err, t_open_error);
  return kOk;
} catch (...) { return ktic::failed_call(); }

int ktic_cancel(ktic_reader *reader) try {
  if (!reader) return kErrArgument;
  std::shared_ptr<Reader> r = find_reader(reader);
  if (!r) return kErrClosed;
  // Only the reader's mutex is taken, never a turn, so another thread can cancel while a call is
  // running.
  std::lock_guard<std::mutex> g(r->m);
  r->raise_cancel();
  return kOk;
} catch (...) { return ktic::failed_call(); }

int ktic_begin(ktic_reader *reader) try {
  if (!reader) return kErrArgument;
  std::shared_ptr<Reader> r = find_reader(reader);
  if (!r) return kErrClosed;
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(r->m);
  // The wait ends when the reader is closed, or when no call runs except this thread's and no
  // other thread owns a transaction. It lasts at most kTurnWaitMs.
  const bool turn = r->turn.wait_for(l, std::chrono::milliseconds(kTurnWaitMs), [&] {
    return r->dead || ((!r->in_call || r->call_thread == me) && (r->txn_depth == 0 || r->txn_owner == me));
  });
  // Closed is checked before the wait's result, so a close during the wait reports kErrClosed, not
  // kErrHeld.
  if (r->dead) return kErrClosed;
  if (!turn) return kErrHeld;
  r->txn_owner = me;
  // Transactions nest per thread: each begin of the owner adds one, and each ktic_end takes one
  // away.
  ++r->txn_depth;
  return kOk;
} catch (...) { return ktic::failed_call(); }

int ktic_end(ktic_reader *reader) try {
  if (!reader) return kErrArgument;
  std::shared_ptr<Reader> r = find_reader(reader);
  if (!r) return kErrClosed;
  {
    std::lock_guard<std::mutex> g(r->m);
    // Only the owning thread with an open transaction may end it. Any other thread gets
    // kErrArgument and the depth stays.
    if (r->txn_depth == 0 || r->txn_owner != std::this_thread::get_id()) return kErrArgument;
    if (--r->txn_depth == 0) r->txn_owner = std::thread::id();
  }
  // The notify comes after the lock is released, waking ktic_begin calls and calls waiting for
  // their turn.
  r->turn.notify_all();
  return kOk;
} catch (...) { return ktic::failed_call(); }

int ktic_set_reader_trace(ktic_reader *reader, ktic_trace_fn fn, void *ctx) try {
  if (!reader) return kErrArgument;
  std::shared_ptr<Reader> r = find_reader(reader);
  if (!r) return kErrClosed;
  std::lock_guard<std::mutex> g(r->m);
  r->trace = fn;
  // Clearing the callback also drops its context, so a stale ctx is never kept.
  r->trace_ctx = fn ? ctx : nullptr;
  return kOk;
} catch (...) { return ktic::failed_call(); }

int ktic_set_idcodes(ktic_reader *reader, const char *card, size_t count, const unsigned char *codes, size_t size) {
  return reader_call(reader, "set_idcodes", [&](ReaderCall &call) {
    int rc;
    const CardOps *row = card_row(card, rc);
    if (!row) return call.fail(rc);
    const int kind = id_kind(row->name);
    if (kind < 0) return call.fail(kErrUnsupported);
    // Each code takes 4 bytes for "4428" and 2 for every other kind. For example, three codes for
    // a "4442" need size 6; size 5 gives kErrLength.
    const size_t entry = std::strcmp(row->name, "4428") == 0 ? 4 : 2;
    if (count > ReaderIdCodes::kMaxCodes || size != count * entry) return call.fail(kErrLength);
    // A zero count passes with codes null. A nonzero count needs data.
    if (count && !codes) return call.fail(kErrArgument);
    call.reader().idcodes.set(kind, count, entry, codes);
    return call.done(kOk);
  });
}

/* ---- Reader services ---- */

int ktic_version(ktic_reader *reader, char *buf, size_t size) {
  return reader_call(reader, "version", [&](ReaderCall &call) {
    if (!buf) return call.fail(kErrArgument);
    unsigned char v[18] = {};
    // v is zeroed, so a short reply stays terminated. strnlen stops at 18 bytes when no terminator
    // came.
    if (int rc = srd_ver(call.dev(), sizeof v, v); rc != 0) return call.done(rc);
    const size_t n = strnlen(reinterpret_cast<const char *>(v), sizeof v);
    // buf needs room for the text plus its terminator; a 10-character version needs size 11. On
    // kErrBuffer nothing is written.
    if (size < n + 1) return call.fail(kErrBuffer);
    std::memcpy(buf, v, n);
    buf[n] = '\0';
    return call.done(kOk);
  });
}

int ktic_serial_number(ktic_reader *reader, unsigned char *buf, size_t size) {
  return reader_call(reader, "serial_number", [&](ReaderCall &call) {
    if (!buf) return call.fail(kErrArgument);
    // The serial number is always requested as 16 bytes, so a smaller buffer is refused before
    // anything is sent.
    if (size < 16) return call.fail(kErrBuffer);
    return call.done(srd_snr(call.dev(), 16, buf));
  });
}

int ktic_status(ktic_reader *reader, int *state) {
  return reader_call(reader, "status", [&](ReaderCall &call) {
    if (!state) return call.fail(kErrArgument);
    kt_int s = 0;
    const int rc = get_status(call.dev(), &s);
    // *state is written only on success. On any failure the caller's value stays.
    if (rc == 0) *state = s;
    return call.done(rc);
  });
}

int ktic_presence(ktic_reader *reader, int *state) {
  return reader_call(reader, "presence", [&](ReaderCall &call) {
    if (!state) return call.fail(kErrArgument);
    kt_int s = 0;
    const int rc = get_status0(call.dev(), &s);
    if (rc == 0) *state = s;
    return call.done(rc);
  });
}

int ktic_beep(ktic_reader *reader, int time) {
  return reader_call(reader, "beep", [&](ReaderCall &call) {
    // Checked before the cast so a time outside 0..255 never reaches kt_int.
    if (time < 0 || time > 255) return call.fail(kErrArgument);
    return call.done(dv_beep(call.dev(), static_cast<kt_int>(time)));
  });
}

int ktic_eject(ktic_reader *reader) {
  return reader_call(reader, "eject", [&](ReaderCall &call) {
    return call.done(auto_pull(call.dev()));
  });
}

int ktic_power(ktic_reader *reader, int on) {
  return reader_call(reader, "power", [&](ReaderCall &call) {
    // Any nonzero on powers the card; zero powers it off.
    return call.done(on ? turn_on(call.dev()) : turn_off(call.dev()));
  });
}

int ktic_sam_power(ktic_reader *reader, int on) {
  return reader_call(reader, "sam_power", [&](ReaderCall &call) {
    return call.done(sam_power(call.dev(), on != 0));
  });
}

int ktic_counter_read(ktic_reader *reader, int32_t *value) {
  return reader_call(reader, "counter_read", [&](ReaderCall &call) {
    if (!value) return call.fail(kErrArgument);
    kt_long v = 0;
    const int rc = val_read(call.dev(), &v);
    // *value is written only on success. kt_long is narrowed to int32_t.
    if (rc == 0) *value = v;
    return call.done(rc);
  });
}

int ktic_counter_set(ktic_reader *reader, int32_t value) {
  return reader_call(reader, "counter_set", [&](ReaderCall &call) {
    return call.done(val_set(call.dev(), value));
  });
}

int ktic_counter_add(ktic_reader *reader, int32_t delta) {
  return reader_call(reader, "counter_add", [&](ReaderCall &call) {
    return call.done(counter_add(call.dev(), delta));
  });
}

int ktic_memory_read(ktic_reader *reader, unsigned offset, unsigned char *buf, size_t len) {
  return reader_call(reader, "memory_read", [&](ReaderCall &call) {
    // A null buf is accepted only with len 0. offset and len must each fit kt_int.
    if (!buf && len) return call.fail(kErrArgument);
    kt_int a, l;
    if (int rc = transfer_args(offset, len, a, l); rc != 0) return call.fail(rc);
    return call.done(srd_eeprom(call.dev(), a, l, buf));
  });
}

int ktic_memory_write(ktic_reader *reader, unsigned offset, const unsigned char *data, size_t len) {
  return reader_call(reader, "memory_write", [&](ReaderCall &call) {
    if (!data && len) return call.fail(kErrArgument);
    kt_int a, l;
    if (int rc = transfer_args(offset, len, a, l); rc != 0) return call.fail(rc);
    return call.done(swr_eeprom(call.dev(), a, l, data));
  });
}

int ktic_password_present(ktic_reader *reader, const unsigned char *code, size_t len) {
  return reader_call(reader, "password_present", [&](ReaderCall &call) {
    kt_int l;
    // Unlike the memory calls, a null code is refused even with len 0.
    if (!code) return call.fail(kErrArgument);
    if (!fits(len, l)) return call.fail(kErrLength);
    return call.done(cmp_dvsc(call.dev(), l, code));
  });
}

int ktic_password_change(ktic_reader *reader, const unsigned char *code, size_t len) {
  return reader_call(reader, "password_change", [&](ReaderCall &call) {
    kt_int l;
    if (!code) return call.fail(kErrArgument);
    if (!fits(len, l)) return call.fail(kErrLength);
    return call.done(swr_dvsc(call.dev(), l, code));
  });
}

int ktic_password_read(ktic_reader *reader, unsigned char *buf, size_t size) {
  return reader_call(reader, "password_read", [&](ReaderCall &call) {
    if (!buf) return call.fail(kErrArgument);
    // The code is always read as 3 bytes, so the buffer must hold at least 3.
    if (size < 3) return call.fail(kErrBuffer);
    return call.done(srd_dvsc(call.dev(), 3, buf));
  });
}

int ktic_password_mode(ktic_reader *reader, int on) {
  return reader_call(reader, "password_mode", [&](ReaderCall &call) {
    // The mapping is inverted: on nonzero passes 0 to setsc_md and zero passes 1.
    return call.done(setsc_md(call.dev(), on ? 0 : 1));
  });
}

/* ---- Memory cards ---- */

int ktic_card_get_info(const char *card, struct ktic_card_info *info) try {
  if (!card || !info) return kErrArgument;
  // A struct whose size ends before bus (kCardInfoFirstSize) is also accepted. Any other size
  // gives kErrOptions.
  if (info->size != sizeof(ktic_card_info) && info->size != kCardInfoFirstSize) return kErrOptions;
  const CardOps *row = find_card(card);
  if (!row) return kErrCard;
  const cards::CardName *n = cards::find_card_name(row->name);
  info->code_size = row->code_size;
  std::snprintf(info->name, sizeof info->name, "%s", row->name);
  // Without a CardName row, chip falls back to the row's own name and detect to 0.
  std::snprintf(info->chip, sizeof info->chip, "%s", n ? n->chip : row->name);
  info->capacity = row->capacity;
  info->unit = row->unit;
  info->areas = row->areas;
  info->operations = row->operations();
  info->detect = n ? n->detect : 0;
  // Only a full-size struct gets bus and protect_span, so nothing past the smaller size is
  // written.
  if (info->size == sizeof(ktic_card_info)) {
    info->bus = row->bus;
    info->protect_span = row->protect_span;
  }
  return kOk;
} catch (...) { return ktic::failed_call(); }

int ktic_card_name(size_t index, char *buf, size_t size) try {
  if (!buf) return kErrArgument;
  // An index past the last card gives kErrArgument, so callers can enumerate names until that
  // code.
  if (index >= card_count()) return kErrArgument;
  const char *name = card_at(index).name;
  if (size < std::strlen(name) + 1) return kErrBuffer;
  std::memcpy(buf, name, std::strlen(name) + 1);
  return kOk;
} catch (...) { return ktic::failed_call(); }

int ktic_card_read(ktic_reader *reader, const char *card, int area, unsigned addr, size_t len, unsigned char *buf,
                   size_t size) {
  return card_call(reader, "card_read", card, &cards::ChipCalls::read, [&](ReaderCall &call, const CardOps &c) -> int {
    if (!buf && len) return kErrArgument;
    // len counts units, and the buffer must hold len times unit bytes. The test divides instead of
    // multiplying, so it never overflows. For example, with unit 2 and size 9, len 4 passes and
    // len 5 fails.
    if (len > size / c.unit) return kErrBuffer;
    kt_int a, l;
    if (int rc = transfer_args(addr, len, a, l); rc != 0) return rc;
    return with_area(c.calls->read, call.dev(), area, a, l, buf);
  });
}

using WriteCall = cards::Either<cards::WriteFn, cards::ZonedWriteFn>;

static int write_with(ktic_reader *reader, const char *step, WriteCall cards::ChipCalls::*entry, const char *card, int area,
                      unsigned addr, const unsigned char *data, size_t len) {
  return card_call(reader, step, card, entry, [&](ReaderCall &call, const CardOps &c) -> int {
    if (!data && len) return kErrArgument;
    // len is the bytes data holds: a word-organised chip takes whole words,
    // so the call never reads past what the caller gave.
    if (len % c.unit != 0) return kErrArgument;
    kt_int a, l;
    // With unit 2, len 6 bytes becomes 3 words for the chip call. len 5 has already been refused
    // by the whole-word check.
    if (int rc = transfer_args(addr, len / c.unit, a, l); rc != 0) return rc;
    return with_area(c.calls->*entry, call.dev(), area, a, l, data);
  });
}

int ktic_card_write(ktic_reader *reader, const char *card, int area, unsigned addr, const unsigned char *data,
                    size_t len) {
  return write_with(reader, "card_write", &cards::ChipCalls::write, card, area, addr, data, len);
}

int ktic_card_write_sc(ktic_reader *reader, const char *card, int area, unsigned addr, const unsigned char *data,
                       size_t len) {
  return write_with(reader, "card_write_sc", &cards::ChipCalls::write_sc, card, area, addr, data, len);
}

int ktic_card_erase(ktic_reader *reader, const char *card, int area, unsigned addr, size_t len) {
  return reader_call(reader, "card_erase", [&](ReaderCall &call) {
    int rc;
    const CardOps *c = card_row(card, rc);
    if (!c) return call.fail(rc);
    const cards::ChipCalls &k = *c->calls;
    // Only when the chip has erase_all but no ranged erase. A chip with a ranged erase always
    // takes the ranged path below.
    if (k.erase_all && !k.erase) {
      // A chip that erases only as a whole: the whole chip, said as 0, 0, 0.
      if (area != 0 || addr != 0 || len != 0) return call.fail(kErrArgument);
      return call.done(k.erase_all.fn(call.dev()));
    }
    if (!k.erase) return call.fail(kErrUnsupported);
    kt_int a, l;
    if (int r = transfer_args(addr, len, a, l); r != 0) return call.fail(r);
    // area picks the area and a and l the range; with_area passes all three to the chip's erase.
    return call.done(with_area(k.erase, call.dev(), area, a, l));
  });
}

int ktic_card_write_all(ktic_reader *reader, const char *card) {
  return card_call(reader, "card_write_all", card, &cards::ChipCalls::write_all,
                   [&](ReaderCall &call, const CardOps &c) -> int { return c.calls->write_all.fn(call.dev()); });
}

using CodeCall = cards::Either<cards::CodeFn, cards::ZonedCodeFn>;

static int code_in(ktic_reader *reader, const char *step, CodeCall (cards::ChipCalls::*entries)[2], const char *card,
                   int which, int zone, const unsigned char *code, size_t len) {
  // The card's row is not needed here. A null code is refused even with len 0, and len must fit
  // kt_int.
  return pair_call(reader, step, card, entries, which, [&](ReaderCall &call, const CardOps &, const CodeCall &op) {
    if (!code) return int(kErrArgument);
    kt_int l;
    if (!fits(len, l)) return int(kErrLength);
    return with_area(op, call.dev(), zone, l, code);
  });
}

int ktic_card_present_code(ktic_reader *reader, const char *card, int which, int zone, const unsigned char *code,
                           size_t len) {
  return code_in(reader, "card_present_code", &cards::ChipCalls::present, card, which, zone, code, len);
}

int ktic_card_change_code(ktic_reader *reader, const char *card, int which, int zone, const unsigned char *code,
                          size_t len) {
  return code_in(reader, "card_change_code", &cards::ChipCalls::change, card, which, zone, code, len);
}

int ktic_card_read_code(ktic_reader *reader, const char *card, int which, int zone, unsigned char *buf, size_t size,
                        size_t *len) {
  return pair_call(reader, "card_read_code", card, &cards::ChipCalls::read_code, which,
                   [&](ReaderCall &call, const CardOps &c, const auto &op) {
                     if (!buf || !len) return int(kErrArgument);
                     // The length comes from the chip's table, not from the caller's size. A zero
                     // length means that code does not exist in that zone.
                     const unsigned n = c.code_length(which, zone);
                     if (n == 0) return int(kErrAddress);  // no such code in that zone
                     if (size < n) return int(kErrBuffer);
                     unsigned char code[8] = {};
                     // Read into a local zeroed array, so on failure buf and *len are left
                     // untouched.
                     const int rc = with_area(op, call.dev(), zone, static_cast<kt_int>(n), code);
                     if (rc == 0) {
                       std::memcpy(buf, code, n);
                       *len = n;
                     }
                     return rc;
                   });
}

int ktic_card_error_counter(ktic_reader *reader, const char *card, int which, int zone, int *count) {
  return pair_call(reader, "card_error_counter", card, &cards::ChipCalls::counter, which,
                   [&](ReaderCall &call, const CardOps &, const auto &op) {
                     if (!count) return int(kErrArgument);
                     kt_int v = 0;
                     // *count is written only when the read succeeds.
                     const int rc = with_area(op, call.dev(), zone, &v);
                     if (rc == 0) *count = v;
                     return rc;
                   });
}

int ktic_card_read_protection(ktic_reader *reader, const char *card, unsigned char *buf, size_t size) {
  return card_call(reader, "card_read_protection", card, &cards::ChipCalls::read_protection,
                   [&](ReaderCall &call, const CardOps &c) -> int {
                     if (!buf) return kErrArgument;
                     // The buffer must hold all of the chip's protection_bytes. protection_bytes
                     // is also the length passed to the chip.
                     if (size < c.protection_bytes) return kErrBuffer;
                     return c.calls->read_protection.fn(call.dev(), static_cast<kt_int>(c.protection_bytes), buf);
                   });
}

int ktic_card_protect(ktic_reader *reader, const char *card, unsigned addr, const unsigned char *data, size_t len) {
  return card_call(reader, "card_protect", card, &cards::ChipCalls::protect, [&](ReaderCall &call, const CardOps &c) -> int {
    if (!data && len) return kErrArgument;
    // len is the bytes data holds: a word-organised chip takes whole words,
    // so the call never reads past what the caller gave.
    if (len % c.unit != 0) return kErrArgument;
    kt_int a, l;
    if (int rc = transfer_args(addr, len / c.unit, a, l); rc != 0) return rc;
    return c.calls->protect.fn(call.dev(), a, l, data);
  });
}

int ktic_card_read_with_protection(ktic_reader *reader, const char *card, unsigned addr, size_t len,
                                   unsigned char *buf, size_t size) {
  return card_call(reader, "card_read_with_protection", card, &cards::ChipCalls::read_with_protection,
                   [&](ReaderCall &call, const CardOps &c) -> int {
                     if (!buf && len) return kErrArgument;
                     // The buffer must be at least twice len bytes. For example, size 7 allows len
                     // 3 (6 bytes), and len 4 gives kErrBuffer.
                     if (len > size / 2) return kErrBuffer;
                     kt_int a, l;
                     if (int rc = transfer_args(addr, len, a, l); rc != 0) return rc;
                     return c.calls->read_with_protection.fn(call.dev(), a, l, buf);
                   });
}

int ktic_card_write_with_protection(ktic_reader *reader, const char *card, unsigned addr, const unsigned char *data,
                                    size_t len) {
  return card_call(reader, "card_write_with_protection", card, &cards::ChipCalls::write_with_protection,
                   [&](ReaderCall &call, const CardOps &c) -> int {
                     if (!data && len) return kErrArgument;
                     // Unlike write_with, len is passed as given, without division by unit or a
                     // whole-unit check.
                     kt_int a, l;
                     if (int rc = transfer_args(addr, len, a, l); rc != 0) return rc;
                     return c.calls->write_with_protection.fn(call.dev(), a, l, data);
                   });
}

int ktic_card_clear_flag(ktic_reader *reader, const char *card, int zone, int which) {
  return pair_call(reader, "card_clear_flag", card, &cards::ChipCalls::clear_flag, which,
                   [&](ReaderCall &call, const CardOps &, const auto &op) { return with_area(op, call.dev(), zone); });
}

int ktic_card_fuse(ktic_reader *reader, const char *card, int on) {
  return card_call(reader, "card_fuse", card, &cards::ChipCalls::fuse,
                   [&](ReaderCall &call, const CardOps &c) -> int { return c.calls->fuse.fn(call.dev(), on ? 1 : 0); });
}

int ktic_card_personalise(ktic_reader *reader, const char *card) {
  return card_call(reader, "card_personalise", card, &cards::ChipCalls::personalise,
                   [&](ReaderCall &call, const CardOps &c) -> int { return c.calls->personalise.fn(call.dev()); });
}

int ktic_card_single(ktic_reader *reader, const char *card, unsigned addr) {
  return card_call(reader, "card_single", card, &cards::ChipCalls::single, [&](ReaderCall &call, const CardOps &c) -> int {
    kt_int a;
    // addr must fit kt_int, or the call gives kErrAddress without reaching the chip.
    if (!fits(addr, a)) return int(kErrAddress);
    return c.calls->single.fn(call.dev(), a);
  });
}

int ktic_card_flash_status(ktic_reader *reader, const char *card, unsigned char *status) {
  return card_call(reader, "card_flash_status", card, &cards::ChipCalls::flash_status,
                   [&](ReaderCall &call, const CardOps &c) -> int {
                     // A null status pointer is refused before the chip is asked.
                     if (!status) return int(kErrArgument);
                     return c.calls->flash_status.fn(call.dev(), status);
                   });
}

int ktic_card_check(ktic_reader *reader, const char *card) {
  return card_call(reader, "card_check", card, &cards::ChipCalls::check,
                   [&](ReaderCall &call, const CardOps &c) -> int { return c.calls->check.fn(call.dev()); });
}

int ktic_card_detect(ktic_reader *reader, char *buf, size_t size) {
  return reader_call(reader, "card_detect", [&](ReaderCall &call) {
    if (!buf) return call.fail(kErrArgument);
    const int code = chk_card(call.dev());
    // A negative answer from chk_card is passed through as the call's code.
    if (code < 0) return call.done(code);
    const char *name = detected_name(code);
    // A code of 0 or an unknown code yields "" with kOk, which still needs a 1-byte buffer.
    if (size < std::strlen(name) + 1) return call.fail(kErrBuffer);
    std::memcpy(buf, name, std::strlen(name) + 1);
    return call.done(kOk);
  });
}

int ktic_identify(ktic_reader *reader, struct ktic_identity *out) {
  return reader_call(reader, "identify", [&](ReaderCall &call) {
    if (!out) return call.fail(kErrArgument);
    // Only this build's exact size is accepted. out is then written whole only at the end, so any
    // failure leaves it untouched.
    if (out->size != sizeof(ktic_identity)) return call.fail(kErrOptions);
    ktic_identity id;
    std::memset(&id, 0, sizeof id);
    id.size = sizeof id;
    uint8_t atr[KT_ATR_MAX + 1] = {};
    size_t count = 0;
    // A CPU reset is tried first. Only when it fails are the memory-card reads run.
    if (cpu_reset_once(call.dev(), atr, count) == 0) {
      id.found = KTIC_FOUND_CPU;
      // The ATR length is clipped to KT_ATR_MAX, the size of id.atr.
      id.atr_len = static_cast<uint32_t>(std::min<size_t>(count, KT_ATR_MAX));
      std::memcpy(id.atr, atr, id.atr_len);
    } else {
      ReadDetection d;
      if (int rc = detect_by_reads(call.dev(), d); rc != 0) return call.done(rc);
      const char *name = detected_name(d.code);
      // An empty name with i2c_size_unknown marks the result as unsure. With neither, found stays
      // 0 and the call still succeeds.
      if (*name) {
        id.found = KTIC_FOUND_MEMORY;
        std::snprintf(id.card, sizeof id.card, "%s", name);
      } else if (d.i2c_size_unknown) {
        id.unsure = KTIC_UNSURE_I2C_SIZE;
      }
    }
    *out = id;
    return call.done(kOk);
  });
}

/* ---- Microprocessor cards and SAMs ---- */

int ktic_reset(ktic_reader *reader, int slot, unsigned char *atr, size_t size, size_t *atr_len) {
  return reader_call(reader, "reset", [&](ReaderCall &call) {
    if (slot != KTIC_SLOT_CARD && slot != KTIC_SLOT_SAM) return call.fail(kErrArgument);
    if (!atr || !atr_len) return call.fail(kErrArgument);
    unsigned char got[KT_ATR_MAX + 1] = {};
    size_t n = 0;
    int rc;
    if (slot == KTIC_SLOT_CARD) {
      // The card slot goes through reset_card. The SAM slot is reset once with CardType::Sam.
      rc = cpu::reset_card(call.dev(), got, n);
    } else {
      const uint8_t sam = byte(CardType::Sam);
      rc = cpu::reset_once(call.dev(), sam, got, n);
    }
    if (rc != 0) return call.done(rc);
    // An ATR larger than size gives kErrBuffer and nothing is copied.
    if (n > size) return call.fail(kErrBuffer);
    std::memcpy(atr, got, n);
    *atr_len = n;
    return call.done(kOk);
  });
}

size_t ktic_atr_length(const unsigned char *atr, size_t n) try {
  // A null atr gives 0, and anything thrown also gives 0, since the result is a length, not a
  // code.
  return atr ? atr_length(atr, n) : 0;
} catch (...) { return 0; }

int ktic_transmit(ktic_reader *reader, int slot, const unsigned char *apdu, size_t len, unsigned char *response,
                  size_t size, size_t *response_len) {
  // Same as ktic_transmit_plain except that cpu::FollowUp::Yes is passed to t1_transmit.
  return transmit_with(reader, "transmit", slot, apdu, len, response, size, response_len, cpu::FollowUp::Yes);
}

int ktic_transmit_plain(ktic_reader *reader, int slot, const unsigned char *apdu, size_t len,
                        unsigned char *response, size_t size, size_t *response_len) {
  // Same as ktic_transmit except that cpu::FollowUp::No is passed to t1_transmit.
  return transmit_with(reader, "transmit_plain", slot, apdu, len, response, size, response_len, cpu::FollowUp::No);
}

}  // extern "C"
