/*
 * Implements the reader object: its identification-code lists, its error record and cancel signal,
 * the global table that maps identifiers to shared Readers, and ReaderCall, which lets one call
 * run at a time. A ReaderCall looks up the reader, waits under the reader's mutex for its turn,
 * marks the reader busy and installs a CallContext. done() maps the result and records any
 * failure, and the destructor clears the busy mark, lowers the cancel and wakes the threads
 * waiting for a turn.
 */
#include "object/reader.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "common/errors.h"
#include "link/ports.h"

namespace ktic::object {

bool ReaderIdCodes::match(int kind, const uint8_t *got) const {
  // A kind out of range, or one whose size is 0 because no codes were set, matches nothing.
  if (kind < 0 || kind >= kKinds || !sizes_[kind]) return false;
  const std::string &l = lists_[kind];
  const size_t e = sizes_[kind];
  // Compares got against each whole code of e bytes in turn, so got must hold e bytes; a trailing
  // partial code is never compared.
  for (size_t at = 0; at + e <= l.size(); at += e)
    if (std::memcmp(l.data() + at, got, e) == 0) return true;
  return false;
}

void ReaderIdCodes::set(int kind, size_t count, size_t code_size, const unsigned char *codes) {
  lists_[kind].assign(reinterpret_cast<const char *>(codes), count * code_size);
  // A count of 0 stores size 0, which makes match refuse that kind.
  sizes_[kind] = count ? code_size : 0;
}

Reader::Reader() { make_wake(*this); }
Reader::~Reader() {
  // The port is closed here only when ktic_close gave up waiting and left the closing to this last
  // reference.
  if (close_when_free) ic_exit(icdev);
  close_wake(*this);
}

void Reader::record(int code, const char *step, int sys_errno) {
  std::lock_guard<std::mutex> g(error_lock);
  last_error.code = code;
  last_error.sys_errno = sys_errno;
  last_error.step = step;
}

void Reader::raise_cancel() {
  // exchange lets only the first raise write the wake; raising again while already raised does
  // nothing.
  if (cancel.raised.exchange(true, std::memory_order_acq_rel)) return;
  wake(*this);
}

void Reader::lower_cancel() {
  if (!cancel.raised.load(std::memory_order_acquire)) return;
  // The wake is drained before the flag drops, so the next call does not find the old wake
  // pending.
  drain_wake(*this);
  cancel.raised.store(false, std::memory_order_release);
}

namespace {

std::mutex g_table_lock;
uintptr_t g_next_id = 1;
std::unordered_map<uintptr_t, std::shared_ptr<Reader>> &table() {
  // Allocated and never freed, so no destructor runs at exit while other threads may still use it.
  static auto *t = new std::unordered_map<uintptr_t, std::shared_ptr<Reader>>;  // outlives every thread
  return *t;
}

uintptr_t key(ktic_reader *id) { return reinterpret_cast<uintptr_t>(id); }

}  // namespace

ktic_reader *enter_reader(std::shared_ptr<Reader> r) {
  std::lock_guard<std::mutex> g(g_table_lock);
  // Identifiers start at 1 and only grow, so null is never an identifier and a closed one is never
  // handed out again.
  const uintptr_t id = g_next_id++;
  table()[id] = std::move(r);
  return reinterpret_cast<ktic_reader *>(id);
}

std::shared_ptr<Reader> find_reader(ktic_reader *id) {
  std::lock_guard<std::mutex> g(g_table_lock);
  auto it = table().find(key(id));
  return it == table().end() ? nullptr : it->second;
}

std::shared_ptr<Reader> take_reader(ktic_reader *id) {
  std::lock_guard<std::mutex> g(g_table_lock);
  auto it = table().find(key(id));
  if (it == table().end()) return nullptr;
  std::shared_ptr<Reader> r = std::move(it->second);
  table().erase(it);
  return r;
}

ReaderCall::ReaderCall(ktic_reader *id, const char *step) : reader_(find_reader(id)), step_(step) {
  if (!reader_) {
    refused_ = kErrClosed;
    return;
  }
  Reader &r = *reader_;
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> l(r.m);
  const bool turn = r.turn.wait_for(l, std::chrono::milliseconds(kTurnWaitMs), [&] {
    // A dead reader releases every waiter at once; otherwise this thread waits until no call runs
    // and either no transaction is open or this thread owns it.
    return r.dead || (!r.in_call && (r.txn_depth == 0 || r.txn_owner == me));
  });
  if (r.dead) {
    refused_ = kErrClosed;
    return;
  }
  // After kTurnWaitMs without a turn, m is unlocked before record takes error_lock.
  if (!turn) {
    refused_ = kErrHeld;
    l.unlock();
    r.record(kErrHeld, step_, 0);
    return;
  }
  r.in_call = true;
  r.call_thread = me;
  entered_ = true;
  CallContext c;
  c.cancel = &r.cancel;
  c.trace = r.trace;
  c.trace_ctx = r.trace_ctx;
  c.waits = r.own_waits ? &r.waits : nullptr;
  c.idcodes = &r.idcodes;
  context_.emplace(c);
}

int ReaderCall::done(int code) {
  code = hold_.code(code);
  // A failure while a cancel is raised becomes kErrCancelled; a success stays a success.
  if (code != 0 && reader_->cancel.raised.load(std::memory_order_acquire)) code = kErrCancelled;
  if (code != 0) reader_->record(code, step_, code == kErrSend ? errno : 0);
  return code;
}

ReaderCall::~ReaderCall() {
  if (!entered_) return;
  context_.reset();
  Reader &r = *reader_;
  {
    std::lock_guard<std::mutex> g(r.m);
    r.in_call = false;
    r.call_thread = std::thread::id();
    // A cancel is spent by the call it reached; a closed reader stays cancelled.
    if (!r.dead) r.lower_cancel();
  }
  // Waiters are woken after m is released, so they can take it straight away.
  r.turn.notify_all();
}

}  // namespace ktic::object
