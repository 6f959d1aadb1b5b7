// The exported reader object calls. Each one constructs a ReaderCall at
// its top (object/reader.h), checks its arguments before anything is sent,
// then runs the chip's or the reader's own operation with the reader's
// classic handle, so the wire sees exactly what the classic call sends.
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

int counter_add(int dev, int32_t delta);  // object/counter_*.cpp

namespace {

// Counts and addresses reach the chip's call as kt_int (16-bit in the
// Windows build): one the integer cannot carry is out of every range.
bool fits(size_t n, kt_int &out) {
  if (n > size_t(std::numeric_limits<kt_int>::max())) return false;
  out = static_cast<kt_int>(n);
  return true;
}

thread_local ErrorRecord t_open_error;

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

void fill(ktic_error &e, const ErrorRecord &rec) {
  static std::mutex strerror_lock;  // strerror's text may be shared
  e.code = rec.code;
  e.sys_errno = rec.sys_errno;
  std::snprintf(e.step, sizeof e.step, "%s", rec.step.c_str());
  std::snprintf(e.text, sizeof e.text, "%s", rec.code ? ktic_strerror(rec.code) : "");
  std::lock_guard<std::mutex> g(strerror_lock);
  std::snprintf(e.sys_text, sizeof e.sys_text, "%s", rec.sys_errno ? std::strerror(rec.sys_errno) : "");
}

// The row of a card name, or the code that refuses it.
const CardOps *card_row(const char *name, int &rc) {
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
int card_call(ktic_reader *reader, const char *step, const char *card, Entry CardOps::*entry, Run &&run) {
  ReaderCall call(reader, step);
  if (call.refused()) return call.refused();
  int rc;
  const CardOps *row = card_row(card, rc);
  if (!row) return call.fail(rc);
  if (!(row->*entry)) return call.fail(kErrUnsupported);
  return call.done(run(call, *row));
}

int transfer_args(unsigned addr, size_t len, kt_int &a, kt_int &l) {
  if (!fits(addr, a)) return kErrAddress;
  if (!fits(len, l)) return kErrLength;
  return kOk;
}

// Card kinds of the identification codes (cards::IdKind), by short name.
// The SLE4432's test is the SLE4442's, and the SLE4418 has no
// identification bytes: codes for them would never be looked at.
int id_kind(const char *short_name) {
  static const char *const kKinds[ReaderIdCodes::kKinds] = {"102",  "1604", "1604b", "4404", "4406",
                                                           nullptr, "4428", nullptr, "4442"};
  for (int i = 0; i < ReaderIdCodes::kKinds; ++i)
    if (kKinds[i] && std::strcmp(kKinds[i], short_name) == 0) return i;
  return -1;
}

// The short name of a card kind by the code chk_card gives it; "" for none.
const char *detected_name(int code) {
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
  if (response_len) *response_len = 0;
  ReaderCall call(reader, step);
  if (call.refused()) return call.refused();
  if (slot != KTIC_SLOT_CARD && slot != KTIC_SLOT_SAM) return call.fail(kErrArgument);
  if (!apdu || !response || !response_len) return call.fail(kErrArgument);
  // The whole reply first, so a reply too long for the caller's buffer
  // leaves it untouched (never filled: t1_transmit writes what it returns).
  constexpr size_t kLongestReply = 65538;
  const std::unique_ptr<uint8_t[]> reply(new uint8_t[kLongestReply]);
  size_t n = 0;
  const uint8_t target = byte(slot == KTIC_SLOT_CARD ? CardType::Cpu : CardType::Sam);
  const int rc = cpu::t1_transmit(call.dev(), target, apdu, len, reply.get(), kLongestReply, n, follow);
  if (rc != 0) return call.done(rc);
  if (n > size) return call.fail(kErrBuffer);
  std::memcpy(response, reply.get(), n);
  *response_len = n;
  return call.done(kOk);
}

}  // namespace

}  // namespace ktic::object

using namespace ktic;
using namespace ktic::object;

extern "C" {

int ktic_open(const char *device, const struct ktic_options *opts, ktic_reader **out) {
  if (out) *out = nullptr;
  ktic_options o;
  OpenFailure failure;
  int rc = out ? check_options(opts, o) : kErrArgument;
  if (rc != kOk) failure.step = out ? "options" : "arguments";
  const int fd = rc == kOk ? open_device(device, o, failure) : rc;
  if (fd < 0) {
    t_open_error = ErrorRecord{fd, failure.sys_errno, failure.step};
    return fd;
  }
  auto r = std::make_shared<Reader>();
  r->icdev = fd;
  if (o.first_ms || o.long_ms || o.byte_ms) {
    // The port's own waits for whatever the options leave at 0.
    Waits w = kUnixWaits;
    {
      CallHold hold;
      if (Port *p = operation_port(fd)) w = p->transport->waits();
    }
    if (o.first_ms) w.first_normal_ms = o.first_ms;
    if (o.long_ms) w.first_long_ms = o.long_ms;
    if (o.byte_ms) w.per_byte_ms = o.byte_ms;
    r->waits = w;
    r->own_waits = true;
  }
  *out = enter_reader(std::move(r));
  return kOk;
}

int ktic_line_speed(size_t index, int terminal, int32_t *bps) {
  if (!bps) return kErrArgument;
  for (const line_speeds::Row &r : line_speeds::kRows) {
    if (!opens_speed(r.bps, terminal != 0)) continue;
    if (index-- == 0) {
      *bps = static_cast<int32_t>(r.bps);
      return kOk;
    }
  }
  return kErrArgument;
}

int ktic_close(ktic_reader *reader) {
  if (!reader) return kErrArgument;
  std::shared_ptr<Reader> r = take_reader(reader);
  if (!r) return kErrClosed;
  std::unique_lock<std::mutex> l(r->m);
  r->dead = true;
  r->raise_cancel();
  r->turn.notify_all();
  // A call of this thread (a trace callback closing its own reader) cannot
  // leave while the close waits for it.
  if (r->call_thread != std::this_thread::get_id())
    r->turn.wait_for(l, std::chrono::milliseconds(kTurnWaitMs), [&] { return !r->in_call; });
  const bool busy = r->in_call;
  l.unlock();
  // A call that will not leave still uses the port: it stays open rather
  // than its descriptor going to whichever port the system opens next.
  if (busy) return kErrHeld;
  return ic_exit(r->icdev);
}

int ktic_reader_error(ktic_reader *reader, struct ktic_error *err) {
  if (!reader || !err) return kErrArgument;
  if (err->size != sizeof(ktic_error)) return kErrOptions;
  std::shared_ptr<Reader> r = find_reader(reader);
  if (!r) return kErrClosed;
  ErrorRecord rec;
  {
    std::lock_guard<std::mutex> g(r->error_lock);
    rec = r->last_error;
  }
  fill(*err, rec);
  return kOk;
}

int ktic_open_error(struct ktic_error *err) {
  if (!err) return kErrArgument;
  if (err->size != sizeof(ktic_error)) return kErrOptions;
  fill(*err, t_open_error);
  return kOk;
}

int ktic_cancel(ktic_reader *reader) {
  if (!reader) return kErrArgument;
  std::shared_ptr<Reader> r = find_reader(reader);
  if (!r) return kErrClosed;
  std::lock_guard<std::mutex> g(r->m);
  r->raise_cancel();
  return kOk;
}

int ktic_begin(ktic_reader *reader) {
  if (!reader) return kErrArgument;
  std::shared_ptr<Reader> r = find_reader(reader);
  if (!r) return kErrClosed;
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(r->m);
  const bool turn = r->turn.wait_for(l, std::chrono::milliseconds(kTurnWaitMs), [&] {
    return r->dead || ((!r->in_call || r->call_thread == me) && (r->txn_depth == 0 || r->txn_owner == me));
  });
  if (r->dead) return kErrClosed;
  if (!turn) return kErrHeld;
  r->txn_owner = me;
  ++r->txn_depth;
  return kOk;
}

int ktic_end(ktic_reader *reader) {
  if (!reader) return kErrArgument;
  std::shared_ptr<Reader> r = find_reader(reader);
  if (!r) return kErrClosed;
  {
    std::lock_guard<std::mutex> g(r->m);
    if (r->txn_depth == 0 || r->txn_owner != std::this_thread::get_id()) return kErrArgument;
    if (--r->txn_depth == 0) r->txn_owner = std::thread::id();
  }
  r->turn.notify_all();
  return kOk;
}

int ktic_set_reader_trace(ktic_reader *reader, ktic_trace_fn fn, void *ctx) {
  if (!reader) return kErrArgument;
  std::shared_ptr<Reader> r = find_reader(reader);
  if (!r) return kErrClosed;
  std::lock_guard<std::mutex> g(r->m);
  r->trace = fn;
  r->trace_ctx = fn ? ctx : nullptr;
  return kOk;
}

int ktic_set_idcodes(ktic_reader *reader, const char *card, size_t count, const unsigned char *codes, size_t size) {
  ReaderCall call(reader, "set_idcodes");
  if (call.refused()) return call.refused();
  int rc;
  const CardOps *row = card_row(card, rc);
  if (!row) return call.fail(rc);
  const int kind = id_kind(row->name);
  if (kind < 0) return call.fail(kErrUnsupported);
  const size_t entry = std::strcmp(row->name, "4428") == 0 ? 4 : 2;
  if (count > ReaderIdCodes::kMaxCodes || size != count * entry) return call.fail(kErrLength);
  if (count && !codes) return call.fail(kErrArgument);
  call.reader().idcodes.set(kind, count, entry, codes);
  return call.done(kOk);
}

/* ---- Reader services ---- */

int ktic_version(ktic_reader *reader, char *buf, size_t size) {
  ReaderCall call(reader, "version");
  if (call.refused()) return call.refused();
  if (!buf) return call.fail(kErrArgument);
  unsigned char v[18] = {};
  if (int rc = srd_ver(call.dev(), sizeof v, v); rc != 0) return call.done(rc);
  const size_t n = strnlen(reinterpret_cast<const char *>(v), sizeof v);
  if (size < n + 1) return call.fail(kErrBuffer);
  std::memcpy(buf, v, n);
  buf[n] = '\0';
  return call.done(kOk);
}

int ktic_serial_number(ktic_reader *reader, unsigned char *buf, size_t size) {
  ReaderCall call(reader, "serial_number");
  if (call.refused()) return call.refused();
  if (!buf) return call.fail(kErrArgument);
  if (size < 16) return call.fail(kErrBuffer);
  return call.done(srd_snr(call.dev(), 16, buf));
}

int ktic_status(ktic_reader *reader, int *state) {
  ReaderCall call(reader, "status");
  if (call.refused()) return call.refused();
  if (!state) return call.fail(kErrArgument);
  kt_int s = 0;
  const int rc = get_status(call.dev(), &s);
  if (rc == 0) *state = s;
  return call.done(rc);
}

int ktic_presence(ktic_reader *reader, int *state) {
  ReaderCall call(reader, "presence");
  if (call.refused()) return call.refused();
  if (!state) return call.fail(kErrArgument);
  kt_int s = 0;
  const int rc = get_status0(call.dev(), &s);
  if (rc == 0) *state = s;
  return call.done(rc);
}

int ktic_beep(ktic_reader *reader, int time) {
  ReaderCall call(reader, "beep");
  if (call.refused()) return call.refused();
  if (time < 0 || time > 255) return call.fail(kErrArgument);
  return call.done(dv_beep(call.dev(), static_cast<kt_int>(time)));
}

int ktic_eject(ktic_reader *reader) {
  ReaderCall call(reader, "eject");
  if (call.refused()) return call.refused();
  return call.done(auto_pull(call.dev()));
}

int ktic_power(ktic_reader *reader, int on) {
  ReaderCall call(reader, "power");
  if (call.refused()) return call.refused();
  return call.done(on ? turn_on(call.dev()) : turn_off(call.dev()));
}

int ktic_sam_power(ktic_reader *reader, int on) {
  ReaderCall call(reader, "sam_power");
  if (call.refused()) return call.refused();
  return call.done(sam_power(call.dev(), on != 0));
}

int ktic_counter_read(ktic_reader *reader, int32_t *value) {
  ReaderCall call(reader, "counter_read");
  if (call.refused()) return call.refused();
  if (!value) return call.fail(kErrArgument);
  kt_long v = 0;
  const int rc = val_read(call.dev(), &v);
  if (rc == 0) *value = v;
  return call.done(rc);
}

int ktic_counter_set(ktic_reader *reader, int32_t value) {
  ReaderCall call(reader, "counter_set");
  if (call.refused()) return call.refused();
  return call.done(val_set(call.dev(), value));
}

int ktic_counter_add(ktic_reader *reader, int32_t delta) {
  ReaderCall call(reader, "counter_add");
  if (call.refused()) return call.refused();
  return call.done(counter_add(call.dev(), delta));
}

int ktic_memory_read(ktic_reader *reader, unsigned offset, unsigned char *buf, size_t len) {
  ReaderCall call(reader, "memory_read");
  if (call.refused()) return call.refused();
  if (!buf && len) return call.fail(kErrArgument);
  kt_int a, l;
  if (int rc = transfer_args(offset, len, a, l); rc != 0) return call.fail(rc);
  return call.done(srd_eeprom(call.dev(), a, l, buf));
}

int ktic_memory_write(ktic_reader *reader, unsigned offset, const unsigned char *data, size_t len) {
  ReaderCall call(reader, "memory_write");
  if (call.refused()) return call.refused();
  if (!data && len) return call.fail(kErrArgument);
  kt_int a, l;
  if (int rc = transfer_args(offset, len, a, l); rc != 0) return call.fail(rc);
  return call.done(swr_eeprom(call.dev(), a, l, data));
}

int ktic_password_present(ktic_reader *reader, const unsigned char *code, size_t len) {
  ReaderCall call(reader, "password_present");
  if (call.refused()) return call.refused();
  kt_int l;
  if (!code) return call.fail(kErrArgument);
  if (!fits(len, l)) return call.fail(kErrLength);
  return call.done(cmp_dvsc(call.dev(), l, code));
}

int ktic_password_change(ktic_reader *reader, const unsigned char *code, size_t len) {
  ReaderCall call(reader, "password_change");
  if (call.refused()) return call.refused();
  kt_int l;
  if (!code) return call.fail(kErrArgument);
  if (!fits(len, l)) return call.fail(kErrLength);
  return call.done(swr_dvsc(call.dev(), l, code));
}

int ktic_password_read(ktic_reader *reader, unsigned char *buf, size_t size) {
  ReaderCall call(reader, "password_read");
  if (call.refused()) return call.refused();
  if (!buf) return call.fail(kErrArgument);
  if (size < 3) return call.fail(kErrBuffer);
  return call.done(srd_dvsc(call.dev(), 3, buf));
}

int ktic_password_mode(ktic_reader *reader, int on) {
  ReaderCall call(reader, "password_mode");
  if (call.refused()) return call.refused();
  return call.done(setsc_md(call.dev(), on ? 0 : 1));
}

/* ---- Memory cards ---- */

int ktic_card_get_info(const char *card, struct ktic_card_info *info) {
  if (!card || !info) return kErrArgument;
  if (info->size != sizeof(ktic_card_info) && info->size != kCardInfoFirstSize) return kErrOptions;
  const CardOps *row = find_card(card);
  if (!row) return kErrCard;
  const cards::CardName *n = cards::find_card_name(row->name);
  info->code_size = row->code_size;
  std::snprintf(info->name, sizeof info->name, "%s", row->name);
  std::snprintf(info->chip, sizeof info->chip, "%s", n ? n->chip : row->name);
  info->capacity = row->capacity;
  info->unit = row->unit;
  info->areas = row->areas;
  info->operations = row->operations();
  info->detect = n ? n->detect : 0;
  if (info->size == sizeof(ktic_card_info)) {
    info->bus = row->bus;
    info->protect_span = row->protect_span;
  }
  return kOk;
}

int ktic_card_name(size_t index, char *buf, size_t size) {
  if (!buf) return kErrArgument;
  if (index >= card_count()) return kErrArgument;
  const char *name = card_at(index).name;
  if (size < std::strlen(name) + 1) return kErrBuffer;
  std::memcpy(buf, name, std::strlen(name) + 1);
  return kOk;
}

int ktic_card_read(ktic_reader *reader, const char *card, int area, unsigned addr, size_t len, unsigned char *buf,
                   size_t size) {
  return card_call(reader, "card_read", card, &CardOps::read, [&](ReaderCall &call, const CardOps &c) -> int {
    if (!buf && len) return kErrArgument;
    if (len > size / c.unit) return kErrBuffer;
    kt_int a, l;
    if (int rc = transfer_args(addr, len, a, l); rc != 0) return rc;
    return c.read(call.dev(), area, a, l, buf);
  });
}

static int write_with(ktic_reader *reader, const char *step, WriteFn CardOps::*entry, const char *card, int area,
                      unsigned addr, const unsigned char *data, size_t len) {
  return card_call(reader, step, card, entry, [&](ReaderCall &call, const CardOps &c) -> int {
    if (!data && len) return kErrArgument;
    // len is the bytes data holds: a word-organised chip takes whole words,
    // so the call never reads past what the caller gave.
    if (len % c.unit != 0) return kErrArgument;
    kt_int a, l;
    if (int rc = transfer_args(addr, len / c.unit, a, l); rc != 0) return rc;
    return (c.*entry)(call.dev(), area, a, l, data);
  });
}

int ktic_card_write(ktic_reader *reader, const char *card, int area, unsigned addr, const unsigned char *data,
                    size_t len) {
  return write_with(reader, "card_write", &CardOps::write, card, area, addr, data, len);
}

int ktic_card_write_sc(ktic_reader *reader, const char *card, int area, unsigned addr, const unsigned char *data,
                       size_t len) {
  return write_with(reader, "card_write_sc", &CardOps::write_sc, card, area, addr, data, len);
}

int ktic_card_erase(ktic_reader *reader, const char *card, int area, unsigned addr, size_t len) {
  ReaderCall call(reader, "card_erase");
  if (call.refused()) return call.refused();
  int rc;
  const CardOps *c = card_row(card, rc);
  if (!c) return call.fail(rc);
  if (c->erase_all && !c->erase) {
    // A chip that erases only as a whole: the whole chip, said as 0, 0, 0.
    if (area != 0 || addr != 0 || len != 0) return call.fail(kErrArgument);
    return call.done(c->erase_all(call.dev()));
  }
  if (!c->erase) return call.fail(kErrUnsupported);
  kt_int a, l;
  if (int r = transfer_args(addr, len, a, l); r != 0) return call.fail(r);
  return call.done(c->erase(call.dev(), area, a, l));
}

int ktic_card_write_all(ktic_reader *reader, const char *card) {
  return card_call(reader, "card_write_all", card, &CardOps::write_all,
                   [&](ReaderCall &call, const CardOps &c) -> int { return c.write_all(call.dev()); });
}

static int code_in(ktic_reader *reader, const char *step, CodeInFn (CardOps::*entries)[2], const char *card,
                   int which, int zone, const unsigned char *code, size_t len) {
  ReaderCall call(reader, step);
  if (call.refused()) return call.refused();
  int rc;
  const CardOps *c = card_row(card, rc);
  if (!c) return call.fail(rc);
  if (which != KTIC_CODE_SECURITY && which != KTIC_CODE_ERASE) return call.fail(kErrArgument);
  const CodeInFn fn = (c->*entries)[which];
  if (!fn) return call.fail(kErrUnsupported);
  if (!code) return call.fail(kErrArgument);
  kt_int l;
  if (!fits(len, l)) return call.fail(kErrLength);
  return call.done(fn(call.dev(), zone, l, code));
}

int ktic_card_present_code(ktic_reader *reader, const char *card, int which, int zone, const unsigned char *code,
                           size_t len) {
  return code_in(reader, "card_present_code", &CardOps::present, card, which, zone, code, len);
}

int ktic_card_change_code(ktic_reader *reader, const char *card, int which, int zone, const unsigned char *code,
                          size_t len) {
  return code_in(reader, "card_change_code", &CardOps::change, card, which, zone, code, len);
}

int ktic_card_read_code(ktic_reader *reader, const char *card, int which, int zone, unsigned char *buf, size_t size,
                        size_t *len) {
  ReaderCall call(reader, "card_read_code");
  if (call.refused()) return call.refused();
  int rc;
  const CardOps *c = card_row(card, rc);
  if (!c) return call.fail(rc);
  if (which != KTIC_CODE_SECURITY && which != KTIC_CODE_ERASE) return call.fail(kErrArgument);
  const CodeOutFn fn = c->read_code[which];
  if (!fn) return call.fail(kErrUnsupported);
  if (!buf || !len) return call.fail(kErrArgument);
  const unsigned n = c->code_length(which, zone);
  if (n == 0) return call.fail(kErrAddress);  // no such code in that zone
  if (size < n) return call.fail(kErrBuffer);
  unsigned char code[8] = {};
  rc = fn(call.dev(), zone, static_cast<kt_int>(n), code);
  if (rc == 0) {
    std::memcpy(buf, code, n);
    *len = n;
  }
  return call.done(rc);
}

int ktic_card_error_counter(ktic_reader *reader, const char *card, int which, int zone, int *count) {
  ReaderCall call(reader, "card_error_counter");
  if (call.refused()) return call.refused();
  int rc;
  const CardOps *c = card_row(card, rc);
  if (!c) return call.fail(rc);
  if (which != KTIC_CODE_SECURITY && which != KTIC_CODE_ERASE) return call.fail(kErrArgument);
  const CounterFn fn = c->counter[which];
  if (!fn) return call.fail(kErrUnsupported);
  if (!count) return call.fail(kErrArgument);
  kt_int v = 0;
  rc = fn(call.dev(), zone, &v);
  if (rc == 0) *count = v;
  return call.done(rc);
}

int ktic_card_read_protection(ktic_reader *reader, const char *card, unsigned char *buf, size_t size) {
  return card_call(reader, "card_read_protection", card, &CardOps::read_protection,
                   [&](ReaderCall &call, const CardOps &c) -> int {
                     if (!buf) return kErrArgument;
                     if (size < c.protection_bytes) return kErrBuffer;
                     return c.read_protection(call.dev(), 0, static_cast<kt_int>(c.protection_bytes), buf);
                   });
}

int ktic_card_protect(ktic_reader *reader, const char *card, unsigned addr, const unsigned char *data, size_t len) {
  return card_call(reader, "card_protect", card, &CardOps::protect, [&](ReaderCall &call, const CardOps &c) -> int {
    if (!data && len) return kErrArgument;
    // len is the bytes data holds: a word-organised chip takes whole words,
    // so the call never reads past what the caller gave.
    if (len % c.unit != 0) return kErrArgument;
    kt_int a, l;
    if (int rc = transfer_args(addr, len / c.unit, a, l); rc != 0) return rc;
    return c.protect(call.dev(), a, l, data);
  });
}

int ktic_card_read_with_protection(ktic_reader *reader, const char *card, unsigned addr, size_t len,
                                   unsigned char *buf, size_t size) {
  return card_call(reader, "card_read_with_protection", card, &CardOps::read_with_protection,
                   [&](ReaderCall &call, const CardOps &c) -> int {
                     if (!buf && len) return kErrArgument;
                     if (len > size / 2) return kErrBuffer;
                     kt_int a, l;
                     if (int rc = transfer_args(addr, len, a, l); rc != 0) return rc;
                     return c.read_with_protection(call.dev(), a, l, buf);
                   });
}

int ktic_card_write_with_protection(ktic_reader *reader, const char *card, unsigned addr, const unsigned char *data,
                                    size_t len) {
  return card_call(reader, "card_write_with_protection", card, &CardOps::write_with_protection,
                   [&](ReaderCall &call, const CardOps &c) -> int {
                     if (!data && len) return kErrArgument;
                     kt_int a, l;
                     if (int rc = transfer_args(addr, len, a, l); rc != 0) return rc;
                     return c.write_with_protection(call.dev(), a, l, data);
                   });
}

int ktic_card_clear_flag(ktic_reader *reader, const char *card, int zone, int which) {
  ReaderCall call(reader, "card_clear_flag");
  if (call.refused()) return call.refused();
  int rc;
  const CardOps *c = card_row(card, rc);
  if (!c) return call.fail(rc);
  if (which != KTIC_FLAG_PROTECT && which != KTIC_FLAG_READ) return call.fail(kErrArgument);
  const ZoneFn fn = c->clear_flag[which];
  if (!fn) return call.fail(kErrUnsupported);
  return call.done(fn(call.dev(), zone));
}

int ktic_card_fuse(ktic_reader *reader, const char *card, int on) {
  return card_call(reader, "card_fuse", card, &CardOps::fuse,
                   [&](ReaderCall &call, const CardOps &c) -> int { return c.fuse(call.dev(), on ? 1 : 0); });
}

int ktic_card_personalise(ktic_reader *reader, const char *card) {
  return card_call(reader, "card_personalise", card, &CardOps::personalise,
                   [&](ReaderCall &call, const CardOps &c) -> int { return c.personalise(call.dev()); });
}

int ktic_card_single(ktic_reader *reader, const char *card, unsigned addr) {
  return card_call(reader, "card_single", card, &CardOps::single, [&](ReaderCall &call, const CardOps &c) -> int {
    kt_int a;
    if (!fits(addr, a)) return int(kErrAddress);
    return c.single(call.dev(), a);
  });
}

int ktic_card_flash_status(ktic_reader *reader, const char *card, unsigned char *status) {
  return card_call(reader, "card_flash_status", card, &CardOps::flash_status,
                   [&](ReaderCall &call, const CardOps &c) -> int {
                     if (!status) return int(kErrArgument);
                     return c.flash_status(call.dev(), status);
                   });
}

int ktic_card_check(ktic_reader *reader, const char *card) {
  return card_call(reader, "card_check", card, &CardOps::check,
                   [&](ReaderCall &call, const CardOps &c) -> int { return c.check(call.dev()); });
}

int ktic_card_detect(ktic_reader *reader, char *buf, size_t size) {
  ReaderCall call(reader, "card_detect");
  if (call.refused()) return call.refused();
  if (!buf) return call.fail(kErrArgument);
  const int code = chk_card(call.dev());
  if (code < 0) return call.done(code);
  const char *name = detected_name(code);
  if (size < std::strlen(name) + 1) return call.fail(kErrBuffer);
  std::memcpy(buf, name, std::strlen(name) + 1);
  return call.done(kOk);
}

int ktic_identify(ktic_reader *reader, struct ktic_identity *out) {
  ReaderCall call(reader, "identify");
  if (call.refused()) return call.refused();
  if (!out) return call.fail(kErrArgument);
  if (out->size != sizeof(ktic_identity)) return call.fail(kErrOptions);
  ktic_identity id;
  std::memset(&id, 0, sizeof id);
  id.size = sizeof id;
  uint8_t atr[KT_ATR_MAX + 1] = {};
  size_t count = 0;
  if (cpu_reset_once(call.dev(), atr, count) == 0) {
    id.found = KTIC_FOUND_CPU;
    id.atr_len = static_cast<uint32_t>(std::min<size_t>(count, KT_ATR_MAX));
    std::memcpy(id.atr, atr, id.atr_len);
  } else {
    ReadDetection d;
    if (int rc = detect_by_reads(call.dev(), d); rc != 0) return call.done(rc);
    const char *name = detected_name(d.code);
    if (*name) {
      id.found = KTIC_FOUND_MEMORY;
      std::snprintf(id.card, sizeof id.card, "%s", name);
    } else if (d.i2c_size_unknown) {
      id.unsure = KTIC_UNSURE_I2C_SIZE;
    }
  }
  *out = id;
  return call.done(kOk);
}

/* ---- Microprocessor cards and SAMs ---- */

int ktic_reset(ktic_reader *reader, int slot, unsigned char *atr, size_t size, size_t *atr_len) {
  ReaderCall call(reader, "reset");
  if (call.refused()) return call.refused();
  if (slot != KTIC_SLOT_CARD && slot != KTIC_SLOT_SAM) return call.fail(kErrArgument);
  if (!atr || !atr_len) return call.fail(kErrArgument);
  unsigned char got[KT_ATR_MAX + 1] = {};
  size_t n = 0;
  int rc;
  if (slot == KTIC_SLOT_CARD) {
    rc = cpu::reset_card(call.dev(), got, n);
  } else {
    const uint8_t sam = byte(CardType::Sam);
    rc = cpu::reset_once(call.dev(), sam, got, n);
  }
  if (rc != 0) return call.done(rc);
  if (n > size) return call.fail(kErrBuffer);
  std::memcpy(atr, got, n);
  *atr_len = n;
  return call.done(kOk);
}

size_t ktic_atr_length(const unsigned char *atr, size_t n) { return atr ? atr_length(atr, n) : 0; }

int ktic_transmit(ktic_reader *reader, int slot, const unsigned char *apdu, size_t len, unsigned char *response,
                  size_t size, size_t *response_len) {
  return transmit_with(reader, "transmit", slot, apdu, len, response, size, response_len, cpu::FollowUp::Yes);
}

int ktic_transmit_plain(ktic_reader *reader, int slot, const unsigned char *apdu, size_t len,
                        unsigned char *response, size_t size, size_t *response_len) {
  return transmit_with(reader, "transmit_plain", slot, apdu, len, response, size, response_len, cpu::FollowUp::No);
}

}  // extern "C"
