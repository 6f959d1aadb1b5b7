// SLE4428 and SLE4418 end to end against the virtual reader.
#include "security_sys.h"

using namespace systest;

namespace {

// The code a fresh card takes: presenting it returns 0 and opens the card to writes.
const unsigned char kFresh[2] = {0xFF, 0xFF};
// A code that differs from the fresh card's, so each presentation counts as a wrong try.
const unsigned char kWrong[2] = {0x12, 0x34};

class Sle4428 : public SecuritySystem {};

TEST_F(Sle4428, WritesAcrossPiecesReadBack) {
  start_with("sle4428");
  Bytes data = pattern(700, 4);
  // Until a code is presented, the write is turned away whole; 700 bytes from 100 reach up to byte
  // 799.
  EXPECT_EQ(swr_4428(fd_, 100, 700, data.data()), kNotPresented);
  ASSERT_EQ(csc_4428(fd_, 2, kFresh), 0);
  ASSERT_EQ(swr_4428(fd_, 100, 700, data.data()), 0);
  Bytes card(1024);
  // One read covers all 1024 bytes, so the written span and the last three bytes come from the
  // same answer.
  ASSERT_EQ(srd_4428(fd_, 0, 1024, card.data()), 0);
  EXPECT_EQ(Bytes(card.begin() + 100, card.begin() + 800), data);
  EXPECT_EQ(card[1021], 0xFF);                        // the counter, full
  EXPECT_EQ(Bytes(card.begin() + 1022, card.end()), (Bytes{0xFF, 0xFF}));  // shown once presented
  EXPECT_EQ(chk_4428(fd_), 0);
}

TEST_F(Sle4428, ProtectionBitsPerByte) {
  start_with("sle4428");
  ASSERT_EQ(csc_4428(fd_, 2, kFresh), 0);
  const unsigned char two[2] = {0x11, 0x22};
  ASSERT_EQ(wrwpb_4428(fd_, 50, 2, two), 0);
  // Each address reads back as a pair: its data byte, then its protection byte, 0x00 for protected
  // and 0xFF for open, so 100 addresses need 200 bytes.
  Bytes pairs(2 * 100);
  ASSERT_EQ(rdwpb_4428(fd_, 0, 100, pairs.data()), 0);
  EXPECT_EQ(pairs[2 * 50], 0x11);
  EXPECT_EQ(pairs[2 * 50 + 1], 0x00);  // protected
  EXPECT_EQ(pairs[2 * 51 + 1], 0x00);
  EXPECT_EQ(pairs[2 * 52 + 1], 0xFF);
  EXPECT_EQ(pairs[2 * 3 + 1], 0x00);  // the factory's bytes 0-7
  EXPECT_EQ(pairs[2 * 99], 0xFF);
  const unsigned char other[2] = {0x11, 0x23};
  // A protected byte refuses different data, yet a write of the value it already holds succeeds.
  EXPECT_EQ(swr_4428(fd_, 50, 2, other), kRefused);
  EXPECT_EQ(swr_4428(fd_, 50, 2, two), 0);

  // Protecting with data that do not match leaves the byte writable.
  const unsigned char mismatch = 0x42;
  ASSERT_EQ(pwr_4428(fd_, 60, 1, &mismatch), 0);
  // Reading one address from 60 puts its protection byte at index 1.
  ASSERT_EQ(rdwpb_4428(fd_, 60, 1, pairs.data()), 0);
  EXPECT_EQ(pairs[1], 0xFF);
  const unsigned char fresh = 0xFF;
  // 0xFF matches what byte 60 holds on the fresh card, so this time the protection bit is taken.
  ASSERT_EQ(pwr_4428(fd_, 60, 1, &fresh), 0);
  ASSERT_EQ(rdwpb_4428(fd_, 60, 1, pairs.data()), 0);
  EXPECT_EQ(pairs[1], 0x00);
}

TEST_F(Sle4428, EightWrongCodesLockTheCardForGood) {
  // The state is kept so that restart_reader still finds the lock; each wrong code lowers the
  // count, from 7 after the first try to 0 after the eighth.
  start_with("sle4428", true);
  kt_int tries = -1;
  for (int left = 7; left >= 0; --left) {
    EXPECT_EQ(csc_4428(fd_, 2, kWrong), kWrongCode);
    ASSERT_EQ(rsct_4428(fd_, &tries), 0);
    ASSERT_EQ(tries, left);
  }
  EXPECT_EQ(csc_4428(fd_, 2, kFresh), kLockedCode);
  restart_reader();
  EXPECT_EQ(csc_4428(fd_, 2, kFresh), kLockedCode);
  const unsigned char b = 0;
  EXPECT_EQ(swr_4428(fd_, 500, 1, &b), kLockedCode);
}

TEST_F(Sle4428, CodeChange) {
  start_with("sle4428");
  const unsigned char next[2] = {0xC0, 0xDE};
  unsigned char code[2];
  ASSERT_EQ(rsc_4428(fd_, 2, code), 0);
  EXPECT_EQ(Bytes(code, code + 2), (Bytes{0, 0}));
  ASSERT_EQ(csc_4428(fd_, 2, kFresh), 0);
  ASSERT_EQ(wsc_4428(fd_, 2, next), 0);
  ASSERT_EQ(rsc_4428(fd_, 2, code), 0);
  EXPECT_EQ(Bytes(code, code + 2), Bytes(next, next + 2));
  // Switching the contacts off ends the presented code while the written code stays, so kFresh is
  // now the wrong one.
  ASSERT_EQ(turn_off(fd_), 0);
  EXPECT_EQ(csc_4428(fd_, 2, kFresh), kWrongCode);
  EXPECT_EQ(csc_4428(fd_, 2, next), 0);
}

TEST_F(Sle4428, AWriteCutInTheMiddleKeepsItsFirstPieces) {
  start_with("sle4418");
  const Bytes before = card_memory();
  // Pieces are 144 bytes: with two let through and the third cut, 288 bytes from 300 are written
  // (up to 588) and the rest of the 500 keeps its old value; the SLE4418 needs no code first.
  add_faults("status=0x21,cmd=60,skip=2");
  Bytes data = pattern(500, 5);
  EXPECT_EQ(swr_4418(fd_, 300, 500, data.data()), -0x21);
  const Bytes after = card_memory();
  EXPECT_EQ(Bytes(after.begin() + 300, after.begin() + 588), Bytes(data.begin(), data.begin() + 288));
  EXPECT_EQ(Bytes(after.begin() + 588, after.begin() + 800), Bytes(before.begin() + 588, before.begin() + 800));
}

TEST_F(Sle4428, Sle4418NeedsNoCode) {
  start_with("sle4418");
  Bytes data = pattern(24, 6);
  // The SLE4418 takes writes with protection without any code; each of the 24 bytes reads back as
  // its data with a 0x00 protection byte.
  ASSERT_EQ(wrwpb_4418(fd_, 1000, 24, data.data()), 0);
  Bytes pairs(48);
  ASSERT_EQ(rdwpb_4418(fd_, 1000, 24, pairs.data()), 0);
  for (size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(pairs[2 * i], data[i]);
    EXPECT_EQ(pairs[2 * i + 1], 0x00);
  }
  const Bytes mem = card_memory();
  const Bytes two(mem.begin() + 500, mem.begin() + 502);
  // Protecting bytes 500 and 501 with the data they already hold takes; reading from 499 shows the
  // byte before them still open.
  ASSERT_EQ(pwr_4418(fd_, 500, 2, two.data()), 0);
  ASSERT_EQ(rdwpb_4418(fd_, 499, 3, pairs.data()), 0);
  EXPECT_EQ(pairs[1], 0xFF);
  EXPECT_EQ(pairs[3], 0x00);
  EXPECT_EQ(pairs[5], 0x00);
  // The SLE4428 services on an SLE4418 get -0x93, the same status as kNoAnswer.
  EXPECT_EQ(csc_4428(fd_, 2, kFresh), -0x93);  // another card type
  EXPECT_EQ(chk_4428(fd_), -0x93);
}

}  // namespace
