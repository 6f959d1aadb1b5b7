// The Windows build's reader services and card operations over the parallel
// port, in full-byte and half-byte mode, against the virtual reader's
// register model; the parallel forms of chk_baud and set_baud.
#include "ktic.h"

#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS

#include <cstring>
#include <functional>
#include <vector>

#include <chrono>

#include "lpt_fixture.h"
#include "test_card_sys.h"

using namespace systest;

namespace {

using Bytes = std::vector<unsigned char>;

template <class Fn>
long elapsed_ms(Fn &&fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 13 + seed);
  return b;
}

TEST_P(LptReader, IdentificationStatusPowerEjectBeep) {
  unsigned char ver[18];
  std::memset(ver, 0xEE, sizeof ver);
  ASSERT_EQ(srd_ver(fd_, 18, ver), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(ver), 12), ktic::sim::kDefaultVersion);
  EXPECT_EQ(ver[12], 0xEE);
  unsigned char snr[16];
  ASSERT_EQ(srd_snr(fd_, 16, snr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(snr), 16), "KTSIM00000000001");

  kt_int state = -1;
  EXPECT_EQ(get_status(fd_, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(turn_on(fd_), -0x86);
  sim().insert_card(std::make_unique<SysProbeCard>());
  EXPECT_EQ(get_status0(fd_, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(turn_on(fd_), 0);
  EXPECT_EQ(turn_off(fd_), 0);
  EXPECT_EQ(auto_pull(fd_), 0);
  EXPECT_EQ(sim().card_kind(), "none");
  EXPECT_EQ(dv_beep(fd_, 5), 0);
  EXPECT_EQ(sim().beeps(), 1u);
}

TEST_P(LptReader, MemoryPasswordAndCounter) {
  // Whole pieces of 144 bytes each way: the longest frames the reader has.
  const Bytes all = pattern(384, full() ? 1 : 2);
  ASSERT_EQ(swr_eeprom(fd_, 0, 384, all.data()), 0);
  const auto mem = sim().memory();
  EXPECT_TRUE(std::equal(all.begin(), all.end(), mem.begin()));
  Bytes back(384, 0);
  ASSERT_EQ(srd_eeprom(fd_, 0, 384, back.data()), 0);
  EXPECT_EQ(back, all);

  const unsigned char pw[3] = {0x12, 0x34, 0x56};
  unsigned char got[3] = {};
  ASSERT_EQ(swr_dvsc(fd_, 3, pw), 0);
  ASSERT_EQ(setsc_md(fd_, 0), 0);
  ASSERT_EQ(srd_dvsc(fd_, 3, got), 0);
  EXPECT_EQ(0, std::memcmp(got, pw, 3));
  sim().power_cycle();
  kt_int state;
  EXPECT_EQ(get_status(fd_, &state), KT_ERR_PASSWORD);
  EXPECT_EQ(cmp_dvsc(fd_, 3, pw), 0);
  EXPECT_EQ(setsc_md(fd_, 1), 0);

  kt_long v = 0;
  ASSERT_EQ(val_set(fd_, 258), 0);
  ASSERT_EQ(val_read(fd_, &v), 0);
  EXPECT_EQ(v, 258);
  ASSERT_EQ(swr_value(fd_, 0x7FFFFFFF), 0);
  ASSERT_EQ(val_read(fd_, &v), 0);
  EXPECT_EQ(v, 0x7FFFFFFF);
}

// One operation of each card family, in the slot of the same reader.
TEST_P(LptReader, OneOperationOfEachCardFamily) {
  const struct {
    const char *card;
    std::function<void(int)> run;
  } rows[] = {
      {"at24c64",
       [](int fd) {
         const Bytes d = pattern(200, 3);
         ASSERT_EQ(swr_24c64(fd, 8000, 192, d.data()), 0);
         Bytes back(192);
         ASSERT_EQ(srd_24c64(fd, 8000, 192, back.data()), 0);
         EXPECT_EQ(back, Bytes(d.begin(), d.begin() + 192));
       }},
      {"at93c46",
       [](int fd) {
         const Bytes d = pattern(16, 4);
         ASSERT_EQ(swr_93c46(fd, 8, 16, d.data()), 0);
         Bytes back(16);
         ASSERT_EQ(srd_93c46(fd, 8, 16, back.data()), 0);
         EXPECT_EQ(back, d);
       }},
      {"at45d041",
       [](int fd) {
         const Bytes d = pattern(264, 5);
         ASSERT_EQ(write_45(fd, 9, 0, 264, d.data()), 0);
         Bytes back(264);
         ASSERT_EQ(read_45(fd, 9, 0, 264, back.data()), 0);
         EXPECT_EQ(back, d);
       }},
      {"sle4442",
       [](int fd) {
         const unsigned char code[3] = {0xFF, 0xFF, 0xFF};
         const Bytes d = pattern(64, 6);
         ASSERT_EQ(csc_4442(fd, 3, code), 0);
         ASSERT_EQ(swr_4442(fd, 100, 64, d.data()), 0);
         Bytes back(64);
         ASSERT_EQ(srd_4442(fd, 100, 64, back.data()), 0);
         EXPECT_EQ(back, d);
       }},
      {"sle4428",
       [](int fd) {
         const unsigned char code[2] = {0xFF, 0xFF};
         const Bytes d = pattern(200, 7);
         ASSERT_EQ(csc_4428(fd, 2, code), 0);
         ASSERT_EQ(swr_4428(fd, 500, 200, d.data()), 0);
         Bytes back(200);
         ASSERT_EQ(srd_4428(fd, 500, 200, back.data()), 0);
         EXPECT_EQ(back, d);
       }},
      {"sle4404",
       [](int fd) {
         const unsigned char code[2] = {0xFF, 0xFF};
         const Bytes d = pattern(25, 8);
         ASSERT_EQ(csc_4404(fd, 2, code), 0);
         ASSERT_EQ(swr_4404(fd, 15, 25, d.data()), 0);  // a fresh card's bits are all set
         Bytes back(25);
         ASSERT_EQ(srd_4404(fd, 15, 25, back.data()), 0);
         EXPECT_EQ(back, d);
       }},
      {"at88sc102",
       [](int fd) {
         const unsigned char code[2] = {0xF0, 0xF0};
         const Bytes d = pattern(63, 9);
         ASSERT_EQ(csc_102(fd, 2, code), 0);
         ASSERT_EQ(swr_102(fd, 1, 1, 63, d.data()), 0);
         Bytes back(63);
         ASSERT_EQ(srd_102(fd, 1, 1, 63, back.data()), 0);
         EXPECT_EQ(back, d);
       }},
      {"at88sc1604",
       [](int fd) {
         // Its writes are the long operations: the long first-byte wait.
         const unsigned char code[2] = {0xF0, 0xF0};
         const Bytes d = pattern(300, 10);
         ASSERT_EQ(csc_1604(fd, 0, 2, code), 0);
         ASSERT_EQ(swr_1604(fd, 1, 1, 300, d.data()), 0);
         Bytes back(300);
         ASSERT_EQ(srd_1604(fd, 1, 1, 300, back.data()), 0);
         EXPECT_EQ(back, d);
       }},
      {"cpu",
       [](int fd) {
         unsigned char atr[KT_ATR_MAX] = {};
         ASSERT_EQ(cpu_reset(fd, atr), 0);
         EXPECT_TRUE(atr[0] == 0x3B || atr[0] == 0x3F);
       }},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.card);
    ASSERT_TRUE(sim().insert_card(r.card));
    r.run(fd_);
  }
}

// What a spoiled answer does on the parallel port, and that the next
// exchange after it is served again.
TEST_P(LptReader, SpoiledAnswers) {
  const struct {
    const char *fault;
    int code;
    int min_ms, max_ms;
  } rows[] = {
      {"lead", KT_ERR_LEAD_WIN, 0, 300},
      {"bcc", KT_ERR_BCC_CHECK, 0, 300},
      {"status=0x85", -0x85, 0, 300},
      {"silence", KT_ERR_TIMEOUT, 3000, 3400},
      {"cut=3", KT_ERR_TIMEOUT, 800, 1200},
      {"slow=1500,at=2", KT_ERR_TIMEOUT, 800, 1200},
      {"slow=500,at=2", 0, 500, 900},
      {"slow=2500,at=0", 0, 2500, 2900},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.fault);
    ASSERT_TRUE(sim().add_faults(r.fault));
    kt_int state = -1;
    int rc = 1;
    const long ms = elapsed_ms([&] { rc = get_status0(fd_, &state); });
    EXPECT_EQ(rc, r.code);
    EXPECT_GE(ms, r.min_ms);
    EXPECT_LT(ms, r.max_ms);
    EXPECT_EQ(get_status0(fd_, &state), 0);
    EXPECT_EQ(state, 0);
  }
}

// set_baud 0 and 1 change the reader's parallel mode and keep its speed:
// the reader answers in the old mode, then only in the new one.
TEST_P(LptReader, SetBaudSwitchesTheMode) {
  const uint8_t before = config_byte(sim());
  int rc = 1;
  const long ms = elapsed_ms([&] { rc = set_baud(fd_, full() ? 0 : 1); });
  ASSERT_EQ(rc, 0);
  EXPECT_GE(ms, 2000);
  EXPECT_EQ(config_byte(sim()), static_cast<uint8_t>((before & 0x0F) | (full() ? 0x00 : 0xF0)));
  kt_int state;
  EXPECT_EQ(get_status0(fd_, &state), KT_ERR_TIMEOUT);  // the handle still speaks the old mode
  fd_ = ic_init(kLptBase, full() ? 0 : 1);
  EXPECT_EQ(get_status0(fd_, &state), 0);
  // Asking for the mode it is in changes nothing.
  ASSERT_EQ(set_baud(fd_, full() ? 0 : 1), 0);
  EXPECT_EQ(config_byte(sim()), static_cast<uint8_t>((before & 0x0F) | (full() ? 0x00 : 0xF0)));
}

// chk_baud finds the mode: half-byte is tried first, full-byte 2 s later.
TEST_P(LptReader, ChkBaudFindsTheMode) {
  long found = -1;
  const long ms = elapsed_ms([&] { found = chk_baud(kLptBase); });
  EXPECT_EQ(found, full() ? 1 : 0);
  if (full()) {
    EXPECT_GE(ms, 3000 + 2000);
  }
  // A reader locked by its password still counts as found.
  const unsigned char pw[3] = {1, 2, 3};
  fd_ = ic_init(kLptBase, full() ? 1 : 0);
  ASSERT_EQ(swr_dvsc(fd_, 3, pw), 0);
  ASSERT_EQ(setsc_md(fd_, 0), 0);
  sim().power_cycle();
  EXPECT_EQ(chk_baud(kLptBase), full() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Lpt, LptReader, ::testing::Bool(), mode_name);

TEST_F(SystemTest, ChkBaudWithNoReaderOnTheParallelPort) {
  start();
  ASSERT_TRUE(sim().add_faults("silence,always"));
  ktic::sim::LptRegisters regs(sim());
  ASSERT_TRUE(ktic::set_port_io_factory([&](unsigned) { return std::make_unique<ModelPort>(regs); }));
  EXPECT_EQ(chk_baud(kLptBase), KT_ERR_NO_SPEED);
  // chk_baud leaves its tries open; closed, the backend can change.
  ic_exit(8888);
  ic_exit(6666);
  // And a port that cannot be had is no reader either.
  ASSERT_TRUE(ktic::set_port_io_factory([](unsigned) { return std::unique_ptr<ktic::PortIo>(); }));
  EXPECT_EQ(chk_baud(kLptBase), KT_ERR_NO_SPEED);
  EXPECT_TRUE(ktic::set_port_io_factory(nullptr));
}

}  // namespace

#endif
