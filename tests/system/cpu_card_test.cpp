// Microprocessor cards and the SAM end to end against the virtual reader:
// reset, T=1 exchanges that run through 61xx and 6Cxx, raw exchanges, the
// SAM's power and selection.
#include <cstring>
#include <fstream>

#include "cards/cpu_card.h"
#include "cards/sam.h"
#include "system_fixture.h"
#include "support/t1_bytes.h"

using namespace systest;
using ktic::sim::t1_atr;

using t1_bytes::cat;

namespace {

using Bytes = std::vector<unsigned char>;

// The merged block's NAD PCB LEN INF, as the caller reads it.
Bytes merged(const unsigned char *reply) { return Bytes(reply, reply + 3 + reply[2]); }

class CpuCardTest : public OpenReader {
 protected:
  void SetUp() override {
    OpenReader::SetUp();
    ASSERT_TRUE(sim().insert_card("cpu"));
  }
  // The build's T=1 exchange with the SAM.
  int sam_t1(const Bytes &block, unsigned char *reply) {
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
    kt_int count = 0;
    return card_protocol(fd_, 1, static_cast<kt_int>(block.size()), block.data(), &count, reply);
#else
    return sam_protocol(fd_, static_cast<kt_int>(block.size()), block.data(), reply);
#endif
  }
  int sam_reset_atr(Bytes &atr) {
    unsigned char buf[KT_ATR_MAX];
    kt_int count = 0;
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
    int rc = card_reset(fd_, 1, &count, buf);
#else
    int rc = sam_reset(fd_, &count, buf);
#endif
    atr.assign(buf, buf + count);
    return rc;
  }
  void put_sam() {
    sim().with_reader([](ktic::sim::Reader &r) { r.insert_sam(ktic::sim::make_sam("", nullptr)); });
  }
  unsigned char reply_[KT_T1_REPLY_MAX];
};

TEST_F(CpuCardTest, ResetGivesTheAnswerToReset) {
  const Bytes atr = t1_atr("KTIC");
  unsigned char buf[KT_ATR_MAX];
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(cpu_reset(fd_, buf), 0);
  EXPECT_EQ(Bytes(buf, buf + atr.size()), atr);
  EXPECT_EQ(buf[atr.size()], 0xEE);
}

// The card's replies, merged: each APDU through the follow-up it needs.
// The caller builds its own blocks, as a caller of cpu_protocol must: each
// row starts from a reset (its first I-block has N(S) 0) and announces an
// IFSD that the card's replies fit in, so that they come unchained.
TEST_F(CpuCardTest, T1ExchangesThroughTheFollowUps) {
  unsigned char atr[KT_ATR_MAX];
  const Bytes ifs = t1_bytes::block(0, 0xC1, {0xFE});
  const Bytes fci = {0x6F, 0x0A, 0x84, 0x02, 0x3F, 0x00, 0x85, 0x04, 0x00, 0x00, 0x10, 0x00, 0x90, 0x00};
  struct {
    const char *what;
    Bytes apdu;
    Bytes inf;  // the merged INF
  } rows[] = {
      // SELECT (data, no Le): 61 0E, then GET RESPONSE.
      {"select", {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, fci},
      // READ BINARY with Le 0: 6C 20, then again with Le 0x20.
      {"read binary", {0x00, 0xB0, 0x00, 0x00, 0x00}, cat(t1_bytes::seq(0x00, 32), {0x90, 0x00})},
      // GET DATA of 45 bytes: 32 bytes and 61 0D, then the last 13.
      {"get data", {0x80, 0xCA, 0x9F, 0x7F, 0x2D}, cat(t1_bytes::seq(0xA0, 45), {0x90, 0x00})},
      {"get challenge", {0x00, 0x84, 0x00, 0x00, 0x08}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x90, 0x00}},
      {"unknown", {0x00, 0xEE, 0x00, 0x00}, {0x6D, 0x00}},
  };
  for (auto &row : rows) {
    ASSERT_EQ(cpu_reset(fd_, atr), 0);
    ASSERT_EQ(cpu_protocol(fd_, static_cast<kt_int>(ifs.size()), ifs.data(), reply_), 0);
    ASSERT_EQ(merged(reply_), (Bytes{0x00, 0xE1, 0x01, 0xFE}));
    ASSERT_EQ(cpu_protocol(fd_, static_cast<kt_int>(row.apdu.size() + 4), t1_bytes::block(0, 0, row.apdu).data(), reply_), 0)
        << row.what;
    const Bytes got = merged(reply_);
    EXPECT_EQ(Bytes(got.begin() + 3, got.end()), row.inf) << row.what;
    EXPECT_EQ(got[0], 0x00) << row.what;
  }
}

// Without a reset, or after the card's power went off, the card is not
// active: the reader's status, after three attempts.
TEST_F(CpuCardTest, ExchangeNeedsAReset) {
  const Bytes block = t1_bytes::block(0, 0, {0x00, 0x84, 0x00, 0x00, 0x08});
  EXPECT_EQ(cpu_protocol(fd_, static_cast<kt_int>(block.size()), block.data(), reply_), -0x93);
  unsigned char atr[KT_ATR_MAX];
  ASSERT_EQ(cpu_reset(fd_, atr), 0);
  EXPECT_EQ(cpu_protocol(fd_, static_cast<kt_int>(block.size()), block.data(), reply_), 0);
  ASSERT_EQ(turn_off(fd_), 0);
  EXPECT_EQ(cpu_protocol(fd_, static_cast<kt_int>(block.size()), block.data(), reply_), -0x93);
}

// A card answering from a script of its own.
TEST_F(CpuCardTest, ScriptedCard) {
  const std::string path = dir_.file("card.script");
  std::ofstream(path) << "# a test card\n"
                         "atr 3B 02 14 50\n"
                         "chunk 4\n"
                         "00 CA 00 01 => 01 02 03 04 05 06 07 08 09 90 00\n";
  std::string err;
  ASSERT_TRUE(sim().with_reader([&](ktic::sim::Reader &r) {
    return dynamic_cast<ktic::sim::CpuCard &>(*r.card()).configure(path, &err);
  })) << err;
  unsigned char atr[KT_ATR_MAX];
  ASSERT_EQ(cpu_reset(fd_, atr), 0);
  EXPECT_EQ(Bytes(atr, atr + 4), (Bytes{0x3B, 0x02, 0x14, 0x50}));
  // Le 0: 6C 09; then 4 + 61 05, 4 + 61 01, 1 + 90 00. The card's fourth
  // I-block carries its send sequence bit.
  const Bytes block = t1_bytes::block(0, 0, {0x00, 0xCA, 0x00, 0x01, 0x00});
  ASSERT_EQ(cpu_protocol(fd_, static_cast<kt_int>(block.size()), block.data(), reply_), 0);
  EXPECT_EQ(merged(reply_), cat({0x00, 0x40, 11}, cat(t1_bytes::seq(1, 9), {0x90, 0x00})));
}

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
// Raw exchanges: a bare APDU gets the bare response, a T=1 block a block.
TEST_F(CpuCardTest, RawExchanges) {
  unsigned char atr[KT_ATR_MAX];
  ASSERT_EQ(cpu_reset(fd_, atr), 0);
  unsigned char reply[KT_APDU_REPLY_MAX];
  const Bytes challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
  ASSERT_EQ(cpu_comres(fd_, 5, challenge.data(), reply), 0);
  EXPECT_EQ(Bytes(reply, reply + 10), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x90, 0x00}));
  const Bytes block = t1_bytes::block(0, 0, {0x00, 0xB0, 0x00, 0x00, 0x00});
  ASSERT_EQ(cpu_comres(fd_, static_cast<kt_int>(block.size()), block.data(), reply), 0);
  EXPECT_EQ(Bytes(reply, reply + 6), t1_bytes::block(0, 0x00, {0x6C, 0x20}));
  EXPECT_EQ(set_card_baud(fd_, 0, 0x01), 0);
}

TEST_F(CpuCardTest, SamPowerSelectAndExchanges) {
  Bytes atr;
  EXPECT_EQ(sam_reset_atr(atr), -0x89);  // the socket is empty
  put_sam();
  kt_int state = -1;
  ASSERT_EQ(get_status(fd_, &state), 0);
  EXPECT_EQ(state, 3);  // a card in the slot and a SAM

  ASSERT_EQ(sam_power_on(fd_), 0);
  ASSERT_EQ(sam_reset_atr(atr), 0);
  EXPECT_EQ(atr, t1_atr("KSAM"));
  ASSERT_EQ(sam_t1(t1_bytes::block(0, 0, {0x00, 0x84, 0x00, 0x00, 0x08}), reply_), 0);
  EXPECT_EQ(merged(reply_), cat({0x00, 0x00, 10}, cat(t1_bytes::seq(0xA1, 8), {0x90, 0x00})));
  // The SAM's raw frame carries the header's check byte: taken when the
  // command bytes XOR to 0 (Le 0x84 is not the 8 bytes the SAM has).
  unsigned char reply[KT_APDU_REPLY_MAX];
  const Bytes xor0 = {0x00, 0x84, 0x00, 0x00, 0x84};
  ASSERT_EQ(sam_comres(fd_, 5, xor0.data(), reply), 0);
  EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0x6C, 0x08}));

  // Another socket: empty. A socket the reader lacks: refused.
  ASSERT_EQ(sam_select(fd_, 2), 0);
  EXPECT_EQ(sam_reset_atr(atr), -0x89);
  EXPECT_EQ(sam_select(fd_, 9), -0x91);
  ASSERT_EQ(sam_select(fd_, 1), 0);
  EXPECT_EQ(set_card_baud(fd_, 1, 0x01), 0);

  // Power off: the SAM must be reset again.
  ASSERT_EQ(sam_power_down(fd_), 0);
  EXPECT_EQ(sam_t1(t1_bytes::block(0, 0, {0x00, 0x84, 0x00, 0x00, 0x08}), reply_), -0x93);
  ASSERT_EQ(sam_reset_atr(atr), 0);
  EXPECT_EQ(sam_t1(t1_bytes::block(0, 0, {0x00, 0x84, 0x00, 0x00, 0x08}), reply_), 0);
}
#else
TEST_F(CpuCardTest, WindowsCardAndSamByTarget) {
  Bytes atr;
  EXPECT_EQ(sam_reset_atr(atr), -0x89);
  put_sam();
  ASSERT_EQ(sam_reset_atr(atr), 0);
  EXPECT_EQ(atr, t1_atr("KSAM"));
  unsigned char buf[KT_ATR_MAX];
  kt_int count = 0;
  ASSERT_EQ(card_reset(fd_, 0, &count, buf), 0);
  EXPECT_EQ(Bytes(buf, buf + count), t1_atr("KTIC"));
  const Bytes block = t1_bytes::block(0, 0, {0x00, 0x84, 0x00, 0x00, 0x08});
  ASSERT_EQ(card_protocol(fd_, 0, static_cast<kt_int>(block.size()), block.data(), &count, reply_), 0);
  EXPECT_EQ(count, 3 + 10 + 4);
  EXPECT_EQ(merged(reply_), cat({0x00, 0x00, 10}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x90, 0x00}));
  ASSERT_EQ(sam_t1(block, reply_), 0);
  EXPECT_EQ(merged(reply_), cat({0x00, 0x00, 10}, cat(t1_bytes::seq(0xA1, 8), {0x90, 0x00})));
}
#endif

}  // namespace
