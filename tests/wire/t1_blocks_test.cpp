// The host's T=1 block protocol (cpu_transmit, sam_transmit) on the wire:
// the scenarios of the ISO/IEC 7816-3 T=1 annex that a host takes part in,
// block by block against a scripted card, and the cards that break the
// protocol, each ending with a code within a bound.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ktic.h"
#include "support/wire_fixture.h"
#include "test_util.h"
#include "support/t1_bytes.h"

using namespace testing_support;

using t1_bytes::blk;
using t1_bytes::cat;
using t1_bytes::garbled;
using t1_bytes::part;
using t1_bytes::seq;

namespace {

Bytes ok(const Bytes &data = {}) { return response(0, data); }

// An answer to reset announcing T=1 with IFSC ifsc (TA3) and BWI 4.
Bytes atr(uint8_t ifsc) {
  Bytes a = {0x3B, 0x81, 0x81, 0x31, ifsc, 0x45, 'K'};
  uint8_t x = 0;
  for (size_t i = 1; i < a.size(); ++i) x ^= a[i];
  a.push_back(x);
  return a;
}

// The blocks the host sends (as they travel in 0x21 frames) after the
// reset.
std::vector<std::string> host_blocks(const std::vector<Bytes> &requests) {
  std::vector<std::string> out;
  for (const Bytes &f : requests)
    if (f.size() > 10 && f[1] == 0x21) out.push_back(hex(Bytes(f.begin() + 9, f.end() - 1)));
  return out;
}

// The S-blocks every exchange after a reset begins with: IFSD 251.
const Bytes kIfsReq = blk(0xC1, {0xFB});
const Bytes kIfsResp = blk(0xE1, {0xFB});
const Bytes kResynchReq = blk(0xC0);
const Bytes kResynchResp = blk(0xE0);

const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
const Bytes kOk9000 = {0x90, 0x00};

struct Step {
  Bytes host;  // the block the host must send
  Bytes card;  // the data of the reader's reply: the card's block
};

struct Scenario {
  const char *name;
  uint8_t ifsc;  // in the ATR of the reset before the exchange
  Bytes apdu;
  std::vector<Step> steps;  // after the reset
  int rc;
  Bytes reply;  // on success
};

std::vector<Scenario> scenarios() {
  const Bytes long_apdu = cat({0x00, 0xD6, 0x00, 0x00, 40}, seq(0x01, 40));  // 45 bytes
  const Bytes reply600 = cat(seq(0x00, 250), cat(seq(0x50, 250), cat(seq(0xA0, 98), kOk9000)));
  return {
      // Error-free: IFSD announced once, then I(0) answered by I(0).
      {"error_free",
       0xFE,
       kSelect,
       {{kIfsReq, kIfsResp}, {blk(0x00, kSelect), blk(0x00, kOk9000)}},
       0,
       kOk9000},
      // Chaining from the host, IFSC 16: I(0,M) R(1) I(1,M) R(0) I(0) I(0).
      {"host_chains_apdu",
       16,
       long_apdu,
       {{kIfsReq, kIfsResp},
        {blk(0x20, part(long_apdu, 0, 16)), blk(0x90)},
        {blk(0x60, part(long_apdu, 16, 16)), blk(0x80)},
        {blk(0x00, part(long_apdu, 32, 13)), blk(0x00, kOk9000)}},
       0,
       kOk9000},
      // Chaining from the card: I(0) I(0,M) R(1) I(1,M) R(0) I(0).
      {"card_chains_reply",
       0xFE,
       {0x00, 0xB0, 0x00, 0x00, 0x00},
       {{kIfsReq, kIfsResp},
        {blk(0x00, {0x00, 0xB0, 0x00, 0x00, 0x00}), blk(0x20, part(reply600, 0, 250))},
        {blk(0x90), blk(0x60, part(reply600, 250, 250))},
        {blk(0x80), blk(0x00, part(reply600, 500, 100))}},
       0,
       reply600},
      // The card's block arrives garbled: R(0) with the check error, and
      // the card sends it again.
      {"card_block_garbled",
       0xFE,
       kSelect,
       {{kIfsReq, kIfsResp},
        {blk(0x00, kSelect), garbled(blk(0x00, kOk9000))},
        {blk(0x81), blk(0x00, kOk9000)}},
       0,
       kOk9000},
      // A block of wrong length (LEN says more than came): R(0) other error.
      {"card_block_short",
       0xFE,
       kSelect,
       {{kIfsReq, kIfsResp}, {blk(0x00, kSelect), {0x00, 0x00, 0x05, 0x90, 0x00}}, {blk(0x82), blk(0x00, kOk9000)}},
       0,
       kOk9000},
      // The host's block reached the card garbled: the card's R(0) asks
      // for I(0) again.
      {"host_block_lost",
       0xFE,
       kSelect,
       {{kIfsReq, kIfsResp}, {blk(0x00, kSelect), blk(0x81)}, {blk(0x00, kSelect), blk(0x00, kOk9000)}},
       0,
       kOk9000},
      // The card's acknowledgement in the host's chain arrives garbled:
      // R(0) asks for it again, then the chain goes on.
      {"chain_ack_garbled",
       16,
       part(long_apdu, 0, 21),
       {{kIfsReq, kIfsResp},
        {blk(0x20, part(long_apdu, 0, 16)), garbled(blk(0x90))},
        {blk(0x81), blk(0x90)},
        {blk(0x40, part(long_apdu, 16, 5)), blk(0x00, kOk9000)}},
       0,
       kOk9000},
      // The second block of the card's chain arrives garbled: R(1) asks
      // for it again.
      {"card_chain_block_garbled",
       0xFE,
       {0x00, 0xB0, 0x00, 0x00, 0x00},
       {{kIfsReq, kIfsResp},
        {blk(0x00, {0x00, 0xB0, 0x00, 0x00, 0x00}), blk(0x20, {0x01, 0x02})},
        {blk(0x90), garbled(blk(0x40, {0x03, 0x90, 0x00}))},
        {blk(0x91), blk(0x40, {0x03, 0x90, 0x00})}},
       0,
       {0x01, 0x02, 0x03, 0x90, 0x00}},
      // Waiting time extension: S(WTX response) with the card's factor.
      {"wtx",
       0xFE,
       kSelect,
       {{kIfsReq, kIfsResp},
        {blk(0x00, kSelect), blk(0xC3, {0x02})},
        {blk(0xE3, {0x02}), blk(0x00, kOk9000)}},
       0,
       kOk9000},
      // The card changes its IFSC in the middle: answered, and used.
      {"card_ifs_request",
       0xFE,
       kSelect,
       {{kIfsReq, kIfsResp}, {blk(0x00, kSelect), blk(0xC1, {0x20})}, {blk(0xE1, {0x20}), blk(0x00, kOk9000)}},
       0,
       kOk9000},
      // The card does not confirm the IFSD three times: the host goes on
      // with blocks of the first size.
      {"ifs_not_confirmed",
       0xFE,
       kSelect,
       {{kIfsReq, blk(0x82)}, {kIfsReq, blk(0x82)}, {kIfsReq, blk(0x82)}, {blk(0x00, kSelect), blk(0x00, kOk9000)}},
       0,
       kOk9000},
      // Three bad blocks in a row: two R-blocks, then S(RESYNCH), and the
      // APDU fails.
      {"resynchronisation",
       0xFE,
       kSelect,
       {{kIfsReq, kIfsResp},
        {blk(0x00, kSelect), garbled(blk(0x00, kOk9000))},
        {blk(0x81), garbled(blk(0x00, kOk9000))},
        {blk(0x81), garbled(blk(0x00, kOk9000))},
        {kResynchReq, kResynchResp}},
       KT_ERR_T1,
       {}},
      // The card aborts: S(ABORT response), and the APDU fails.
      {"card_aborts",
       0xFE,
       kSelect,
       {{kIfsReq, kIfsResp}, {blk(0x00, kSelect), blk(0xC2)}, {blk(0xE2), blk(0x80)}},
       KT_ERR_T1,
       {}},
  };
}

class T1Scenarios : public WireTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(T1Scenarios, ExactBlocks) {
  const Scenario &s = GetParam();
  ASSERT_GE(open_link(), 0);
  reader->reply(ok(atr(s.ifsc)));
  for (const Step &st : s.steps) reader->reply(ok(st.card));
  unsigned char a[KT_ATR_MAX];
  ASSERT_EQ(cpu_reset(fd, a), 0);
  unsigned char out[KT_TRANSMIT_REPLY_MAX + 8];
  std::memset(out, 0xEE, sizeof out);
  kt_int len = -1;
  EXPECT_EQ(cpu_transmit(fd, s.apdu.data(), static_cast<kt_int>(s.apdu.size()), out, KT_TRANSMIT_REPLY_MAX, &len),
            s.rc);
  std::vector<std::string> want;
  for (const Step &st : s.steps) want.push_back(hex(st.host));
  EXPECT_EQ(host_blocks(reader->requests()), want);
  if (s.rc == 0) {
    ASSERT_EQ(len, static_cast<kt_int>(s.reply.size()));
    EXPECT_EQ(hex(out, s.reply.size()), hex(s.reply));
    EXPECT_EQ(out[s.reply.size()], 0xEE);
  } else {
    EXPECT_EQ(len, 0);
  }
}

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

INSTANTIATE_TEST_SUITE_P(Annex, T1Scenarios, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return std::string(i.param.name); });

using T1Sequence = WireTest;

// APDUs in a row alternate N(S) on both sides; the IFSD is told once.
// A SAM keeps its own numbers beside the card's. A handle that has not
// reset the card resynchronises before its first APDU.
TEST_F(T1Sequence, AlternatesPerCardAndResynchronisesWhenUnknown) {
  ASSERT_GE(open_link(), 0);
  const Bytes get = {0x00, 0x84, 0x00, 0x00, 0x08};
  // Not reset on this handle: RESYNCH, IFS, I(0); then I(1), I(0).
  reader->reply(ok(kResynchResp));
  reader->reply(ok(kIfsResp));
  reader->reply(ok(blk(0x00, kOk9000)));
  reader->reply(ok(blk(0x40, kOk9000)));
  reader->reply(ok(blk(0x00, kOk9000)));
  unsigned char out[64];
  kt_int len = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(cpu_transmit(fd, get.data(), 5, out, sizeof out, &len), 0) << i;
  EXPECT_EQ(host_blocks(reader->requests()),
            (std::vector<std::string>{hex(kResynchReq), hex(kIfsReq), hex(blk(0x00, get)), hex(blk(0x40, get)),
                                      hex(blk(0x00, get))}));
  // A reset starts again at 0 and tells the IFSD again.
  reader->clear();
  reader->reply(ok(atr(0xFE)));
  reader->reply(ok(kIfsResp));
  reader->reply(ok(blk(0x00, kOk9000)));
  unsigned char a[KT_ATR_MAX];
  ASSERT_EQ(cpu_reset(fd, a), 0);
  ASSERT_EQ(cpu_transmit(fd, get.data(), 5, out, sizeof out, &len), 0);
  EXPECT_EQ(host_blocks(reader->requests()), (std::vector<std::string>{hex(kIfsReq), hex(blk(0x00, get))}));
}

// cpu_protocol keeps the caller's block and moves the numbers on:
// cpu_transmit after it sends the next N(S).
TEST_F(T1Sequence, CallersBlocksMoveTheNumbersOn) {
  ASSERT_GE(open_link(), 0);
  reader->reply(ok(atr(0xFE)));
  unsigned char a[KT_ATR_MAX];
  ASSERT_EQ(cpu_reset(fd, a), 0);
  const Bytes get = {0x00, 0x84, 0x00, 0x00, 0x08};
  reader->reply(ok(blk(0x00, {0x61, 0x02})));
  reader->reply(ok(blk(0x40, {0x01, 0x02, 0x90, 0x00})));
  unsigned char reply[KT_T1_REPLY_MAX];
  const Bytes b = blk(0x00, get);
  ASSERT_EQ(cpu_protocol(fd, static_cast<kt_int>(b.size()), b.data(), reply), 0);
  reader->reply(ok(kIfsResp));
  reader->reply(ok(blk(0x00, kOk9000)));
  kt_int len = 0;
  ASSERT_EQ(cpu_transmit(fd, get.data(), 5, reply, sizeof reply, &len), 0);
  EXPECT_EQ(host_blocks(reader->requests()),
            (std::vector<std::string>{hex(b), hex(blk(0x40, {0x00, 0xC0, 0x00, 0x00, 0x02})), hex(kIfsReq),
                                      hex(blk(0x00, get))}));
}

// The IFSC is the TA of the first T=1 group from group 3 on, 32 without
// one: it sizes the host's first block of a long APDU.
TEST_F(T1Sequence, IfscFromTheAnswerToReset) {
  ASSERT_GE(open_link(), 0);
  struct {
    const char *what;
    Bytes atr;  // without TCK
    size_t first_block;
  } rows[] = {
      {"TA3 after TD2 naming T=1", {0x3B, 0x80, 0x81, 0x31, 0x10, 0x45}, 16},
      {"no TA in the T=1 group", {0x3B, 0x80, 0x81, 0x21, 0x45}, 32},
      {"T=1 only in TD1: no T=1 group", {0x3B, 0x80, 0x91, 0x10}, 32},
      {"TD2 names T=0, TD3 T=1: TA4", {0x3B, 0x80, 0x80, 0x90, 0x08, 0x11, 0x18}, 0x18},
      {"TA 0xFF is not an IFSC", {0x3B, 0x80, 0x81, 0x11, 0xFF}, 32},
  };
  const Bytes apdu = cat({0x00, 0xD6, 0x00, 0x00, 45}, seq(1, 45));
  for (const auto &row : rows) {
    reader->clear();
    Bytes a = row.atr;
    uint8_t x = 0;
    for (size_t i = 1; i < a.size(); ++i) x ^= a[i];
    a.push_back(x);
    reader->reply(ok(a));
    reader->reply(ok(kIfsResp));
    reader->reply(ok(blk(0xC2)));  // the card aborts: only the first block matters here
    reader->reply(ok(blk(0x80)));
    unsigned char atr_buf[KT_ATR_MAX];
    ASSERT_EQ(cpu_reset(fd, atr_buf), 0) << row.what;
    unsigned char out[16];
    kt_int len = 0;
    EXPECT_EQ(cpu_transmit(fd, apdu.data(), static_cast<kt_int>(apdu.size()), out, sizeof out, &len), KT_ERR_T1);
    const std::vector<Bytes> req = reader->requests();
    ASSERT_GE(req.size(), 3u) << row.what;
    EXPECT_EQ(req[2][11], row.first_block) << row.what;  // LEN of the first I-block
  }
}

// The 61xx and 6Cxx follow-ups of cpu_transmit, each in its own I-block.
TEST_F(T1Sequence, FollowUps) {
  ASSERT_GE(open_link(), 0);
  reader->reply(ok(atr(0xFE)));
  unsigned char a[KT_ATR_MAX];
  ASSERT_EQ(cpu_reset(fd, a), 0);
  const Bytes read = {0x00, 0xB0, 0x00, 0x00};  // no Le: 6C appends one
  reader->reply(ok(kIfsResp));
  reader->reply(ok(blk(0x00, {0x6C, 0x04})));
  reader->reply(ok(blk(0x40, {0xA0, 0xA1, 0x61, 0x02})));
  reader->reply(ok(blk(0x00, {0xB0, 0xB1, 0x90, 0x00})));
  unsigned char out[16];
  kt_int len = 0;
  ASSERT_EQ(cpu_transmit(fd, read.data(), 4, out, sizeof out, &len), 0);
  EXPECT_EQ(hex(out, static_cast<size_t>(len)), "A0 A1 B0 B1 90 00");
  EXPECT_EQ(host_blocks(reader->requests()),
            (std::vector<std::string>{hex(kIfsReq), hex(blk(0x00, read)), hex(blk(0x40, cat(read, {0x04}))),
                                      hex(blk(0x00, {0x00, 0xC0, 0x00, 0x00, 0x02}))}));
}

// The SAM's blocks go out with the SAM's target byte and numbers of its own.
TEST_F(T1Sequence, SamHasItsOwnNumbers) {
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
  GTEST_SKIP() << "the Windows build resets the SAM with card_reset";
#else
  ASSERT_GE(open_link(), 0);
  reader->reply(ok(atr(0xFE)));
  reader->reply(ok(atr(0xFE)));
  unsigned char a[KT_ATR_MAX];
  kt_int count = 0;
  ASSERT_EQ(cpu_reset(fd, a), 0);
  ASSERT_EQ(sam_reset(fd, &count, a), 0);
  const Bytes get = {0x00, 0x84, 0x00, 0x00, 0x08};
  for (int i = 0; i < 2; ++i) {
    reader->reply(ok(kIfsResp));
    reader->reply(ok(blk(0x00, kOk9000)));
  }
  unsigned char out[16];
  kt_int len = 0;
  ASSERT_EQ(cpu_transmit(fd, get.data(), 5, out, sizeof out, &len), 0);
  ASSERT_EQ(sam_transmit(fd, get.data(), 5, out, sizeof out, &len), 0);
  const std::vector<Bytes> req = reader->requests();
  ASSERT_EQ(req.size(), 6u);
  EXPECT_EQ(req[4][4], 0x21);
  EXPECT_EQ(hex(Bytes(req[5].begin() + 9, req[5].end() - 1)), hex(blk(0x00, get)));
#endif
}

using T1BadCards = WireTest;

// Cards that break the protocol: each ends with a code, within a bound of
// blocks, and nothing is written past the caller's buffer.
TEST_F(T1BadCards, EndWithACodeWithinABound) {
  const Bytes get = {0x00, 0xB0, 0x00, 0x00, 0x00};
  struct Row {
    const char *what;
    std::function<Bytes(const Bytes &block)> card;  // the card's block for the host's
    int rc;
    size_t most_blocks;
  };
  const Row rows[] = {
      {"endless WTX",
       [](const Bytes &b) { return b[1] == 0xC1 ? kIfsResp : blk(0xC3, {0x01}); },
       KT_ERR_TIMEOUT, 2 + KT_T1_MAX_WTX},
      {"R-block to everything", [](const Bytes &) { return blk(0x82); }, KT_ERR_T1, 3 + 3 + 3},
      {"endless chain",
       [](const Bytes &b) {
         static uint8_t ns = 0;
         if (b[1] == 0xC1) {
           ns = 0;
           return kIfsResp;
         }
         Bytes r = blk(static_cast<uint8_t>((ns ? 0x40 : 0) | 0x20), Bytes(200, 0xAB));
         ns ^= 1;
         return r;
       },
       KT_ERR_LENGTH, 2 + 1000 / 200 + 1},
      {"block longer than IFSD",
       [](const Bytes &b) {
         if (b[1] == 0xC1) return kIfsResp;
         Bytes r = blk(0x00, Bytes(251, 0x11));
         r[2] = 0xFE;  // says 254: more than the 251 announced
         return r;
       },
       KT_ERR_T1, 2 + 2 + 3},
  };
  ASSERT_GE(open_link(), 0);
  for (const Row &row : rows) {
    reader->set_responder(nullptr);
    reader->clear();
    reader->reply(ok(atr(0xFE)));
    unsigned char a[KT_ATR_MAX];
    ASSERT_EQ(cpu_reset(fd, a), 0);
    reader->set_responder([&row](const Bytes &req) {
      return Reply{ok(row.card(Bytes(req.begin() + 9, req.end() - 1)))};
    });
    unsigned char out[1000 + 16];
    std::memset(out, 0xEE, sizeof out);
    kt_int len = -1;
    const long ms = elapsed_ms([&] { EXPECT_EQ(cpu_transmit(fd, get.data(), 5, out, 1000, &len), row.rc) << row.what; });
    EXPECT_LE(reader->requests().size() - 1, row.most_blocks) << row.what;
    EXPECT_LT(ms, 20000) << row.what;
    EXPECT_EQ(len, 0) << row.what;
    for (size_t i = 1000; i < sizeof out; ++i) ASSERT_EQ(out[i], 0xEE) << row.what << " wrote at " << i;
  }
  reader->set_responder(nullptr);
}

// Arguments out of range are refused before anything is sent.
TEST_F(T1BadCards, ArgumentsRefused) {
  ASSERT_GE(open_link(), 0);
  unsigned char apdu[KT_APDU_MAX + 1] = {0x00, 0x84, 0x00, 0x00, 0x08};
  unsigned char out[8];
  kt_int len = -1;
  EXPECT_EQ(cpu_transmit(fd, apdu, 3, out, sizeof out, &len), KT_ERR_LENGTH);
  EXPECT_EQ(cpu_transmit(fd, apdu, KT_APDU_MAX + 1, out, sizeof out, &len), KT_ERR_LENGTH);
  EXPECT_EQ(cpu_transmit(fd, apdu, 5, out, 1, &len), KT_ERR_LENGTH);
  EXPECT_EQ(cpu_transmit(fd, apdu, 5, out, sizeof out, nullptr), KT_ERR_LENGTH);
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(reader->requests().empty());
}

}  // namespace
