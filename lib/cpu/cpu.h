// Microprocessor cards and the SAM: the frames of their commands, the
// attempts each operation makes, and the T=1 exchange with its follow-up of
// 61xx and 6Cxx. The exported operations of every build are thin rows over
// these.
//
//   request  AA cmd b2 L TT 00 00 00 00 data[L-5] CHK      TT 0x20 card, 0x21 SAM
//   cmd      0x20 reset, 0x21 exchange (b2 0x80 for both), 0x22 card speed,
//            0x23 SAM select, 0xB2/0xB3 SAM power (b2 0x00)
//   CHK      the XOR of all bytes before it, or of the nine header bytes alone
//            where an operation says so (for a T=1 block whose LRC is right
//            the two agree)
#pragma once

#include <cstddef>
#include <cstdint>

#include "ktic.h"
#include "link/frame.h"
#include "link/protocol.h"
#include "link/waits.h"

namespace ktic::cpu {

// Largest len of a command or block: the frame's length byte holds len + 5.
constexpr int kMaxCommand = 250;
// Most data bytes a reply frame carries.
constexpr size_t kMaxReply = kMaxResponseData;

constexpr size_t kMaxFollowUps = KT_T1_MAX_FOLLOWUPS;
constexpr size_t kMaxMergedInf = 255;  // the merged block's LEN is one byte
constexpr size_t kReplyMax = KT_T1_REPLY_MAX;
static_assert(kReplyMax == 3 + kMaxMergedInf + 4, "header, INF, LRC and three trailing bytes");

enum class Check {
  Whole,   // the XOR of every byte before the check byte (the frame rule)
  Header,  // the XOR of the nine header bytes only
};

// How a T=1 exchange counts its failures against the attempt limit.
enum class Counting {
  PerBlock,  // the count starts again with every GET RESPONSE block
  WholeCall,
};

// AA cmd b2 (len + 5) target 00 00 00 00 data[len] check. len must be at
// most kMaxCommand.
Request make_frame(Cmd cmd, uint8_t b2, uint8_t target, const uint8_t *data, size_t len, Check check);

// What went wrong in one attempt, for the operations that tell them apart.
enum class Failure { None, Send, Receive, Status };

// Hears every failure of exchange_frame as it happens; giving_up is set for
// the one whose code is returned.
using FailureHook = void (*)(Failure kind, bool giving_up);

// Sends the frame and receives the response, again after every failure
// until `failures` (which the caller may carry across frames) reaches
// `attempts`. Returns 0 with a response of status 0 in r, or the last
// failure's code.
int exchange_frame(int icdev, const Request &f, Response &r, int attempts, int &failures,
                   FirstWait wait = FirstWait::Normal, FailureHook hook = nullptr);

// One attempt of a frame whose reply carries nothing the caller needs.
int simple(int icdev, Cmd cmd, uint8_t b2, uint8_t target, const uint8_t *data, size_t len);

// Every reset below owns the block protocol's state of its target on the
// handle: on success both sides' sequence numbers start again at 0 and the
// IFSC and waiting time come from the new answer to reset (t1_after_reset).
// No caller has to remember it.

// Resets the card or SAM in one attempt; atr receives the reply's data and
// count its length.
int reset_once(int icdev, uint8_t target, uint8_t *atr, size_t &count);

// The card's reset as cpu_reset makes it (its attempts and waits): atr
// receives the answer (at most KT_ATR_MAX bytes) and count its length.
int reset_card(int icdev, uint8_t *atr, size_t &count);

// Sends len raw command bytes (3 attempts) and copies the reply's data to
// reply.
int command(int icdev, uint8_t target, int len, const uint8_t *cmd, uint8_t *reply, Check check);

struct T1Rules {
  uint8_t target;
  Check first_check;  // check byte of the caller's block's frame
  Counting counting;
};

// The T=1 exchange with follow-up. On success written is the number of
// bytes put in reply (at most kReplyMax).
int t1_exchange(int icdev, const T1Rules &rules, int len, const uint8_t *block, uint8_t *reply, size_t &written);

// Attempts per operation.
struct AttemptRule {
  const char *operation;
  int attempts;
};
constexpr AttemptRule kAttempts[] = {
    {"cpu_reset", 4},      {"sam_reset", 1},     {"card_reset", 1},     {"cpu_comres", 3},
    {"sam_comres", 3},     {"cpu_protocol", 3},  {"sam_protocol", 3},   {"card_protocol", 3},
    {"set_card_baud", 1},  {"sam_select", 1},    {"sam_power_on", 1},   {"sam_power_down", 1},
};

constexpr bool same(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The attempt limit of an operation (a name missing from the table does not
// compile where it is used as a constant).
constexpr int attempts_of(const char *operation) {
  for (const AttemptRule &r : kAttempts)
    if (same(r.operation, operation)) return r.attempts;
  throw "operation missing from kAttempts";
}

}  // namespace ktic::cpu
