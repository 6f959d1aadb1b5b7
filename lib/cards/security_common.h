// What the security memory families share: erasing and reading with
// protection bits piece by piece, presenting a code, counting a counter's
// bits, clearing a flag bit, replacing a code (erase, then write), the type
// tests' comparison and, in the Windows build, the extra identification
// codes those tests accept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/errors.h"
#include "common/flavour.h"
#include "link/blocks.h"
#include "link/call_context.h"
#include "link/exchange.h"

namespace ktic::cards {

// One request that carries the given data bytes (none for n = 0); the reply
// carries nothing the caller needs.
int send_data(int icdev, Cmd cmd, CardType type, uint32_t param, const uint8_t *data, size_t n,
              FirstWait wait = FirstWait::Normal);

// Erases len bytes from addr in pieces: each request carries its piece's
// length as a count, like a read, and its reply carries no data.
int erase_blocks(int icdev, const BlockTarget &t, unsigned addr, unsigned len);

// Number of 1 bits of p[0..n-1] under mask.
int ones(const uint8_t *p, size_t n, uint8_t mask = 0xFF);

// A counter read: on success, *count (if given) is the number of 1 bits of
// the n bytes under mask; on failure *count is left alone.
template <class Read>
int read_count(Read &&read, size_t n, uint8_t mask, kt_int *count) {
  uint8_t b[16];
  if (n > sizeof b) return kErrLength;
  if (int rc = read(b); rc != 0) return rc;
  if (count) *count = static_cast<kt_int>(ones(b, n, mask));
  return kOk;
}

// Clears one bit of a flags byte: reads it, and writes it back with only
// that bit cleared unless it is already 0 (then nothing is written).
template <class Read, class Write>
int clear_flag(Read &&read, Write &&write, uint8_t bit) {
  uint8_t b;
  if (int rc = read(&b); rc != 0) return rc;
  if (!(b & bit)) return kOk;
  b = static_cast<uint8_t>(b & ~bit);
  return write(&b);
}

// Replaces a code: erases its bytes, then writes the new ones. A failed
// write leaves the code erased.
template <class Erase, class Write>
int replace_code(Erase &&erase, Write &&write) {
  if (int rc = erase(); rc != 0) return rc;
  return write();
}

// The simulated fuse: one request carrying 0xFF (flag != 0: act as if the
// fuse were blown) or 0x00 (cancel that).
int fake_fuse(int icdev, CardType type, uint32_t param, int flag);

// Card kinds of the extra identification codes (Windows build).
enum class IdKind : int {
  At88sc102 = 0,
  At88sc1604 = 1,
  At88sc1604b = 2,
  Sle4404 = 3,
  Sle4406 = 4,
  Sle4418 = 5,
  Sle4428 = 6,
  Sle4432 = 7,
  Sle4442 = 8,
};
constexpr int kIdKinds = 9;

// Windows build only (defined with set_idcode): true when the first bytes of
// `got` equal one of the codes registered for the kind (entries of 4 bytes
// for the SLE4428, 2 for the others).
bool registered_id(IdKind kind, const uint8_t *got);

// A type test's verdict on the bytes it read: 0 when they are the expected
// ones (or, in the Windows build, a code registered for the kind), else -133.
inline int judge_id(IdKind kind, const uint8_t *got, const uint8_t *want, size_t n) {
  // A reader object's own codes (link/call_context.h), in every build.
  if (const IdCodes *own = call_context().idcodes; own && own->match(static_cast<int>(kind), got)) return kOk;
  if constexpr (kFlavour == Flavour::Windows) {
    if (registered_id(kind, got)) return kOk;
  }
  for (size_t i = 0; i < n; ++i)
    if (got[i] != want[i]) return kErrBcc;
  return kOk;
}

}  // namespace ktic::cards
