// A reset owns the block protocol's state: whichever call resets the card or
// the SAM, the APDU after it goes out with N(S) 0 on both sides and in blocks
// the size the new answer to reset announces, however many APDUs went before.
// The scripted card below answers like a strict one: its own N(S) from 0
// after each reset, blocks longer than its IFSC refused with an R-block.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <map>
#include <ostream>

#include "common/flavour.h"
#include "ktic.h"
#include "support/scripted_reader.h"
#include "support/wire_fixture.h"
#include "test_util.h"

using namespace testing_support;

namespace {

constexpr uint8_t kCardTarget = 0x20;
constexpr uint8_t kSamTarget = 0x21;

// An answer to reset announcing T=1 with IFSC ifsc (TA3) and BWI bwi.
Bytes atr(uint8_t ifsc, uint8_t bwi = 4) {
  Bytes a = {0x3B, 0x81, 0x81, 0x31, ifsc, static_cast<uint8_t>(bwi << 4 | 5), 'K'};
  uint8_t x = 0;
  for (size_t i = 1; i < a.size(); ++i) x ^= a[i];
  a.push_back(x);
  return a;
}

// A block with NAD 0 and its LRC, put together byte by byte.
Bytes blk(uint8_t pcb, const Bytes &inf) {
  Bytes b;
  b.reserve(inf.size() + 4);
  b.push_back(0x00);
  b.push_back(pcb);
  b.push_back(static_cast<uint8_t>(inf.size()));
  for (uint8_t v : inf) b.push_back(v);
  uint8_t x = 0;
  for (uint8_t v : b) x ^= v;
  b.push_back(x);
  return b;
}
// A block without INF: NAD 0, PCB, LEN 0 and the LRC (the PCB itself).
Bytes bare(uint8_t pcb) { return {0x00, pcb, 0x00, pcb}; }

// The card (or SAM) of one target: each reset answers the next ATR of its
// list (the last one again when they run out).
struct ScriptedCard {
  std::vector<Bytes> atrs;
  size_t resets = 0;
  uint8_t ifsc = 32;
  uint8_t ns = 0;  // the card's next N(S)
  uint8_t expect = 0;  // the N(S) the card expects of the host

  Bytes reset() {
    const Bytes &a = atrs[std::min(resets++, atrs.size() - 1)];
    ifsc = a[4];
    ns = expect = 0;
    return a;
  }
  Bytes block(const Bytes &b) {
    const uint8_t pcb = b[1];
    if (pcb == 0xC1) return blk(0xE1, {b[3]});  // S(IFS request)
    if (pcb == 0xC0) {                          // S(RESYNCH request)
      ns = expect = 0;
      return bare(0xE0);
    }
    if (pcb & 0x80) return bare(0x80);  // no R-block is asked for here
    const uint8_t seq = (pcb >> 6) & 1;
    if (b[2] > ifsc || seq != expect) return bare(static_cast<uint8_t>(0x82 | expect << 4));
    expect ^= 1;
    if (pcb & 0x20) return bare(static_cast<uint8_t>(0x80 | expect << 4));  // chained: the next, please
    Bytes r = blk(static_cast<uint8_t>(ns << 6), {0x90, 0x00});
    ns ^= 1;
    return r;
  }
};

// Answers the reader's requests with two scripted targets behind it; every
// other request gets a plain good answer.
void script(ScriptedReader &reader, std::map<uint8_t, ScriptedCard> &cards) {
  reader.set_responder([&cards](const Bytes &req) {
    const uint8_t cmd = req[1], target = req[4];
    if (cmd == 0x20 && cards.count(target)) return Reply{response(0, cards[target].reset())};
    if (cmd == 0x21 && cards.count(target))
      return Reply{response(0, cards[target].block(Bytes(req.begin() + 9, req.end() - 1)))};
    return Reply{response(0)};
  });
}

// The T=1 blocks the host sent to target, as hex, and the resets between
// them as "reset".
std::vector<std::string> blocks_to(const std::vector<Bytes> &requests, uint8_t target) {
  std::vector<std::string> out;
  for (const Bytes &f : requests) {
    if (f.size() < 10 || f[4] != target) continue;
    if (f[1] == 0x20) out.push_back("reset");
    if (f[1] == 0x21) out.push_back(hex(Bytes(f.begin() + 9, f.end() - 1)));
  }
  return out;
}

const Bytes kGet = {0x00, 0x84, 0x00, 0x00, 0x08};
const Bytes kLong = {0x00, 0xD6, 0x00, 0x00, 0x03, 0x11, 0x22, 0x33};  // two blocks at IFSC 4

// One way to reset: through a classic handle or a reader object.
struct Path {
  const char *name;
  uint8_t target;
  bool object;
  std::function<int(int fd)> classic_reset;
  std::function<int(ktic_reader *)> object_reset;
};
void PrintTo(const Path &p, std::ostream *os) { *os << p.name; }

std::vector<Path> paths() {
  static unsigned char a[KT_ATR_MAX];
  static size_t n;
  std::vector<Path> all = {
      {"cpu_reset", kCardTarget, false, [](int fd) { return cpu_reset(fd, a); }, nullptr},
      {"ktic_reset_card", kCardTarget, true, nullptr,
       [](ktic_reader *r) { return ktic_reset(r, KTIC_SLOT_CARD, a, sizeof a, &n); }},
      {"ktic_reset_sam", kSamTarget, true, nullptr,
       [](ktic_reader *r) { return ktic_reset(r, KTIC_SLOT_SAM, a, sizeof a, &n); }},
      {"ktic_identify", kCardTarget, true, nullptr,
       [](ktic_reader *r) {
         ktic_identity id;
         std::memset(&id, 0, sizeof id);
         id.size = sizeof id;
         const int rc = ktic_identify(r, &id);
         return rc == 0 && id.found != KTIC_FOUND_CPU ? -1 : rc;
       }},
  };
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
  all.push_back({"card_reset_card", kCardTarget, false, [](int fd) { kt_int c; return card_reset(fd, 0, &c, a); },
                 nullptr});
  all.push_back({"card_reset_sam", kSamTarget, false, [](int fd) { kt_int c; return card_reset(fd, 1, &c, a); },
                 nullptr});
#else
  all.push_back({"sam_reset", kSamTarget, false, [](int fd) { kt_int c; return sam_reset(fd, &c, a); }, nullptr});
#endif
  return all;
}

class ResetPath : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    cards_[kCardTarget].atrs = {atr(0xFE), atr(4)};
    cards_[kSamTarget].atrs = {atr(0xFE), atr(4)};
    script(reader_, cards_);
    ::setenv("KTIC_COM7", reader_.slave_path().c_str(), 1);
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
    device_ = "COM7";
#else
    device_ = reader_.slave_path();
#endif
  }

  int open_classic() {
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
    return ic_init(6, 9600);
#else
    return ic_init_dev(device_.c_str(), 9600);
#endif
  }

  ScriptedReader reader_;
  std::map<uint8_t, ScriptedCard> cards_;
  std::string device_;
};

// Three APDUs (the host's N(S) ends at 1), a reset, an APDU: the blocks
// after the reset start again at N(S) 0, the IFSD is told again, and the
// APDU goes out in blocks of the new IFSC.
TEST_P(ResetPath, OddApdusResetApdu) {
  const Path &p = GetParam();
  const bool sam = p.target == kSamTarget;
  unsigned char out[64];
  int fd = -1;
  ktic_reader *r = nullptr;
  std::function<int()> reset;
  std::function<int(const Bytes &)> apdu;
  if (p.object) {
    ASSERT_EQ(ktic_open(device_.c_str(), nullptr, &r), 0);
    reset = [&] { return p.object_reset(r); };
    apdu = [&](const Bytes &a) {
      size_t n = 0;
      return ktic_transmit(r, sam ? KTIC_SLOT_SAM : KTIC_SLOT_CARD, a.data(), a.size(), out, sizeof out, &n);
    };
  } else {
    fd = open_classic();
    ASSERT_GE(fd, 0);
    reset = [&] { return p.classic_reset(fd); };
    apdu = [&](const Bytes &a) {
      kt_int n = 0;
      const kt_int len = static_cast<kt_int>(a.size());
      return sam ? sam_transmit(fd, a.data(), len, out, sizeof out, &n)
                 : cpu_transmit(fd, a.data(), len, out, sizeof out, &n);
    };
  }
  ASSERT_EQ(reset(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(apdu(kGet), 0) << i;
  ASSERT_EQ(reset(), 0);
  ASSERT_EQ(apdu(kLong), 0);
  EXPECT_EQ(hex(out, 2), "90 00");
  const std::string ifs = hex(blk(0xC1, {0xFB}));
  EXPECT_EQ(blocks_to(reader_.requests(), p.target),
            (std::vector<std::string>{"reset", ifs, hex(blk(0x00, kGet)), hex(blk(0x40, kGet)), hex(blk(0x00, kGet)),
                                      "reset", ifs, hex(blk(0x20, Bytes(kLong.begin(), kLong.begin() + 4))),
                                      hex(blk(0x40, Bytes(kLong.begin() + 4, kLong.end())))}));
  if (r) {
    EXPECT_EQ(ktic_close(r), 0);
  }
  if (fd >= 0) {
    EXPECT_EQ(ic_exit(fd), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ResetPath, ::testing::ValuesIn(paths()),
                         [](const ::testing::TestParamInfo<Path> &i) { return std::string(i.param.name); });

using T1NewHandle = WireTest;

// The card was reset through another handle (another process, as the
// tool's `cpu reset` and then `cpu apdu`): this handle has not seen the
// answer to reset. It resynchronises and sends blocks of 32; the card,
// whose IFSC is 4, refuses the block each time, so the handle resets the
// card to read its IFSC and sends the APDU again in blocks of 4.
TEST_F(T1NewHandle, LearnsTheIfscFromAResetWhenTheCardRefusesItsBlocks) {
  std::map<uint8_t, ScriptedCard> cards;
  cards[kCardTarget].atrs = {atr(4)};
  script(*reader, cards);
  ASSERT_GE(open_link(), 0);
  unsigned char a[KT_ATR_MAX];
  ASSERT_EQ(cpu_reset(fd, a), 0);
  ASSERT_EQ(ic_exit(fd), 0);
  reader->clear();
  ASSERT_GE(open_link(), 0);
  unsigned char out[16];
  kt_int len = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(cpu_transmit(fd, kLong.data(), static_cast<kt_int>(kLong.size()), out, sizeof out, &len), 0) << i;
    EXPECT_EQ(hex(out, static_cast<size_t>(len)), "90 00");
  }
  const std::string refused = hex(blk(0x00, kLong));
  const std::string ifs = hex(blk(0xC1, {0xFB}));
  EXPECT_EQ(blocks_to(reader->requests(), kCardTarget),
            (std::vector<std::string>{hex(bare(0xC0)), ifs, refused, refused, refused, "reset", ifs,
                                      hex(blk(0x20, Bytes(kLong.begin(), kLong.begin() + 4))),
                                      hex(blk(0x40, Bytes(kLong.begin() + 4, kLong.end()))),
                                      // The next APDU needs no reset: the IFSC is known now.
                                      hex(blk(0x20, Bytes(kLong.begin(), kLong.begin() + 4))),
                                      hex(blk(0x40, Bytes(kLong.begin() + 4, kLong.end())))}));
}

// A card that takes the blocks of the size assumed keeps its session: no
// reset, only the resynchronisation.
TEST_F(T1NewHandle, KeepsTheCardsSessionWhenItTakesTheBlocks) {
  std::map<uint8_t, ScriptedCard> cards;
  cards[kCardTarget].atrs = {atr(0xFE)};
  cards[kCardTarget].ifsc = 0xFE;
  script(*reader, cards);
  ASSERT_GE(open_link(), 0);
  unsigned char out[16];
  kt_int len = 0;
  ASSERT_EQ(cpu_transmit(fd, kLong.data(), static_cast<kt_int>(kLong.size()), out, sizeof out, &len), 0);
  EXPECT_EQ(blocks_to(reader->requests(), kCardTarget),
            (std::vector<std::string>{hex(bare(0xC0)), hex(blk(0xC1, {0xFB})), hex(blk(0x00, kLong))}));
}

// The card's S(WTX request) multiplies the wait for its next block by the
// factor it asks for. The reader object waits 200 ms for a first byte, the
// card's BWI 0 adds 100 ms: a block 1.5 s late comes within the wait a
// factor of 20 gives, and is waited for in vain without the request.
TEST(T1Wtx, WaitScaledByTheCardsFactor) {
  ScriptedReader reader;
  ::setenv("KTIC_COM7", reader.slave_path().c_str(), 1);
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
  const char *device = "COM7";
#else
  const char *device = reader.slave_path().c_str();
#endif
  ktic_options o;
  std::memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.first_ms = 200;
  ktic_reader *r = nullptr;
  ASSERT_EQ(ktic_open(device, &o, &r), 0);
  struct Row {
    uint8_t factor;
    int rc;
  } rows[] = {{20, 0}, {1, KT_ERR_TIMEOUT}};
  size_t replies = 0;
  for (const Row &row : rows) {
    reader.clear();
    unsigned char a[KT_ATR_MAX];
    size_t n = 0;
    reader.reply(response(0, atr(0xFE, 0)));
    ASSERT_EQ(ktic_reset(r, KTIC_SLOT_CARD, a, sizeof a, &n), 0);
    reader.reply(response(0, blk(0xE1, {0xFB})));
    reader.reply(response(0, blk(0xC3, {row.factor})));
    reader.reply(Reply{response(0, blk(0x00, {0x90, 0x00})), 1500});
    unsigned char out[16];
    EXPECT_EQ(ktic_transmit(r, KTIC_SLOT_CARD, kGet.data(), kGet.size(), out, sizeof out, &n), row.rc)
        << int(row.factor);
    EXPECT_EQ(blocks_to(reader.requests(), kCardTarget).back(), hex(blk(0xE3, {row.factor})));
    replies += 4;
    ASSERT_TRUE(reader.wait_replies_sent(replies, 10000));
  }
  EXPECT_EQ(ktic_close(r), 0);
}

// ktic_open takes the line speeds that ktic_line_speed lists and refuses
// any other before it opens anything, rather than run at 9600 unasked.
TEST(ReaderObjectSpeeds, OpenRefusesASpeedThePortCannotRun) {
  ScriptedReader reader;
  ::setenv("KTIC_COM7", reader.slave_path().c_str(), 1);
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
  const char *device = "COM7";
  const std::vector<int32_t> want = {1200, 2400, 4800, 9600, 19200, 28800, 38400, 57600, 115200};
#elif KTIC_FLAVOUR == KTIC_FLAVOUR_SCO
  const char *device = reader.slave_path().c_str();
  const std::vector<int32_t> want = {1200, 2400, 4800, 9600, 19200, 38400};
#else
  const char *device = reader.slave_path().c_str();
  const std::vector<int32_t> want = {9600, 19200, 38400, 57600, 115200};
#endif
  std::vector<int32_t> listed;
  int32_t bps = 0;
  for (size_t i = 0; ktic_line_speed(i, 0, &bps) == 0; ++i) listed.push_back(bps);
  EXPECT_EQ(listed, want);
  ktic_options o;
  std::memset(&o, 0, sizeof o);
  o.size = sizeof o;
  ktic_reader *r = nullptr;
  for (int32_t bad : {11520, 1, 28801, 230400}) {
    o.baud = bad;
    EXPECT_EQ(ktic_open(device, &o, &r), KT_ERR_OPTIONS) << bad;
    EXPECT_EQ(r, nullptr);
    ktic_error e;
    std::memset(&e, 0, sizeof e);
    e.size = sizeof e;
    ASSERT_EQ(ktic_open_error(&e), 0);
    EXPECT_STREQ(e.step, "options");
  }
  for (int32_t good : want) {
    // The stand-in for the Win32 calls runs a COM port on a terminal of this
    // machine, which has no 28800 bit/s.
    if (ktic::kFlavour == ktic::Flavour::Windows && good == 28800) continue;
    o.baud = good;
    ASSERT_EQ(ktic_open(device, &o, &r), 0) << good;
    EXPECT_EQ(ktic_close(r), 0);
  }
}

}  // namespace
