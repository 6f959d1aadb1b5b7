#include "link/ports.h"

#include <atomic>
#include <shared_mutex>
#include <unordered_map>

#include "common/errors.h"

namespace ktic {

namespace {

// Lookups share the table; opening and closing a handle take it alone, for
// the moment of the change only.
std::shared_mutex g_table_lock;
std::unordered_map<int, std::shared_ptr<Port>> &table() {
  static auto *t = new std::unordered_map<int, std::shared_ptr<Port>>;  // outlives every thread
  return *t;
}

std::atomic<Transport *> g_override{nullptr};

// What the calling thread's operation holds.
struct Held {
  int icdev = -1;
  std::shared_ptr<Port> port;
  std::unique_lock<std::mutex> lock;
  int scopes = 0;  // open CallHolds
  // The operation reached for a handle that is not open: whatever its own
  // code made of that failure (a type test's "not this card", say), it
  // returns the port error.
  bool refused = false;
  int link_failure = 0;  // the first exchange of the operation that got no good answer
};
thread_local Held t_held;

std::shared_ptr<Port> lookup(int icdev) {
  if (Transport *t = g_override.load()) {
    // One stand-in port for every handle while a transport is overridden.
    static std::shared_ptr<Port> stand_in;
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    if (!stand_in || stand_in->transport != t) stand_in = std::make_shared<Port>(t);
    return stand_in;
  }
  std::shared_lock<std::shared_mutex> g(g_table_lock);
  auto it = table().find(icdev);
  return it == table().end() ? nullptr : it->second;
}

void release() {
  if (t_held.lock.owns_lock()) t_held.lock.unlock();
  t_held.lock = std::unique_lock<std::mutex>();
  t_held.port.reset();
  t_held.icdev = -1;
}

}  // namespace

int add_port(int icdev, std::unique_ptr<Transport> t, bool (*replaceable)(const Port &)) {
  auto port = std::make_shared<Port>(std::move(t));
  std::shared_ptr<Port> old;
  {
    std::unique_lock<std::shared_mutex> g(g_table_lock);
    std::shared_ptr<Port> &slot = table()[icdev];
    if (slot && replaceable && !replaceable(*slot)) return kErrBusy;
    old.swap(slot);
    slot = std::move(port);
  }
  if (old && old.get() != t_held.port.get()) {
    std::lock_guard<std::mutex> g(old->lock);
    old->open = false;
  } else if (old) {
    old->open = false;
  }
  return kOk;
}

Port *operation_port(int icdev, bool refusal_counts) {
  if (t_held.port && t_held.icdev == icdev && t_held.port->open) return t_held.port.get();
  // An operation uses one handle: a thread that moves on to another handle
  // has finished with the one it held.
  release();
  std::shared_ptr<Port> p = lookup(icdev);
  std::unique_lock<std::mutex> lock;
  if (p) lock = std::unique_lock<std::mutex>(p->lock);
  if (!p || !p->open) {
    if (refusal_counts) t_held.refused = true;
    return nullptr;
  }
  t_held.icdev = icdev;
  t_held.port = std::move(p);
  t_held.lock = std::move(lock);
  return t_held.port.get();
}

void remove_port(int icdev, Port &p) {
  {
    std::unique_lock<std::shared_mutex> g(g_table_lock);
    auto it = table().find(icdev);
    if (it != table().end() && it->second.get() == &p) table().erase(it);
  }
  p.open = false;
}

int end_operation(int code) {
  if (t_held.refused) code = kErrPort;
  if (t_held.scopes == 0) {
    t_held.refused = false;
    t_held.link_failure = 0;
    if (t_held.port) release();
  }
  return code;
}

bool operation_held() { return static_cast<bool>(t_held.port); }

void note_link_failure(int code) {
  if (t_held.link_failure == 0) t_held.link_failure = code;
}

int link_failure() { return t_held.refused ? kErrPort : t_held.link_failure; }

CallHold::CallHold() { ++t_held.scopes; }
CallHold::~CallHold() {
  if (--t_held.scopes == 0) end_operation(kOk);
}
int CallHold::code(int c) const { return t_held.refused ? kErrPort : c; }

void override_transport(Transport *t) {
  release();
  g_override = t;
}

}  // namespace ktic
