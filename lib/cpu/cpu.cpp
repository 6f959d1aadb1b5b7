// Microprocessor cards and the SAM: reset, raw and T=1 exchanges, and the
// operations every build has (cpu_reset, cpu_protocol).
//
// T=1 blocks as they travel in the frame's data:
//   NAD PCB LEN INF[LEN] LRC        INF: the APDU, or the reply data + SW1 SW2
// In a reply frame the card's block starts at frame offset 4, so SW1 is at
// offset LEN + 5 and SW2 at LEN + 6.
#include "cpu/cpu.h"

#include <cstdio>
#include <cstring>

#include "common/errors.h"
#include "common/flavour.h"
#include "cpu/t1.h"
#include "link/exchange.h"

namespace ktic::cpu {

namespace {

constexpr uint8_t kExchangeB2 = 0x80;
constexpr uint8_t kGetResponse[4] = {0x00, 0xC0, 0x00, 0x00};
constexpr uint8_t kMoreData = 0x61;     // SW1: SW2 more bytes are waiting
constexpr uint8_t kWrongLength = 0x6C;  // SW1: send again with Le = SW2

// Byte i of a received frame. Positions behind the frame read as 0xFF, the
// filler the receive buffer holds: the merged reply's trailing bytes come
// from there, and nothing is ever read outside the frame to make them.
uint8_t frame_byte(const Response &r, size_t i) { return i < r.size() ? r.raw()[i] : 0xFF; }


}  // namespace

Request make_frame(Cmd cmd, uint8_t b2, uint8_t target, const uint8_t *data, size_t len, Check check) {
  Request f;
  f.cmd = byte(cmd);
  f.b2 = b2;
  f.type = target;
  if (len) f.add(data, len);
  f.header_check = check == Check::Header;
  return f;
}

int exchange_frame(int icdev, const Request &f, Response &r, int attempts, int &failures, FirstWait wait,
                   FailureHook hook) {
  for (;;) {
    Failure kind;
    int rc = send_request(icdev, f);
    if (rc != 0) {
      kind = Failure::Send;
    } else if ((rc = receive_response(icdev, r, wait)) != 0) {
      kind = Failure::Receive;
    } else if (r.status() != 0) {
      kind = Failure::Status;
      rc = status_code(r.status());
    } else {
      return kOk;
    }
    const bool giving_up = ++failures >= attempts;
    if (hook) hook(kind, giving_up);
    if (giving_up) return rc;
  }
}

int simple(int icdev, Cmd cmd, uint8_t b2, uint8_t target, const uint8_t *data, size_t len) {
  const Request f = make_frame(cmd, b2, target, data, len, Check::Whole);
  Response r;
  int failures = 0;
  return exchange_frame(icdev, f, r, 1, failures);
}

int reset_once(int icdev, uint8_t target, uint8_t *atr, size_t &count) {
  const Request f = make_frame(Cmd::CpuReset, kExchangeB2, target, nullptr, 0, Check::Whole);
  Response r;
  int failures = 0;
  if (int rc = exchange_frame(icdev, f, r, 1, failures); rc != 0) return rc;
  count = r.copy_data(atr, r.data_size());
  t1_after_reset(icdev, target, r.data(), r.data_size());
  return kOk;
}

int command(int icdev, uint8_t target, int len, const uint8_t *cmd, uint8_t *reply, Check check) {
  if (len < 0 || len > kMaxCommand) return kErrLength;
  const Request f = make_frame(Cmd::CpuApdu, kExchangeB2, target, cmd, static_cast<size_t>(len), check);
  Response r;
  int failures = 0;
  if (int rc = exchange_frame(icdev, f, r, attempts_of("cpu_comres"), failures); rc != 0) return rc;
  r.copy_data(reply, r.data_size());
  return kOk;
}

int t1_exchange(int icdev, const T1Rules &rules, int len, const uint8_t *block, uint8_t *reply, size_t &written) {
  if (len < 0 || len > kMaxCommand) return kErrLength;
  const size_t n0 = static_cast<size_t>(len);
  // The caller's block; a block too short to have a byte reads it as 0.
  auto caller = [&](size_t i) -> uint8_t { return i < n0 ? block[i] : 0; };
  const uint8_t nad = caller(0);
  // The sequence numbers of the card on this handle: the caller's block
  // goes out as it stands, each block made here carries the host's next
  // N(S), and both sides' numbers move on with every I-block.
  T1State unknown;
  T1State *st = t1_state(icdev, rules.target);
  if (!st) st = &unknown;
  uint8_t sent_pcb = caller(1);
  constexpr int attempts = attempts_of("cpu_protocol");
  static_assert(attempts == attempts_of("sam_protocol") && attempts == attempts_of("card_protocol"));

  Request frame = make_frame(Cmd::CpuApdu, kExchangeB2, rules.target, block, n0, rules.first_check);
  size_t block_len = n0;  // length of the block last sent
  size_t pos = 3;         // where the next INF bytes go in reply
  size_t follow_ups = 0;
  int failures = 0;
  for (;;) {
    Response r;
    if (int rc = exchange_frame(icdev, frame, r, attempts, failures); rc != 0) return rc;
    const uint8_t *d = r.data();
    const size_t n = r.data_size();
    if (t1::is_i(sent_pcb) && n >= 2 && t1::is_i(d[1])) {
      st->ns = t1::seq_i(sent_pcb) ^ 1;
      st->card_ns = t1::seq_i(d[1]) ^ 1;
    }
    const size_t inf = n >= 3 ? d[2] : 0;
    // SW1 SW2 close the INF field: a reply that does not reach them cannot
    // be read.
    if (n < 3 || n < inf + 3) return kErrShort;
    // A block garbled on its way from the card is not its answer.
    if (n >= inf + 4 && bcc(d, inf + 4) != 0) return kErrT1;
    const uint8_t sw1 = d[inf + 1];
    const uint8_t sw2 = d[inf + 2];

    if (sw1 != kMoreData && sw1 != kWrongLength) {
      // The last block: its INF (with SW1 SW2), its LRC and what follows it
      // in the receive buffer, behind what was gathered; then the header of
      // the merged block.
      if (pos - 3 + inf > kMaxMergedInf) return kErrLength;
      const size_t take = pos + n <= kReplyMax ? n : kReplyMax - pos;
      for (size_t k = 0; k < take; ++k) reply[pos + k] = frame_byte(r, kResponseHeader + 3 + k);
      reply[0] = d[0];
      reply[1] = d[1];
      reply[2] = static_cast<uint8_t>(pos - 3 + inf);
      written = pos + take;
      return kOk;
    }

    if (sw1 == kMoreData && inf > 2) {
      // The data before SW1 SW2; the last block's SW1 SW2 must still fit.
      const size_t k = inf - 2;
      if (pos - 3 + k + 2 > kMaxMergedInf) return kErrLength;
      std::memcpy(reply + pos, d + 3, k);
      pos += k;
    }
    if (follow_ups == kMaxFollowUps) return kErrLength;
    ++follow_ups;

    uint8_t next[kMaxCommand];
    const uint8_t pcb = st->ns ? t1::kSeqI : 0x00;
    sent_pcb = pcb;
    if (sw1 == kMoreData) {
      // GET RESPONSE for the SW2 bytes waiting.
      next[0] = nad;
      next[1] = pcb;
      next[2] = 5;
      std::memcpy(next + 3, kGetResponse, 4);
      next[7] = sw2;
      next[8] = bcc(next, 8);
      block_len = 9;
      if (rules.counting == Counting::PerBlock) failures = 0;
    } else {
      // The caller's command again, as long as the block last sent, with
      // Le = SW2 and the LRC made anew. The writes go in this order, so a
      // block too short to hold them all keeps the later ones.
      const size_t m = block_len;
      for (size_t i = 0; i < m; ++i) next[i] = caller(i);
      if (m > 0) next[0] = nad;
      if (m > 1) next[1] = pcb;
      if (m > 1) next[m - 2] = sw2;
      if (m > 0) next[m - 1] = bcc(next, m - 1);
    }
    frame = make_frame(Cmd::CpuApdu, kExchangeB2, rules.target, next, block_len, Check::Header);
  }
}

}  // namespace ktic::cpu

using namespace ktic;
using namespace ktic::cpu;

namespace {

constexpr uint8_t kCard = byte(CardType::Cpu);

// The SCO build's reset tells on standard output what went wrong.
void sco_reset_diagnostic(Failure kind, bool giving_up) {
  if (kind == Failure::Status) std::fputs("rData[1] error!\n", stdout);
  if (giving_up && kind == Failure::Send) std::fputs("send_com() error!\n", stdout);
  if (giving_up && kind == Failure::Receive) std::fputs("receive_com() error!\n", stdout);
  std::fflush(stdout);
}

}  // namespace

int cpu::reset_card(int icdev, uint8_t *atr, size_t &count) {
  constexpr bool sco = kFlavour == Flavour::Sco;
  const Request f = make_frame(Cmd::CpuReset, 0x80, kCard, nullptr, 0, Check::Whole);
  Response r;
  int failures = 0;
  int rc = exchange_frame(icdev, f, r, attempts_of("cpu_reset"), failures, sco ? FirstWait::Long : FirstWait::Normal,
                          sco ? sco_reset_diagnostic : nullptr);
  if (rc != 0) return rc;
  // The reply's length counts with both length bytes, but the frame holds
  // only the bytes its low byte counted: never more than those are copied.
  const size_t announced = 256u * frame_byte(r, 2) + frame_byte(r, 3);
  count = r.copy_data(atr, announced);
  t1_after_reset(icdev, kCard, r.data(), r.data_size());
  return kOk;
}

namespace {

// One APDU to target through the block protocol.
kt_int transmit(int icdev, uint8_t target, const unsigned char *apdu, kt_int apdu_len, unsigned char *response,
                kt_int response_max, kt_int *response_len) {
  ktic::CallHold call;
  if (response_len) *response_len = 0;
  if (!response_len || apdu_len < 0 || response_max < 0) return call(kErrLength);
  size_t len = 0;
  const int rc = t1_transmit(icdev, target, apdu, static_cast<size_t>(apdu_len), response,
                             static_cast<size_t>(response_max), len);
  if (rc == kOk) *response_len = static_cast<kt_int>(len);
  return call(rc);
}

}  // namespace

extern "C" {

kt_int cpu_reset(int icdev, unsigned char *atr) try {
  ktic::CallHold call;
  size_t count = 0;
  return call(reset_card(icdev, atr, count));
} catch (...) { return ktic::failed_call(); }

kt_int cpu_protocol(int icdev, kt_int len, const unsigned char *block, unsigned char *reply) try {
  ktic::CallHold call;
  // The Linux build counts the failures of each GET RESPONSE block anew;
  // the SCO and Windows builds count them over the whole call.
  constexpr Counting counting = kFlavour == Flavour::Linux ? Counting::PerBlock : Counting::WholeCall;
  size_t written = 0;
  return call(t1_exchange(icdev, {kCard, Check::Header, counting}, len, block, reply, written));
} catch (...) { return ktic::failed_call(); }

kt_int cpu_transmit(int icdev, const unsigned char *apdu, kt_int apdu_len, unsigned char *response,
                    kt_int response_max, kt_int *response_len) try {
  ktic::CallHold call;
  return transmit(icdev, kCard, apdu, apdu_len, response, response_max, response_len);
} catch (...) { return ktic::failed_call(); }

kt_int sam_transmit(int icdev, const unsigned char *apdu, kt_int apdu_len, unsigned char *response,
                    kt_int response_max, kt_int *response_len) try {
  ktic::CallHold call;
  return transmit(icdev, byte(CardType::Sam), apdu, apdu_len, response, response_max, response_len);
} catch (...) { return ktic::failed_call(); }

}  // extern "C"
