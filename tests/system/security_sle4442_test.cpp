// SLE4442 and SLE4432 end to end against the virtual reader.
#include <cstring>

#include "security_sys.h"

using namespace systest;

namespace {

const unsigned char kFresh[3] = {0xFF, 0xFF, 0xFF};
const unsigned char kWrong[3] = {0x01, 0x02, 0x03};

class Sle4442 : public SecuritySystem {};

TEST_F(Sle4442, WritesNeedTheCodeAndReadBack) {
  start_with("sle4442");
  Bytes data = pattern(224, 1);
  EXPECT_EQ(swr_4442(fd_, 32, 224, data.data()), kNotPresented);
  ASSERT_EQ(csc_4442(fd_, 3, kFresh), 0);
  ASSERT_EQ(swr_4442(fd_, 32, 224, data.data()), 0);
  Bytes card(256);
  ASSERT_EQ(srd_4442(fd_, 0, 256, card.data()), 0);
  EXPECT_EQ(Bytes(card.begin() + 32, card.end()), data);
  EXPECT_EQ(Bytes(card.begin() + 6, card.begin() + 8), (Bytes{0x81, 0x15}));
  // Writing back the whole card as read touches no protected byte.
  EXPECT_EQ(swr_4442(fd_, 0, 256, card.data()), 0);
  EXPECT_EQ(chk_4442(fd_), 0);
}

TEST_F(Sle4442, ProtectedBytesAreRefusedAndProtectionIsVerified) {
  start_with("sle4442");
  ASSERT_EQ(csc_4442(fd_, 3, kFresh), 0);
  const unsigned char two[2] = {0x5A, 0xA5};
  ASSERT_EQ(swr_4442(fd_, 8, 2, two), 0);
  ASSERT_EQ(pwr_4442(fd_, 8, 2, two), 0);
  unsigned char bits[4];
  ASSERT_EQ(prd_4442(fd_, 4, bits), 0);
  EXPECT_EQ(bits[0], 0x00);  // 0-7 at the factory
  EXPECT_EQ(bits[1], 0x3F);  // 8 and 9 now
  const unsigned char other = 0x00;
  EXPECT_EQ(swr_4442(fd_, 9, 1, &other), kRefused);
  EXPECT_EQ(swr_4442(fd_, 8, 2, two), 0);  // the same bytes again change nothing

  // Data that differ from the card's: the chip keeps the byte writable and
  // says nothing; the read-back of the bits finds it.
  EXPECT_EQ(pwr_4442(fd_, 10, 1, two), -129);
  ASSERT_EQ(prd_4442(fd_, 4, bits), 0);
  EXPECT_EQ(bits[1], 0x3F);
  // A worn cell acknowledges and does not take its protection bit.
  wear(11);
  unsigned char b11 = 0;
  ASSERT_EQ(srd_4442(fd_, 11, 1, &b11), 0);
  EXPECT_EQ(pwr_4442(fd_, 11, 1, &b11), -129);
}

TEST_F(Sle4442, ThreeWrongCodesLockTheCardForGood) {
  start_with("sle4442", true);
  kt_int tries = -1;
  for (int left = 2; left >= 0; --left) {
    EXPECT_EQ(csc_4442(fd_, 3, kWrong), kWrongCode);
    ASSERT_EQ(rsct_4442(fd_, &tries), 0);
    EXPECT_EQ(tries, left);
  }
  EXPECT_EQ(csc_4442(fd_, 3, kFresh), kLockedCode);
  restart_reader();
  EXPECT_EQ(csc_4442(fd_, 3, kFresh), kLockedCode);
  ASSERT_EQ(rsct_4442(fd_, &tries), 0);
  EXPECT_EQ(tries, 0);
  const unsigned char b = 0;
  EXPECT_EQ(swr_4442(fd_, 100, 1, &b), kLockedCode);
  unsigned char code[3];
  ASSERT_EQ(rsc_4442(fd_, 3, code), 0);
  EXPECT_EQ(Bytes(code, code + 3), (Bytes{0, 0, 0}));
}

TEST_F(Sle4442, ARightCodeGivesTheTriesBack) {
  start_with("sle4442");
  kt_int tries = -1;
  EXPECT_EQ(csc_4442(fd_, 3, kWrong), kWrongCode);
  EXPECT_EQ(csc_4442(fd_, 3, kWrong), kWrongCode);
  ASSERT_EQ(csc_4442(fd_, 3, kFresh), 0);
  ASSERT_EQ(rsct_4442(fd_, &tries), 0);
  EXPECT_EQ(tries, 3);
}

TEST_F(Sle4442, CodeChangeLastsAndTheCodeShowsOnlyWhenPresented) {
  start_with("sle4442", true);
  const unsigned char next[3] = {0x20, 0x26, 0x12};
  unsigned char code[3];
  ASSERT_EQ(rsc_4442(fd_, 3, code), 0);
  EXPECT_EQ(Bytes(code, code + 3), (Bytes{0, 0, 0}));
  EXPECT_EQ(wsc_4442(fd_, 3, next), kNotPresented);
  ASSERT_EQ(csc_4442(fd_, 3, kFresh), 0);
  ASSERT_EQ(wsc_4442(fd_, 3, next), 0);
  ASSERT_EQ(rsc_4442(fd_, 3, code), 0);
  EXPECT_EQ(Bytes(code, code + 3), Bytes(next, next + 3));
  restart_reader();  // the presented code ends with the power
  const unsigned char b = 1;
  EXPECT_EQ(swr_4442(fd_, 200, 1, &b), kNotPresented);
  EXPECT_EQ(csc_4442(fd_, 3, kFresh), kWrongCode);
  ASSERT_EQ(csc_4442(fd_, 3, next), 0);
  EXPECT_EQ(swr_4442(fd_, 200, 1, &b), 0);
  ASSERT_EQ(turn_off(fd_), 0);  // so do the contacts going off
  EXPECT_EQ(swr_4442(fd_, 201, 1, &b), kNotPresented);
}

TEST_F(Sle4442, AWriteCutAfterItsFirstPieceKeepsThatPiece) {
  start_with("sle4442");
  ASSERT_EQ(csc_4442(fd_, 3, kFresh), 0);
  const Bytes before = card_memory();
  add_faults("status=0x21,cmd=60,skip=1");
  Bytes data = pattern(200, 2);
  EXPECT_EQ(swr_4442(fd_, 50, 200, data.data()), -0x21);
  const Bytes after = card_memory();
  EXPECT_EQ(Bytes(after.begin() + 50, after.begin() + 194), Bytes(data.begin(), data.begin() + 144));
  EXPECT_EQ(Bytes(after.begin() + 194, after.begin() + 250), Bytes(before.begin() + 194, before.begin() + 250));

  // A reader that stops answering: the code comes back after the wait, and
  // the next call finds the link sound.
  add_faults("silence,cmd=60");
  EXPECT_EQ(swr_4442(fd_, 0x60, 1, data.data()), KT_ERR_TIMEOUT);
  unsigned char b = 0;
  EXPECT_EQ(srd_4442(fd_, 0x60, 1, &b), 0);
}

TEST_F(Sle4442, Sle4432NeedsNoCodeAndHasNoSecurityMemory) {
  start_with("sle4432");
  Bytes data = pattern(100, 3);
  ASSERT_EQ(swr_4432(fd_, 100, 100, data.data()), 0);
  Bytes back(100);
  ASSERT_EQ(srd_4432(fd_, 100, 100, back.data()), 0);
  EXPECT_EQ(back, data);
  ASSERT_EQ(pwr_4432(fd_, 20, 2, card_memory().data() + 20), 0);
  unsigned char bits[4];
  ASSERT_EQ(prd_4432(fd_, 4, bits), 0);
  EXPECT_EQ(bits[2], 0xF3);
  EXPECT_EQ(csc_4442(fd_, 3, kFresh), kNoAnswer);
  kt_int tries = -1;
  EXPECT_EQ(rsct_4442(fd_, &tries), kNoAnswer);
  EXPECT_EQ(chk_4432(fd_), 0);
}

}  // namespace
