// cpu_transmit and sam_transmit against the strict virtual card: the blocks
// on the wire for chaining both ways, a waiting-time extension and a block
// garbled once, and APDUs in a row without a reset.
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/hex.h"
#include "cards/cpu_card.h"
#include "cards/sam.h"
#include "system_fixture.h"
#include "support/t1_bytes.h"

using namespace systest;

using t1_bytes::blk;
using t1_bytes::cat;
using t1_bytes::part;
using t1_bytes::seq;

namespace {

using Bytes = std::vector<unsigned char>;

std::string hexs(const Bytes &b) { return ktic::base::to_hex(b, ktic::base::HexCase::Upper, " "); }

// The blocks of the 0x21 frames, both ways, as "> block" and "< block".
struct Blocks {
  std::mutex mu;
  std::vector<std::string> seen;
  bool last_was_block = false;
  static void hear(int direction, const unsigned char *b, int len, void *ctx) {
    auto *self = static_cast<Blocks *>(ctx);
    std::lock_guard<std::mutex> g(self->mu);
    if (direction == 0) {
      self->last_was_block = len > 10 && b[1] == 0x21;
      if (self->last_was_block) self->seen.push_back("> " + hexs(Bytes(b + 9, b + len - 1)));
    } else if (self->last_was_block && len > 5) {
      self->seen.push_back("< " + hexs(Bytes(b + 4, b + len - 1)));
    }
  }
};

std::string out(const Bytes &b) { return "> " + hexs(b); }
std::string in(const Bytes &b) { return "< " + hexs(b); }

class T1Transmit : public OpenReader {
 protected:
  void SetUp() override {
    OpenReader::SetUp();
    ASSERT_TRUE(sim().insert_card("cpu"));
  }
  void TearDown() override {
    ktic_set_trace(nullptr, nullptr);
    OpenReader::TearDown();
  }
  void script(const std::string &text) {
    const std::string path = dir_.file("card.script");
    std::ofstream(path) << text;
    std::string err;
    ASSERT_TRUE(sim().with_reader([&](ktic::sim::Reader &r) {
      return dynamic_cast<ktic::sim::CpuCard &>(*r.card()).configure(path, &err);
    })) << err;
  }
  void reset() {
    unsigned char atr[KT_ATR_MAX];
    ASSERT_EQ(cpu_reset(fd_, atr), 0);
  }
  int transmit(const Bytes &apdu, Bytes &reply) {
    reply.assign(KT_TRANSMIT_REPLY_MAX, 0);
    kt_int len = 0;
    int rc = cpu_transmit(fd_, apdu.data(), static_cast<kt_int>(apdu.size()), reply.data(),
                          static_cast<kt_int>(reply.size()), &len);
    reply.resize(static_cast<size_t>(len));
    return rc;
  }
  void trace() { ktic_set_trace(Blocks::hear, &blocks_); }
  Blocks blocks_;
};

const std::string kAtr = "atr 3B 81 81 31 FE 45 4B 00\n";
const Bytes kIfsReq = blk(0xC1, {0xFB});
const Bytes kIfsResp = blk(0xE1, {0xFB});

// A 255-byte APDU to a card announcing IFSC 32 goes in eight chained
// blocks; a 600-byte reply comes in three blocks of at most the IFSD.
TEST_F(T1Transmit, ChainingBothWaysOnACardWithIfsc32) {
  const Bytes data = seq(0x01, 250);
  const Bytes write = cat({0x00, 0xD6, 0x00, 0x00, 0xFA}, data);
  Bytes reply600;
  for (size_t i = 0; i < 600; ++i) reply600.push_back(static_cast<uint8_t>(i * 7));
  script(kAtr + "ifsc 32\nchunk 1000\n" + hexs(write) + " => 90 00\n00 B0 00 00 => " + hexs(reply600) + " 90 00\n");
  reset();
  trace();
  Bytes reply;
  ASSERT_EQ(transmit(write, reply), 0);
  EXPECT_EQ(hexs(reply), "90 00");
  std::vector<std::string> want = {out(kIfsReq), in(kIfsResp)};
  uint8_t ns = 0, nr = 1;
  for (size_t at = 0; at < 255; at += 32) {
    const size_t k = std::min<size_t>(32, 255 - at);
    const bool more = at + k < 255;
    want.push_back(out(blk(static_cast<uint8_t>((ns ? 0x40 : 0) | (more ? 0x20 : 0)), part(write, at, k))));
    want.push_back(in(more ? blk(nr ? 0x90 : 0x80) : blk(0x00, {0x90, 0x00})));
    ns ^= 1;
    nr ^= 1;
  }
  EXPECT_EQ(blocks_.seen, want);

  blocks_.seen.clear();
  ASSERT_EQ(transmit({0x00, 0xB0, 0x00, 0x00, 0x00}, reply), 0);
  EXPECT_EQ(reply, cat(reply600, {0x90, 0x00}));
  const Bytes all = cat(reply600, {0x90, 0x00});
  // The host's N(S) is 0 again after eight blocks; the card's is 1.
  EXPECT_EQ(blocks_.seen, (std::vector<std::string>{
                              out(blk(0x00, {0x00, 0xB0, 0x00, 0x00, 0x00})), in(blk(0x60, part(all, 0, 251))),
                              out(blk(0x80)), in(blk(0x20, part(all, 251, 251))),
                              out(blk(0x90)), in(blk(0x40, part(all, 502, 100)))}));
}

// S(WTX request) answered, and a block garbled once asked for again.
TEST_F(T1Transmit, WaitingTimeAndAGarbledBlock) {
  script(kAtr + "wtx 1 3\ngarble 3\n00 84 00 00 => 11 22 90 00\n");
  reset();
  trace();
  Bytes reply;
  ASSERT_EQ(transmit({0x00, 0x84, 0x00, 0x00, 0x02}, reply), 0);
  EXPECT_EQ(hexs(reply), "11 22 90 00");
  Bytes spoiled = blk(0x00, {0x11, 0x22, 0x90, 0x00});
  spoiled.back() ^= 0xFF;
  EXPECT_EQ(blocks_.seen, (std::vector<std::string>{out(kIfsReq), in(kIfsResp),
                                                     out(blk(0x00, {0x00, 0x84, 0x00, 0x00, 0x02})),
                                                     in(blk(0xC3, {0x03})), out(blk(0xE3, {0x03})), in(spoiled),
                                                     out(blk(0x81)), in(blk(0x00, {0x11, 0x22, 0x90, 0x00}))}));
}

// APDUs in a row without a reset, mixed with the 61xx and 6Cxx the
// built-in card gives: every answer right. Before the mend of the
// sequence numbers the second APDU already failed on the strict card.
TEST_F(T1Transmit, FiveHundredApdusInARow) {
  reset();
  const Bytes fci = {0x6F, 0x0A, 0x84, 0x02, 0x3F, 0x00, 0x85, 0x04, 0x00, 0x00, 0x10, 0x00, 0x90, 0x00};
  struct {
    Bytes apdu;
    Bytes reply;
  } rows[] = {
      {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, fci},
      {{0x00, 0x84, 0x00, 0x00, 0x08}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x90, 0x00}},
      {{0x00, 0xB0, 0x00, 0x00, 0x00}, cat(seq(0, 32), {0x90, 0x00})},
      {{0x80, 0xCA, 0x9F, 0x7F, 0x2D}, cat(seq(0xA0, 45), {0x90, 0x00})},
      {{0x00, 0xEE, 0x00, 0x00}, {0x6D, 0x00}},
  };
  Bytes reply;
  for (int i = 0; i < 500; ++i) {
    const auto &row = rows[i % 5];
    ASSERT_EQ(transmit(row.apdu, reply), 0) << "APDU " << i;
    ASSERT_EQ(reply, row.reply) << "APDU " << i;
  }
}

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
// The SAM through sam_transmit, its numbers apart from the card's.
TEST_F(T1Transmit, SamBesideTheCard) {
  sim().with_reader([](ktic::sim::Reader &r) { r.insert_sam(ktic::sim::make_sam("", nullptr)); });
  reset();
  unsigned char atr[KT_ATR_MAX];
  kt_int count = 0;
  ASSERT_EQ(sam_reset(fd_, &count, atr), 0);
  const Bytes get = {0x00, 0x84, 0x00, 0x00, 0x08};
  for (int i = 0; i < 5; ++i) {
    Bytes reply(64);
    kt_int len = 0;
    ASSERT_EQ(sam_transmit(fd_, get.data(), 5, reply.data(), 64, &len), 0) << i;
    EXPECT_EQ(hexs(Bytes(reply.begin(), reply.begin() + len)), "A1 A2 A3 A4 A5 A6 A7 A8 90 00");
    ASSERT_EQ(transmit(get, reply), 0) << i;
    EXPECT_EQ(hexs(reply), "11 22 33 44 55 66 77 88 90 00");
  }
}
#endif

}  // namespace
