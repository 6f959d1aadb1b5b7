// Every reader service of the library, end to end against the virtual reader.
#include <cstring>

#include "system_fixture.h"
#include "test_card_sys.h"

using namespace systest;

namespace {

using Bytes = std::vector<unsigned char>;

TEST_F(OpenReader, VersionCopiesWhatTheReaderHas) {
  const std::string v = ktic::sim::kDefaultVersion;  // 12 bytes
  unsigned char buf[18];
  // Filling with 0xEE shows where the copy stops: srd_ver copies the smaller of the asked length
  // and the reader's 12 bytes.
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(srd_ver(fd_, 10, buf), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 10), v.substr(0, 10));
  EXPECT_EQ(buf[10], 0xEE);
  ASSERT_EQ(srd_ver(fd_, 18, buf), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 12), v);
  EXPECT_EQ(buf[12], 0xEE);  // the rest is left as it was
#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
  // Only a version of the other series sets it (and nothing sets it back).
  EXPECT_EQ(Reader_Type, type_before_);
#endif
}

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
TEST_F(SystemTest, VersionOfTheOtherSeriesSetsReaderType) {
  auto o = options();
  // A version string of the other series; opening the reader with it sets the process-wide
  // Reader_Type to 1.
  o.version = "RDVLT-SERIES-2";
  start(o);
  ASSERT_GT(open(), 0);
  if (kFlavourIsSco()) {
    unsigned char buf[10];
    ASSERT_EQ(srd_ver(fd_, 10, buf), 0);  // the SCO open asks nothing
  }
  EXPECT_EQ(Reader_Type, 1);
}
#endif

TEST_F(OpenReader, StatusPowerEjectAndBeep) {
  kt_int state = -1;
  EXPECT_EQ(get_status(fd_, &state), 0);
  EXPECT_EQ(state, 0);
  // With the slot empty, powering the card and ejecting fail with -0x86, while switching off
  // succeeds.
  EXPECT_EQ(turn_on(fd_), -0x86);
  EXPECT_EQ(auto_pull(fd_), -0x86);
  EXPECT_EQ(turn_off(fd_), 0);

  // The probe card only has to be present; get_status and get_status0 then report 1.
  sim().insert_card(std::make_unique<SysProbeCard>());
  EXPECT_EQ(get_status(fd_, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(get_status0(fd_, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(turn_on(fd_), 0);
  EXPECT_EQ(turn_off(fd_), 0);
  // auto_pull ejects the card: the slot is empty afterwards and the status reads 0 again.
  EXPECT_EQ(auto_pull(fd_), 0);
  EXPECT_EQ(sim().card_kind(), "none");
  EXPECT_EQ(get_status(fd_, &state), 0);
  EXPECT_EQ(state, 0);

  EXPECT_EQ(dv_beep(fd_, 20), 0);
  // A negative length still beeps, so both calls are counted.
  EXPECT_EQ(dv_beep(fd_, -1), 0);
  EXPECT_EQ(sim().beeps(), 2u);
}

TEST_F(OpenReader, SerialNumber) {
  unsigned char snr[16];
  ASSERT_EQ(srd_snr(fd_, 16, snr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(snr), 16), "KTSIM00000000001");
  // The serial number is 16 bytes; a shorter buffer is refused rather than filled in part.
  EXPECT_EQ(srd_snr(fd_, 15, snr), KT_ERR_LENGTH);
}

TEST_F(OpenReader, GeneralMemoryAcrossPieces) {
  // The general memory spans 384 bytes, 0x000 to 0x17F; writing it all in one call exercises the
  // split into pieces.
  Bytes all(384);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i * 7 + 1);
  ASSERT_EQ(swr_eeprom(fd_, 0, 384, all.data()), 0);
  const auto mem = sim().memory();
  EXPECT_TRUE(std::equal(all.begin(), all.end(), mem.begin()));
  EXPECT_EQ(mem[0x180], 0x04);  // nothing past the general memory

  Bytes back(384, 0);
  ASSERT_EQ(srd_eeprom(fd_, 0, 384, back.data()), 0);
  EXPECT_EQ(back, all);
  // Pieces starting in the middle: 200 bytes from 100 are 144 + 56.
  Bytes mid(200, 0);
  ASSERT_EQ(srd_eeprom(fd_, 100, 200, mid.data()), 0);
  EXPECT_TRUE(std::equal(mid.begin(), mid.end(), all.begin() + 100));
  const unsigned char last = 0x5A;
  ASSERT_EQ(swr_eeprom(fd_, 383, 1, &last), 0);
  unsigned char b = 0;
  ASSERT_EQ(srd_eeprom(fd_, 383, 1, &b), 0);
  EXPECT_EQ(b, 0x5A);
  // Byte 383 is the last: two bytes from it run past the end and fail on length, while a start at
  // 384 fails on the address.
  EXPECT_EQ(srd_eeprom(fd_, 383, 2, &b), KT_ERR_LENGTH);
  EXPECT_EQ(srd_eeprom(fd_, 384, 1, &b), KT_ERR_ADDRESS);
}

TEST_F(OpenReader, PasswordLocksUntilCompared) {
  const unsigned char pw[3] = {0x12, 0x34, 0x56}, wrong[3] = {0x12, 0x34, 0x57};
  unsigned char got[3] = {};
  ASSERT_EQ(swr_dvsc(fd_, 3, pw), 0);
  // Switching it on, then reading it out at once, as the host's own settings
  // page does.
  ASSERT_EQ(setsc_md(fd_, 0), 0);
  // Mode 0 writes 0x00 at 0x181, which puts the password in effect; reading the password still
  // works until the next power-up.
  EXPECT_EQ(sim().memory()[0x181], 0x00);
  ASSERT_EQ(srd_dvsc(fd_, 3, got), 0);
  EXPECT_EQ(0, std::memcmp(got, pw, 3));

  // From the next power-up on, every service is refused until compared.
  sim().power_cycle();
  unsigned char b;
  kt_int state;
  kt_long value;
  EXPECT_EQ(srd_eeprom(fd_, 0, 1, &b), KT_ERR_PASSWORD);
  EXPECT_EQ(swr_eeprom(fd_, 0, 1, pw), KT_ERR_PASSWORD);
  EXPECT_EQ(get_status(fd_, &state), KT_ERR_PASSWORD);
  EXPECT_EQ(get_status0(fd_, &state), KT_ERR_PASSWORD);
  EXPECT_EQ(val_read(fd_, &value), KT_ERR_PASSWORD);
  EXPECT_EQ(srd_dvsc(fd_, 3, got), KT_ERR_PASSWORD);
  EXPECT_EQ(swr_dvsc(fd_, 3, wrong), KT_ERR_PASSWORD);
  EXPECT_EQ(setsc_md(fd_, 1), KT_ERR_PASSWORD);
  // A wrong password fails with -0x8B and leaves the reader locked, as the next read shows.
  EXPECT_EQ(cmp_dvsc(fd_, 3, wrong), -0x8B);
  EXPECT_EQ(srd_eeprom(fd_, 0, 1, &b), KT_ERR_PASSWORD);
  // Only the 3-byte length is taken; 4 is refused before any comparing.
  EXPECT_EQ(cmp_dvsc(fd_, 4, pw), KT_ERR_LENGTH);
  EXPECT_EQ(cmp_dvsc(fd_, 3, pw), 0);
  EXPECT_EQ(srd_eeprom(fd_, 0, 1, &b), 0);

  // Taken out of effect, the next power-up finds the reader open.
  EXPECT_EQ(setsc_md(fd_, 5), 0);
  // Mode 5 writes 0xFF at 0x181, which takes the password out of effect.
  EXPECT_EQ(sim().memory()[0x181], 0xFF);
  sim().power_cycle();
  EXPECT_EQ(get_status(fd_, &state), 0);
}

TEST_F(OpenReader, CounterNeverGoesBelowZero) {
  kt_long v = -1;
  // 258 is 0x0102, stored low byte first at 0x185 to 0x188 as 02 01 00 00.
  ASSERT_EQ(val_set(fd_, 258), 0);
  const auto mem = sim().memory();
  EXPECT_EQ(Bytes(mem.begin() + 0x185, mem.begin() + 0x189), (Bytes{0x02, 0x01, 0x00, 0x00}));
  ASSERT_EQ(val_read(fd_, &v), 0);
  EXPECT_EQ(v, 258);
#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
  ASSERT_EQ(val_inc(fd_, 10), 0);
  // 258 + 10 = 268, so this decrement lands exactly on 0; one more would go negative and is
  // refused without changing the value.
  ASSERT_EQ(val_dec(fd_, 268), 0);
  ASSERT_EQ(val_read(fd_, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(val_dec(fd_, 1), KT_ERR_NEGATIVE);
  ASSERT_EQ(val_read(fd_, &v), 0);
  EXPECT_EQ(v, 0);
#endif
  // 0x7FFFFFFF, the largest positive value, is stored and read back whole.
  ASSERT_EQ(swr_value(fd_, 0x7FFFFFFF), 0);
  ASSERT_EQ(val_read(fd_, &v), 0);
  EXPECT_EQ(v, 0x7FFFFFFF);
}

TEST_F(SystemTest, RestartKeepsEverything) {
  start();
  // This fixture keeps the state file, so the restarted reader loads the memory, counter and
  // password written before close.
  ASSERT_GT(open(), 0);
  const unsigned char data[5] = {9, 8, 7, 6, 5}, pw[3] = {1, 2, 3};
  ASSERT_EQ(swr_eeprom(fd_, 200, 5, data), 0);
  ASSERT_EQ(val_set(fd_, 4242), 0);
  ASSERT_EQ(swr_dvsc(fd_, 3, pw), 0);
  close();
  restart();
  ASSERT_GT(open(), 0);
  unsigned char back[5] = {};
  kt_long v = 0;
  ASSERT_EQ(srd_eeprom(fd_, 200, 5, back), 0);
  EXPECT_EQ(0, std::memcmp(back, data, 5));
  ASSERT_EQ(val_read(fd_, &v), 0);
  EXPECT_EQ(v, 4242);
  unsigned char got[3];
  ASSERT_EQ(srd_dvsc(fd_, 3, got), 0);
  EXPECT_EQ(0, std::memcmp(got, pw, 3));
}

}  // namespace
