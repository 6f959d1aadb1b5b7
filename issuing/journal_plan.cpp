/*
 * Serializes a card's planned area writes into the big-endian layout described below and parses
 * them back. The writer uses the second tag only when some area has selects, so plans without them
 * keep the first layout. The reader checks every length against the bytes left and returns false
 * on a short or unknown blob. plan_from_blob clears the output first and appends an area only once
 * all of it has been read, so after a failure the output holds only the areas read before it.
 */
#include "issuing/journal_plan.h"

#include <cstring>
#include <string>

namespace ktic::issuing {

// Layout: "KTP1", then per area: statement index (4 bytes), name length (2)
// and name, argument count (1, at most 4) and each argument (8, two's
// complement), data length (4) and data; numbers big-endian. A plan with
// APDU writes is "KTP2": each area then ends with its selects, a count (2)
// and each select's length (2) and bytes.
namespace {

constexpr char kMagic[4] = {'K', 'T', 'P', '1'};
constexpr char kMagicSelects[4] = {'K', 'T', 'P', '2'};
// A cap on selects per area when reading, well below what the 2-byte count could say.
constexpr size_t kMostSelects = 1000;

// Writes the low bytes of v, most significant first. For example, v=0x0102 with bytes=2 appends
// 0x01 and then 0x02.
void put(std::vector<uint8_t> &b, unsigned long long v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t> &b) : b_(b) {}
  bool take(int bytes, unsigned long long &v) {
    // The remaining length is tested by subtraction; at_ never passes the size, so the test cannot
    // overflow.
    if (b_.size() - at_ < size_t(bytes)) return false;
    v = 0;
    // Builds the value most significant byte first, matching put().
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b_[at_++];
    return true;
  }
  // Gives a pointer into the blob without copying; it is valid only while the blob lives.
  bool take(size_t n, const uint8_t *&p) {
    if (b_.size() - at_ < n) return false;
    p = b_.data() + at_;
    at_ += n;
    return true;
  }
  bool done() const { return at_ == b_.size(); }

 private:
  const std::vector<uint8_t> &b_;
  size_t at_ = 0;
};

}  // namespace

std::vector<uint8_t> plan_to_blob(const std::vector<calls::WrittenArea> &plan) {
  bool selects = false;
  // One area with selects is enough to switch the whole blob to the second layout.
  for (const calls::WrittenArea &a : plan) selects = selects || !a.selects.empty();
  std::vector<uint8_t> b(selects ? kMagicSelects : kMagic, (selects ? kMagicSelects : kMagic) + 4);
  for (const calls::WrittenArea &a : plan) {
    put(b, a.index, 4);
    put(b, a.name.size(), 2);
    b.insert(b.end(), a.name.begin(), a.name.end());
    // At most arg_count arguments are written, and never more than args holds.
    const size_t n = a.arg_count < a.args.size() ? a.arg_count : a.args.size();
    put(b, n, 1);
    // Negative arguments are written as their two's complement bits, and the reader casts them
    // back.
    for (size_t i = 0; i < n; ++i) put(b, static_cast<unsigned long long>(a.args[i]), 8);
    put(b, a.data.size(), 4);
    b.insert(b.end(), a.data.begin(), a.data.end());
    if (!selects) continue;
    put(b, a.selects.size(), 2);
    for (const std::vector<uint8_t> &s : a.selects) {
      put(b, s.size(), 2);
      b.insert(b.end(), s.begin(), s.end());
    }
  }
  return b;
}

bool plan_from_blob(const std::vector<uint8_t> &blob, std::vector<calls::WrittenArea> &plan) {
  plan.clear();
  Reader r(blob);
  const uint8_t *p = nullptr;
  if (!r.take(4, p)) return false;
  // Either tag is accepted; any other first four bytes reject the blob.
  const bool selects = std::memcmp(p, kMagicSelects, 4) == 0;
  if (!selects && std::memcmp(p, kMagic, 4) != 0) return false;
  while (!r.done()) {
    calls::WrittenArea a;
    unsigned long long v = 0;
    if (!r.take(4, v)) return false;
    a.index = size_t(v);
    if (!r.take(2, v) || !r.take(size_t(v), p)) return false;
    a.name.assign(reinterpret_cast<const char *>(p), size_t(v));
    // A count above what args can hold is refused, so the argument loop stays in range.
    if (!r.take(1, v) || v > a.args.size()) return false;
    a.arg_count = size_t(v);
    for (size_t i = 0; i < a.arg_count; ++i) {
      if (!r.take(8, v)) return false;
      a.args[i] = static_cast<long long>(v);
    }
    if (!r.take(4, v) || !r.take(size_t(v), p)) return false;
    a.data.assign(p, p + v);
    if (selects) {
      unsigned long long n = 0;
      // A count above kMostSelects is refused before any select is read.
      if (!r.take(2, n) || n > kMostSelects) return false;
      for (unsigned long long k = 0; k < n; ++k) {
        if (!r.take(2, v) || !r.take(size_t(v), p)) return false;
        a.selects.emplace_back(p, p + v);
      }
    }
    plan.push_back(std::move(a));
  }
  return true;
}

}  // namespace ktic::issuing
