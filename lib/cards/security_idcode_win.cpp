// Extra identification codes (Windows build): for each of nine card kinds a
// list of codes that its type test accepts besides the chip's own bytes.
// The lists are process-wide, start empty and are replaced whole by
// set_idcode; a lock lets any thread register while others test cards.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "cards/security_common.h"
#include "common/errors.h"

namespace ktic::cards {

namespace {

constexpr int kMaxEntries = 20;
constexpr int kAreaSize = 100;

struct IdList {
  int count = 0;  // entries, as registered
  int bytes = 0;  // bytes of codes given
  uint8_t area[kAreaSize] = {};
};

IdList g_lists[kIdKinds];
std::mutex g_lists_lock;

size_t entry_size(IdKind kind) { return kind == IdKind::Sle4428 ? 4 : 2; }

}  // namespace

bool registered_id(IdKind kind, const uint8_t *got) {
  std::lock_guard<std::mutex> g(g_lists_lock);
  const IdList &l = g_lists[static_cast<int>(kind)];
  const size_t e = entry_size(kind);
  // An entry counts only when its bytes were all given: no code is made up
  // of bytes left over from an earlier list or never written.
  for (int i = 0; i < l.count && size_t(i + 1) * e <= size_t(l.bytes); ++i)
    if (std::memcmp(l.area + size_t(i) * e, got, e) == 0) return true;
  return false;
}

}  // namespace ktic::cards

using namespace ktic;
using namespace ktic::cards;

extern "C" {

kt_int set_idcode(kt_int kind, kt_int count, kt_int len, const unsigned char *codes) try {
  ktic::CallHold call;
  // A kind outside the table, or a negative count or length, would reach
  // outside the lists: refused before anything changes.
  if (kind < 0 || kind >= kIdKinds) return call(kErrAddress);
  if (count < 0 || len < 0) return call(kErrLength);
  std::lock_guard<std::mutex> g(g_lists_lock);
  IdList &l = g_lists[kind];
  l = IdList{};
  l.count = std::min<int>(count, kMaxEntries);
  l.bytes = std::min<int>(len, kAreaSize);
  if (l.bytes) std::memcpy(l.area, codes, size_t(l.bytes));
  return call(kOk);
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
