// Line speed and spoiled answers: the library's codes against the virtual
// reader's faults.
#include <chrono>

#include "system_fixture.h"

using namespace systest;

namespace {

using Clock = std::chrono::steady_clock;

TEST_F(OpenReader, FaultsEndInTheirCodes) {
  struct Case {
    const char *fault;
    int code;
    int settle_ms;  // until what the fault left on the line has come
  } cases[] = {
      {"silence", KT_ERR_TIMEOUT, 0},
      {"lead=0xA5", kLeadCode, 300},
      {"bcc", kBccCode, 300},
      {"status=0x85", -0x85, 0},
      {"status=0x90", KT_ERR_ADDRESS, 0},
      {"cut=3", KT_ERR_TIMEOUT, 0},
      {"cut=9", KT_ERR_TIMEOUT, 0},
      {"slow=1200,at=2", KT_ERR_TIMEOUT, 1300},
      {"noise=4,seed=1", kLeadCode, 300},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(sim().add_faults(std::string(c.fault) + ",cmd=b7"));
    unsigned char snr[16];
    EXPECT_EQ(srd_snr(fd_, 16, snr), c.code);
    drain(c.settle_ms);
    EXPECT_EQ(srd_snr(fd_, 16, snr), 0);
  }
}

TEST_F(OpenReader, SilenceCostsTheFirstByteWaitAndCutTheByteWait) {
  unsigned char snr[16];
  ASSERT_TRUE(sim().add_faults("silence;cut=4"));
  auto t = Clock::now();
  EXPECT_EQ(srd_snr(fd_, 16, snr), KT_ERR_TIMEOUT);
  const auto silent = Clock::now() - t;
  t = Clock::now();
  EXPECT_EQ(srd_snr(fd_, 16, snr), KT_ERR_TIMEOUT);
  const auto cut = Clock::now() - t;
  // Unix: 3 s first byte, 0.8 s per byte; Windows: 2000 ms and 200 ms.
  const int first = kWin ? 2000 : 3000, per_byte = kWin ? 200 : 800;
  EXPECT_GE(silent, std::chrono::milliseconds(first - 100));
  EXPECT_LT(silent, std::chrono::milliseconds(first + 1500));
  EXPECT_GE(cut, std::chrono::milliseconds(per_byte - 50));
  EXPECT_LT(cut, std::chrono::milliseconds(per_byte + 1200));
}

TEST_F(OpenReader, StatusQueryRidesOutThreeBadAnswers) {
  kt_int state = -1;
  // Four tries on Unix, three on Windows: all but the last may fail.
  const unsigned tries = kWin ? 3 : 4;
  ASSERT_TRUE(sim().add_faults("status=0x85,cmd=b9,times=" + std::to_string(tries - 1)));
  EXPECT_EQ(get_status(fd_, &state), 0);
  EXPECT_EQ(state, 0);
  ASSERT_TRUE(sim().add_faults("bcc,cmd=b9,times=" + std::to_string(tries)));
  EXPECT_EQ(get_status(fd_, &state), kBccCode);
  EXPECT_EQ(sim().counters().faults, 2 * tries - 1);
}

TEST_F(SystemTest, OpenFailsAtAnotherSpeed) {
  if (kFlavourIsSco() || kWin) GTEST_SKIP() << "this build's open asks the reader nothing";
  auto o = options();
  o.speed = 19200;
  start(o);
  EXPECT_EQ(open(9600), KT_ERR_PORT);
  EXPECT_GT(open(19200), 0);
}

TEST_F(SystemTest, ChkBaudFindsTheReadersSpeed) {
  auto o = options();
  o.speed = 19200;
  start(o);
  EXPECT_EQ(probe(), 19200);
}

TEST_F(SystemTest, ChkBaudTakesALockedReaderAsAnswering) {
  start();
  ASSERT_GT(open(), 0);
  ASSERT_EQ(setsc_md(fd_, 0), 0);
  close();
  sim().power_cycle();
  EXPECT_EQ(probe(), 9600);
}

TEST_F(OpenReader, SetBaudThenReconnect) {
  ASSERT_EQ(set_baud(fd_, 19200), 0);
  EXPECT_EQ(sim().line_speed(), 19200);
  EXPECT_EQ(sim().memory()[0x180], 0x05);
  kt_int state;
  EXPECT_EQ(get_status0(fd_, &state), KT_ERR_TIMEOUT);  // the port is still at 9600
  close();
  ASSERT_GT(open(19200), 0);
  EXPECT_EQ(get_status0(fd_, &state), 0);
}

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
TEST_F(SystemTest, AutoInitBringsTheReaderToTheAskedSpeed) {
  if (kFlavourIsSco()) GTEST_SKIP() << "the SCO open asks the reader nothing, so auto_init takes its first open";
  auto o = options();
  o.speed = 19200;
  start(o);
  fd_ = auto_init(config().c_str(), 9600);
  ASSERT_GT(fd_, 0);
  EXPECT_EQ(sim().line_speed(), 9600);
  kt_int state;
  EXPECT_EQ(get_status0(fd_, &state), 0);
}
#endif

}  // namespace
