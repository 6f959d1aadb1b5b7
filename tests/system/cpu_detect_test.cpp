// chk_card against every card model of the virtual reader: the code it
// names, that it leaves the card's memory as it was, and what it costs.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "system_fixture.h"

using namespace systest;

namespace {

using Bytes = std::vector<unsigned char>;

// Every request frame sent while it is installed.
struct Requests {
  std::vector<Bytes> frames;
  static void on_frame(int direction, const unsigned char *bytes, int len, void *ctx) {
    if (direction == 0) static_cast<Requests *>(ctx)->frames.emplace_back(bytes, bytes + len);
  }
  Requests() { ktic_set_trace(on_frame, this); }
  ~Requests() { ktic_set_trace(nullptr, nullptr); }
  size_t count(unsigned char cmd, unsigned char type) const {
    size_t n = 0;
    for (const Bytes &f : frames) n += f[1] == cmd && f[4] == type;
    return n;
  }
};

constexpr int kNotAsserted = -1;

struct Expect {
  const char *kind;
  int unix_code;
  int windows_code;
};

// The codes of the kinds chk_card names; the kinds its search has no place
// for are run too, but what they give is not asserted.
const Expect kExpect[] = {
    {"none", 0, 0},
    {"cpu", 0, 0},
    {"sle4404", 40, 40},
    {"sle4406", 41, 41},
    {"at88sc102", 51, 51},
    {"at88sc1604", 52, 52},
    {"at88sc1604b", 53, 53},
    {"sle4428", 31, 31},
    // The Windows build has a step for it, but its test never reaches the
    // card and always fails.
    {"sle4418", kNotAsserted, 0},
    {"sle4442", 21, 21},
    {"sle4432", kNotAsserted, kNotAsserted},
    {"at45d041", 10, 10},
    {"at93c46a", 60, 60},
    {"at93c46", 61, 61},
    {"at93c57", 62, kNotAsserted},
    {"at93c66", kNotAsserted, kNotAsserted},
    {"at88sc101", kNotAsserted, kNotAsserted},
    {"at24c64", 7, 7},
    {"at24c32", 6, kNotAsserted},
    {"at24c16", 5, 5},
    {"at24c08", 4, 4},
    {"at24c04", 3, 3},
    {"at24c02", 2, 2},
    {"at24c01a", 1, 1},
};

ktic::sim::Blobs card_state(ktic::sim::VirtualReader &sim) {
  return sim.with_reader([](ktic::sim::Reader &r) { return r.card() ? r.card()->save() : ktic::sim::Blobs{}; });
}

TEST_F(OpenReader, DetectionNamesEveryCardModel) {
  std::printf("%-12s %5s %10s %8s\n", "card", "code", "exchanges", "ms");
  for (const Expect &e : kExpect) {
    SCOPED_TRACE(e.kind);
    if (!ktic::sim::find_card_kind(e.kind)) {
      ADD_FAILURE() << "the virtual reader has no " << e.kind << " card";
      continue;
    }
    ASSERT_TRUE(sim().insert_card(e.kind));
    const ktic::sim::Blobs before = card_state(sim());
    int code;
    size_t exchanges;
    const auto t0 = std::chrono::steady_clock::now();
    {
      Requests seen;
      code = chk_card(fd_);
      exchanges = seen.frames.size();
    }
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    std::printf("%-12s %5d %10zu %8ld\n", e.kind, code, exchanges, ms);
    const int want = kWin ? e.windows_code : e.unix_code;
    if (want != kNotAsserted) {
      EXPECT_EQ(code, want);
    }
    EXPECT_GE(code, 0);
    EXPECT_TRUE(card_state(sim()) == before) << "chk_card changed the card's memory";
  }
}

// A slot no test answers: every test, and the card switched off after each
// (Unix), or before each and once more at the end (Windows).
TEST_F(OpenReader, EmptySlotRunsEveryTestAndSwitchesOffBetween) {
  Requests seen;
  EXPECT_EQ(chk_card(fd_), 0);
  EXPECT_EQ(seen.count(0xB3, 0x80), kWin ? 12u + 6u + 1u : 18u);
  ASSERT_FALSE(seen.frames.empty());
  EXPECT_EQ(seen.frames.back()[1], 0xB3);  // the last exchange switches the card off
}

// A reader that stops answering says nothing about the card: detection
// returns the link's code after the first wait, not "no card".
TEST_F(OpenReader, ASilentReaderEndsDetectionWithTheLinksCode) {
  ASSERT_TRUE(sim().insert_card("at24c64"));
  ASSERT_TRUE(sim().add_faults("silence,always"));
  Requests seen;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(chk_card(fd_), KT_ERR_TIMEOUT);
  // One first-byte wait (3 s, 2 s on a Windows COM port), and nothing more.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4500));
  EXPECT_EQ(seen.frames.size(), 1u);
}

// The Windows build reads the start of an I2C card before its tests and
// writes the bytes of the chip it names back to the card.
TEST_F(OpenReader, WindowsWritesTheSavedBytesBackToTheCardItNames) {
  if (!kWin) GTEST_SKIP() << "the Unix builds save nothing";
  ASSERT_TRUE(sim().insert_card("at24c02"));
  Requests seen;
  ASSERT_EQ(chk_card(fd_), 2);
  // The last requests write 256 bytes from address 0 with the AT24C02's
  // write command (0x62, type 0x61): 144 and 112 bytes.
  ASSERT_GE(seen.frames.size(), 2u);
  const Bytes &a = seen.frames[seen.frames.size() - 2], &b = seen.frames.back();
  EXPECT_EQ(a[1], 0x62);
  EXPECT_EQ(a[4], 0x61);
  EXPECT_EQ(a.size(), 10u + 144u);
  EXPECT_EQ(b[1], 0x62);
  EXPECT_EQ(b.size(), 10u + 112u);
  EXPECT_EQ((b[7] << 8) | b[8], 144);
}

}  // namespace
