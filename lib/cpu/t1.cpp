// The host's side of the T=1 block protocol (t1.h): sending an APDU in one
// or more I-blocks, gathering the card's chained reply, and the recovery
// rules for blocks lost or garbled on either side.
#include "cpu/t1.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/errors.h"
#include "link/call_context.h"
#include "link/ports.h"

namespace ktic::cpu {

using namespace t1;

namespace {

constexpr uint8_t kExchangeB2 = 0x80;
constexpr uint8_t kSam = byte(CardType::Sam);
constexpr uint8_t kGetResponse[4] = {0x00, 0xC0, 0x00, 0x00};

struct T1Slots {
  T1State card;
  T1State sam;
};

// A block the host sends.
struct Out {
  uint8_t b[kMaxCommand];
  size_t n = 0;

  Out() = default;
  Out(uint8_t pcb, const uint8_t *inf, size_t len) {
    b[0] = kNad;
    b[1] = pcb;
    b[2] = static_cast<uint8_t>(len);
    if (len) std::memcpy(b + 3, inf, len);
    b[3 + len] = bcc(b, 3 + len);
    n = len + 4;
  }
};

Out s_block(uint8_t type, const uint8_t *inf = nullptr, size_t len = 0) {
  return Out(static_cast<uint8_t>(kS | type), inf, len);
}
Out r_block(uint8_t nr, uint8_t error) { return Out(static_cast<uint8_t>(kR | (nr ? kSeqR : 0) | error), nullptr, 0); }

// A block the card sent, once its form has been checked.
struct In {
  bool valid = false;
  uint8_t error = kROtherError;  // for an invalid block: what the R-block asking again says
  uint8_t pcb = 0;
  const uint8_t *inf = nullptr;
  size_t len = 0;
};

// S-blocks and the INF length each type carries.
bool s_form_ok(uint8_t pcb, size_t len) {
  if (pcb & 0x1C) return false;
  const uint8_t type = pcb & 0x03;
  return len == (type == kIfs || type == kWtx ? 1u : 0u);
}

In read_block(const Response &r, size_t ifsd) {
  In in;
  const uint8_t *d = r.data();
  const size_t n = r.data_size();
  if (n < 4 || d[2] == 0xFF || n != d[2] + 4u || d[2] > ifsd) return in;  // a length error
  if (bcc(d, n) != 0) {
    in.error = kRCheckError;
    return in;
  }
  in.pcb = d[1];
  in.inf = d + 3;
  in.len = d[2];
  if (is_r(in.pcb) && (in.len != 0 || (in.pcb & 0x20))) return In{};
  if (is_s(in.pcb) && !s_form_ok(in.pcb, in.len)) return In{};
  if (is_i(in.pcb) && (in.pcb & 0x1F)) return In{};
  in.valid = true;
  return in;
}

// The block waiting time of the answer to reset in milliseconds:
// 11 etu + 2^BWI x 960 x 372 / 3.5712 MHz, about 2^BWI x 100 ms.
long long bwt_ms(const T1State &st) { return 100LL << std::min<uint8_t>(st.bwi, 9); }

// The longest the host waits for one block of the card, whatever it asks.
constexpr long long kMostBlockWaitMs = 60000;

// The waits of the calling operation on icdev: a reader object's own, else
// the port's.
Waits call_waits(int icdev) {
  if (const Waits *w = call_context().waits) return *w;
  const Port *p = operation_port(icdev);
  return p ? p->transport->waits() : kUnixWaits;
}

// The wait for the card's next block: the link's normal first-byte wait
// (the reader's own time) and the card's block waiting time, multiplied by
// the factor of the card's S(WTX request) for the block that answers it,
// as the block protocol has it; bounded.
int block_wait_ms(int icdev, const T1State &st, unsigned factor) {
  const long long base = call_waits(icdev).first_normal_ms + bwt_ms(st);
  return static_cast<int>(std::min(kMostBlockWaitMs, base * std::max(1u, factor)));
}

// Session::apdu's answer for a block the card refused every time before it
// took any of the APDU, on a handle that has not seen its answer to reset.
constexpr int kRefusedUnsized = 1;

class Session {
 public:
  Session(int icdev, uint8_t target, T1State &st) : icdev_(icdev), target_(target), st_(st) {}

  // One APDU out, its reply in (appended to reply, at most max bytes in all).
  // may_learn: a refusal of the first block on a handle that has not seen
  // the answer to reset gives kRefusedUnsized instead of resynchronising.
  int apdu(const uint8_t *apdu, size_t n, std::vector<uint8_t> &reply, size_t max, bool may_learn);

 private:
  int swap(const Out &o, In &in, int wait_ms);
  int resynch();
  int tell_ifsd();
  int give_up();

  int icdev_;
  uint8_t target_;
  T1State &st_;
  Response r_;  // the frame the last In points into
};

int Session::swap(const Out &o, In &in, int wait_ms) {
  const Request f = make_frame(Cmd::CpuApdu, kExchangeB2, target_, o.b, o.n, Check::Whole);
  int failures = 0;
  // The card's block is waited for as long as its waiting time says: the
  // call's first-byte wait, for this exchange alone.
  Waits w = call_waits(icdev_);
  w.first_normal_ms = wait_ms;
  CallContext c = call_context();
  c.waits = &w;
  const CallContextScope scope(c);
  // One attempt: an I-block sent twice by the link would reach the card as
  // two commands; a lost block is asked for again by the protocol instead.
  if (int rc = exchange_frame(icdev_, f, r_, 1, failures); rc != 0) {
    st_.known = false;  // what the card made of the block is not known
    return rc;
  }
  in = read_block(r_, st_.ifsd);
  return kOk;
}

// S(RESYNCH request) until the card answers it: both sequence numbers 0,
// the sizes back to their first values.
int Session::resynch() {
  st_.known = false;
  for (int i = 0; i < kResynchTries; ++i) {
    In in;
    if (int rc = swap(s_block(kResynch), in, block_wait_ms(icdev_, st_, 1)); rc != 0) return rc;
    if (in.valid && in.pcb == (kS | kSResponse | kResynch)) {
      st_.known = true;
      st_.ns = 0;
      st_.card_ns = 0;
      st_.ifsc = st_.atr_ifsc;
      st_.ifsd = kDefaultIfs;
      st_.ifsd_told = false;
      return kOk;
    }
  }
  return kErrT1;
}

// After a reset, before the first I-block: S(IFS request) with the IFSD.
// A card that never confirms it keeps sending at most 32 bytes a block.
int Session::tell_ifsd() {
  const uint8_t ifsd = kIfsd;
  for (int i = 0; i <= kRepeats; ++i) {
    In in;
    if (int rc = swap(s_block(kIfs, &ifsd, 1), in, block_wait_ms(icdev_, st_, 1)); rc != 0) return rc;
    if (in.valid && in.pcb == (kS | kSResponse | kIfs) && in.inf[0] == ifsd) {
      st_.ifsd = ifsd;
      break;
    }
  }
  st_.ifsd_told = true;
  return kOk;
}

// The exchange cannot go on: resynchronise for the next APDU, and fail
// this one (whether the card carried it out is not known).
int Session::give_up() {
  const int rc = resynch();
  return rc == kOk || rc == kErrT1 ? kErrT1 : rc;
}

int Session::apdu(const uint8_t *apdu, size_t n, std::vector<uint8_t> &reply, size_t max, bool may_learn) {
  if (!st_.known)
    if (int rc = resynch(); rc != kOk) return rc;
  if (!st_.ifsd_told)
    if (int rc = tell_ifsd(); rc != kOk) return rc;

  size_t sent = 0;   // APDU bytes in blocks the card acknowledged
  size_t chunk = 0;  // APDU bytes in the I-block last sent
  Out last_i;        // the I-block last sent, for the card to have again
  auto next_i = [&] {
    chunk = std::min({n - sent, size_t(st_.ifsc), kMostInfSent});
    const bool more = sent + chunk < n;
    last_i = Out(static_cast<uint8_t>((st_.ns ? kSeqI : 0) | (more ? kMore : 0)), apdu + sent, chunk);
  };
  next_i();
  bool sending = true;  // the card has not yet answered our last I-block
  Out out = last_i;     // the block to send next
  Out last = last_i;    // our last I- or R-block, sent again when the card asks for it
  int repeats = 0;
  int wtx = 0;
  int chain = 0;
  int wait = block_wait_ms(icdev_, st_, 1);
  // Asks for the card's block again; false when it has been asked too often.
  auto ask_again = [&](uint8_t error) {
    if (++repeats > kRepeats) return false;
    out = r_block(st_.card_ns, error);
    if (!sending) last = out;
    return true;
  };

  for (;;) {
    In in;
    if (int rc = swap(out, in, wait); rc != 0) return rc;
    wait = block_wait_ms(icdev_, st_, 1);
    if (!in.valid) {
      if (!ask_again(in.error)) return give_up();
      continue;
    }
    if (is_s(in.pcb)) {
      const uint8_t type = in.pcb & 0x03;
      if (in.pcb & kSResponse) {  // no request of ours is open
        if (!ask_again(kROtherError)) return give_up();
      } else if (type == kWtx) {
        // More time: the card waits for our answer, then works on.
        if (++wtx > kMaxWtx) {
          st_.known = false;
          return kErrTimeout;
        }
        out = s_block(kSResponse | kWtx, in.inf, 1);
        wait = block_wait_ms(icdev_, st_, in.inf[0]);
      } else if (type == kIfs && in.inf[0] >= 1 && in.inf[0] <= 0xFE) {
        st_.ifsc = in.inf[0];
        out = s_block(kSResponse | kIfs, in.inf, 1);
      } else if (type == kAbort) {
        // The card gives up its chain (or ours): answered, and the APDU fails.
        In after;
        if (int rc = swap(s_block(kSResponse | kAbort), after, wait); rc != 0) return rc;
        st_.known = false;
        return kErrT1;
      } else if (!ask_again(kROtherError)) {  // RESYNCH is the host's alone; a bad IFS
        return give_up();
      }
      continue;
    }
    if (is_r(in.pcb)) {
      const bool chained = (last_i.b[1] & kMore) != 0;
      if (sending && chained && seq_r(in.pcb) != seq_i(last_i.b[1])) {
        // The card took our block and wants the next of the chain.
        st_.ns ^= 1;
        sent += chunk;
        next_i();
        out = last = last_i;
        repeats = 0;
        continue;
      }
      // The card asks for our last block again.
      if (++repeats > kRepeats) {
        // Refused every time before it took any of the APDU: on a handle
        // that has not seen the answer to reset, the block may be longer
        // than the IFSC the card announced there.
        if (may_learn && sending && sent == 0 && !st_.atr_seen) return kRefusedUnsized;
        return give_up();
      }
      out = last;
      continue;
    }
    // An I-block: the card's answer, or the next part of its chain.
    if ((sending && (last_i.b[1] & kMore)) || seq_i(in.pcb) != st_.card_ns ||
        ((in.pcb & kMore) && in.len == 0)) {
      if (!ask_again(kROtherError)) return give_up();
      continue;
    }
    if (sending) {
      st_.ns ^= 1;
      sending = false;
    }
    st_.card_ns ^= 1;
    repeats = 0;
    if (reply.size() + in.len > max || ++chain > kMaxChain) {
      // The reply would not fit: the card's chain is cut off here.
      st_.known = false;
      return kErrLength;
    }
    reply.insert(reply.end(), in.inf, in.inf + in.len);
    if (!(in.pcb & kMore)) return kOk;
    out = last = r_block(st_.card_ns, 0);
  }
}

// An APDU taken apart as far as the follow-ups need: whether it ends in Le.
bool has_le(const uint8_t *a, size_t n) { return n == 5 || (n > 5 && n != 5u + a[4]); }

}  // namespace

T1State *t1_state(int icdev, uint8_t target) {
  Port *p = operation_port(icdev);
  if (!p) return nullptr;
  if (!p->card_blocks) p->card_blocks = std::make_shared<T1Slots>();
  auto *s = static_cast<T1Slots *>(p->card_blocks.get());
  return target == kSam ? &s->sam : &s->card;
}

void t1_atr_params(const uint8_t *a, size_t n, uint8_t &ifsc, uint8_t &bwi) {
  if (n < 2) return;
  size_t pos = 2;
  unsigned y = a[1] >> 4;  // which of TAi TBi TCi TDi are present
  bool t1_group = false;   // the group being read follows the first TD(i-1), i > 2, naming T=1
  for (unsigned i = 1;; ++i) {
    const size_t ta = pos, tb = pos + (y & 1);
    pos += (y & 1) + ((y >> 1) & 1) + ((y >> 2) & 1);
    if (t1_group) {
      if ((y & 1) && ta < n && a[ta] >= 1 && a[ta] <= 0xFE) ifsc = a[ta];
      if ((y & 2) && tb < n) bwi = a[tb] >> 4;
      return;
    }
    if (!(y & 8) || pos >= n) return;
    const uint8_t td = a[pos++];
    y = td >> 4;
    t1_group = i >= 2 && (td & 0x0F) == 1;
  }
}

void t1_after_reset(int icdev, uint8_t target, const uint8_t *atr, size_t n) {
  T1State *st = t1_state(icdev, target);
  if (!st) return;
  *st = T1State{};
  t1_atr_params(atr, n, st->atr_ifsc, st->bwi);
  st->ifsc = st->atr_ifsc;
  st->known = true;
  st->atr_seen = true;
}

int t1_transmit(int icdev, uint8_t target, const uint8_t *apdu, size_t n, uint8_t *out, size_t max, size_t &len,
                FollowUp follow) {
  len = 0;
  if (!apdu || !out || n < 4 || n > KT_APDU_MAX || max < 2) return kErrLength;
  T1State *st = t1_state(icdev, target);
  if (!st) return kErrPort;
  Session s(icdev, target, *st);
  std::vector<uint8_t> cmd(apdu, apdu + n);
  std::vector<uint8_t> reply;  // the data gathered from 61xx replies, then the last reply
  const size_t most = std::min<size_t>(max, KT_TRANSMIT_REPLY_MAX);
  for (size_t follow_ups = 0;; ++follow_ups) {
    const size_t before = reply.size();
    int rc = s.apdu(cmd.data(), cmd.size(), reply, most, follow_ups == 0);
    if (rc == kRefusedUnsized) {
      // The answer to reset tells the IFSC: reset the target to read it
      // (which starts the block protocol afresh), then send the APDU again.
      uint8_t atr[KT_ATR_MAX + 1];
      size_t count = 0;
      rc = target == kSam ? reset_once(icdev, target, atr, count) : reset_card(icdev, atr, count);
      if (rc == kOk) rc = s.apdu(cmd.data(), cmd.size(), reply, most, false);
    }
    if (rc != kOk) return rc;
    if (reply.size() - before < 2) return kErrShort;  // no SW1 SW2
    const uint8_t sw1 = reply[reply.size() - 2], sw2 = reply[reply.size() - 1];
    if (follow == FollowUp::No || (sw1 != 0x61 && sw1 != 0x6C)) break;
    if (follow_ups == kMaxFollowUps) return kErrLength;
    if (sw1 == 0x61) {
      reply.resize(reply.size() - 2);  // keep the data, ask for the rest
      cmd.assign(kGetResponse, kGetResponse + 4);
      cmd.push_back(sw2);
    } else {
      reply.resize(before);  // the command again with the length the card named
      if (has_le(cmd.data(), cmd.size()))
        cmd.back() = sw2;
      else
        cmd.push_back(sw2);
    }
  }
  std::memcpy(out, reply.data(), reply.size());
  len = reply.size();
  return kOk;
}

}  // namespace ktic::cpu
