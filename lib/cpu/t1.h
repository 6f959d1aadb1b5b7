// The ISO/IEC 7816-3 T=1 block protocol as the host speaks it to a card or
// SAM behind the reader: one block per 0x21 frame, the reader passing each
// block to the card and the card's answer back.
//
//   block   NAD PCB LEN INF[LEN] LRC        LRC: XOR of the bytes before it
//   PCB     I-block  0 N(S) M 00000         N(S) send sequence, M more follows
//           R-block  1 0 0 N(R) 00ee        ee 01 check error, 10 other error
//           S-block  1 1 r 000tt            r response; tt 0 RESYNCH 1 IFS
//                                           2 ABORT 3 WTX
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"

namespace ktic::cpu {

namespace t1 {
constexpr uint8_t kNad = 0x00;
constexpr uint8_t kSeqI = 0x40;   // N(S) of an I-block
constexpr uint8_t kMore = 0x20;   // M: the chain goes on
constexpr uint8_t kR = 0x80;
constexpr uint8_t kSeqR = 0x10;   // N(R) of an R-block
constexpr uint8_t kRCheckError = 0x01;
constexpr uint8_t kROtherError = 0x02;
constexpr uint8_t kS = 0xC0;
constexpr uint8_t kSResponse = 0x20;
enum SType : uint8_t { kResynch = 0x00, kIfs = 0x01, kAbort = 0x02, kWtx = 0x03 };

constexpr bool is_i(uint8_t pcb) { return (pcb & 0x80) == 0; }
constexpr bool is_r(uint8_t pcb) { return (pcb & 0xC0) == 0x80; }
constexpr bool is_s(uint8_t pcb) { return (pcb & 0xC0) == 0xC0; }
constexpr uint8_t seq_i(uint8_t pcb) { return (pcb >> 6) & 1; }
constexpr uint8_t seq_r(uint8_t pcb) { return (pcb >> 4) & 1; }

// Information field sizes: 32 until told otherwise. The IFSD the host
// announces is what one reply frame carries: 255 data bytes hold NAD PCB
// LEN, 251 INF bytes and the LRC. The host's own blocks are bounded by the
// request frame: 250 data bytes.
constexpr size_t kDefaultIfs = 32;
constexpr size_t kIfsd = kMaxResponseData - 4;
constexpr size_t kMostInfSent = kMaxCommand - 4;
// A block the card sent wrong is asked for again at most this often before
// the sides resynchronise; S(RESYNCH) is sent at most kResynchTries times.
constexpr int kRepeats = 2;
constexpr int kResynchTries = 3;
constexpr int kMaxWtx = KT_T1_MAX_WTX;
// Most blocks of one chained reply: a card that chains without end meets
// this bound or the caller's buffer.
constexpr int kMaxChain = 1024;
}  // namespace t1

// The block protocol's state of one card (or SAM) on one handle.
struct T1State {
  bool known = false;  // a reset or resynchronisation on this handle set the numbers below
  bool atr_seen = false;  // a reset on this handle gave the IFSC and BWI below
  uint8_t ns = 0;      // N(S) of the host's next I-block
  uint8_t card_ns = 0; // N(S) the card's next I-block carries
  uint8_t atr_ifsc = t1::kDefaultIfs;
  uint8_t ifsc = t1::kDefaultIfs;  // most INF bytes the card takes in one block
  uint8_t ifsd = t1::kDefaultIfs;  // most INF bytes the card may send
  bool ifsd_told = false;          // S(IFS request) made since the reset
  uint8_t bwi = 4;                 // block waiting time integer from the ATR
};

// The state of target's card on the calling operation's handle; nullptr
// for a handle that is not open.
T1State *t1_state(int icdev, uint8_t target);

// IFSC (TA) and BWI (high nibble of TB) of the first T=1 interface group of
// an answer to reset; left alone where the ATR does not give them.
void t1_atr_params(const uint8_t *atr, size_t n, uint8_t &ifsc, uint8_t &bwi);

// A reset answered atr: the sequence numbers start at 0, IFSC and the
// waiting time come from the ATR, and IFSD is to be announced again.
void t1_after_reset(int icdev, uint8_t target, const uint8_t *atr, size_t n);

// Whether t1_transmit follows 61xx and 6Cxx itself.
enum class FollowUp { Yes, No };

// One APDU through the block protocol: the whole reply (data, SW1 SW2) in
// out, written only when it fits max. With FollowUp::Yes a 61xx is followed
// by GET RESPONSE and a 6Cxx by the command again with Le = SW2, their data
// joined; with FollowUp::No the card's answer comes back as it sent it.
// A handle that has not seen the target's answer to reset takes the IFSC
// as 32; when the card refuses a block of that size every time it is sent
// (it has announced a smaller IFSC), the target is reset once to read it
// from the answer, and the APDU goes out again: the card had taken none of
// it.
int t1_transmit(int icdev, uint8_t target, const uint8_t *apdu, size_t n, uint8_t *out, size_t max, size_t &len,
                FollowUp follow = FollowUp::Yes);

}  // namespace ktic::cpu
