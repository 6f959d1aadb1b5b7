// AT88SC1604 and AT88SC1604B end to end against the virtual reader.
#include "security_sys.h"

using namespace systest;

namespace {

const unsigned char kTransport[2] = {0xF0, 0xF0};
const unsigned char kWrong[2] = {0x12, 0x34};

class At88sc1604 : public SecuritySystem {};

TEST_F(At88sc1604, AreasWriteAndReadBack) {
  start_with("at88sc1604");
  Bytes data = pattern(1194, 10);
  EXPECT_EQ(swr_1604(fd_, 1, 1, 1194, data.data()), kNotPresented);
  ASSERT_EQ(csc_1604(fd_, 0, 2, kTransport), 0);
  ASSERT_EQ(swr_1604(fd_, 1, 1, 1194, data.data()), 0);
  Bytes zone4 = pattern(257, 11);
  ASSERT_EQ(swr_1604(fd_, 4, 1, 257, zone4.data()), 0);
  // The 2007-byte read covers the card: zone 1's 1194 bytes sit at offsets 28 to 1221, kTransport
  // right after at 1222 and 1223, and zone 4's 257 bytes fill the end from 1750 (2007 - 257).
  Bytes card(2007);
  ASSERT_EQ(srd_1604(fd_, 0, 0, 2007, card.data()), 0);
  EXPECT_EQ(Bytes(card.begin() + 28, card.begin() + 1222), data);
  EXPECT_EQ(Bytes(card.begin() + 1750, card.end()), zone4);  // the test zone at the end is free
  EXPECT_EQ(Bytes(card.begin() + 1222, card.begin() + 1224), (Bytes{0xF0, 0xF0}));
  EXPECT_EQ(chk_1604(fd_), 0);
  EXPECT_EQ(chk_1604b(fd_), -0x93);  // the other variant finds no card
}

TEST_F(At88sc1604, AWriteCutInTheMiddleKeepsItsFirstPieces) {
  start_with("at88sc1604b");
  ASSERT_EQ(csc_1604b(fd_, 0, 2, kTransport), 0);
  // skip=2 lets two pieces through before the fault: the first 288 of 511 bytes arrive and the
  // rest, up to offset 538 (28 + 511 - 1), stays 0xFF.
  add_faults("status=0x21,cmd=60,skip=2");
  Bytes data = pattern(511, 12);
  EXPECT_EQ(swr_1604b(fd_, 1, 1, 511, data.data()), -0x21);
  const Bytes mem = card_memory();
  EXPECT_EQ(Bytes(mem.begin() + 28, mem.begin() + 28 + 288), Bytes(data.begin(), data.begin() + 288));
  EXPECT_EQ(Bytes(mem.begin() + 28 + 288, mem.begin() + 539), Bytes(511 - 288, 0xFF));
}

TEST_F(At88sc1604, EightWrongCodesLockAZoneForGood) {
  start_with("at88sc1604b", true);
  kt_int tries = -1;
  // Each wrong code for zone 3 lowers its own count by one, 7 down to 0; after restart_reader zone
  // 3 stays locked at 0 while zone 2 still opens.
  for (int left = 7; left >= 0; --left) {
    EXPECT_EQ(csc_1604b(fd_, 3, 2, kWrong), kWrongCode);
    ASSERT_EQ(rsct_1604b(fd_, 3, &tries), 0);
    ASSERT_EQ(tries, left);
  }
  restart_reader();
  EXPECT_EQ(csc_1604b(fd_, 3, 2, kTransport), kLockedCode);
  EXPECT_EQ(csc_1604b(fd_, 2, 2, kTransport), 0);  // the other zones are not touched
  ASSERT_EQ(rsct_1604b(fd_, 3, &tries), 0);
  EXPECT_EQ(tries, 0);
}

TEST_F(At88sc1604, CodesWithoutACounterNeverLock) {
  start_with("at88sc1604");
  // Ten wrong codes for zone 2 still leave it openable, so no count ever reaches a lock.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(csc_1604(fd_, 2, 2, kWrong), kWrongCode);
  EXPECT_EQ(csc_1604(fd_, 2, 2, kTransport), 0);
}

TEST_F(At88sc1604, PersonalisedZonesNeedTheirOwnCodes) {
  start_with("at88sc1604", true);
  // After psnl_1604 the zone 0 code no longer opens zone 2, which needs csc_1604 on zone 2 itself,
  // and erasing there also needs cesc_1604.
  ASSERT_EQ(csc_1604(fd_, 0, 2, kTransport), 0);
  const unsigned char b = 0x00;
  ASSERT_EQ(swr_1604(fd_, 2, 5, 1, &b), 0);  // before personalisation the card's code opens all
  ASSERT_EQ(psnl_1604(fd_), 0);
  restart_reader();
  ASSERT_EQ(csc_1604(fd_, 0, 2, kTransport), 0);
  EXPECT_EQ(swr_1604(fd_, 2, 6, 1, &b), kNotPresented);
  EXPECT_EQ(swr_1604(fd_, 0, 3, 1, &b), kRefused);  // the issuer zone
  ASSERT_EQ(csc_1604(fd_, 2, 2, kTransport), 0);
  EXPECT_EQ(swr_1604(fd_, 2, 6, 1, &b), 0);
  EXPECT_EQ(ser_1604(fd_, 2, 5, 2), kNotPresented);
  const unsigned char esc[2] = {0xFF, 0xFF};
  ASSERT_EQ(cesc_1604(fd_, 2, 2, esc), 0);
  EXPECT_EQ(ser_1604(fd_, 2, 5, 2), 0);
  // A wrong erase code for zone 3 leaves the count read by resct_1604 at 7.
  EXPECT_EQ(cesc_1604(fd_, 3, 2, kWrong), kWrongCode);
  kt_int tries = -1;
  ASSERT_EQ(resct_1604(fd_, 3, &tries), 0);
  EXPECT_EQ(tries, 7);
}

TEST_F(At88sc1604, CodeChangeCutBetweenEraseAndWrite) {
  start_with("at88sc1604b");
  ASSERT_EQ(csc_1604b(fd_, 4, 2, kTransport), 0);
  // The same cut as on the AT88SC102: the code reads FF FF, repeating wsc_1604b finishes it, and
  // zone 4's erase code is then set and read back on its own.
  add_faults("status=0x21,cmd=66");
  EXPECT_EQ(wsc_1604b(fd_, 4, 2, kWrong), -0x21);
  unsigned char code[2];
  ASSERT_EQ(rsc_1604b(fd_, 4, 2, code), 0);
  EXPECT_EQ(Bytes(code, code + 2), (Bytes{0xFF, 0xFF}));
  ASSERT_EQ(wsc_1604b(fd_, 4, 2, kWrong), 0);
  ASSERT_EQ(wesc_1604b(fd_, 4, 2, kTransport), 0);
  ASSERT_EQ(resc_1604b(fd_, 4, 2, code), 0);
  EXPECT_EQ(Bytes(code, code + 2), (Bytes{0xF0, 0xF0}));
  ASSERT_EQ(turn_off(fd_), 0);
  EXPECT_EQ(csc_1604b(fd_, 4, 2, kTransport), kWrongCode);
  EXPECT_EQ(csc_1604b(fd_, 4, 2, kWrong), 0);
  EXPECT_EQ(cesc_1604b(fd_, 4, 2, kTransport), 0);
}

TEST_F(At88sc1604, FlagsAndTheSimulatedFuse) {
  start_with("at88sc1604b");
  ASSERT_EQ(csc_1604b(fd_, 0, 2, kTransport), 0);
  const unsigned char b = 0x0F;
  ASSERT_EQ(swr_1604b(fd_, 3, 10, 1, &b), 0);
  // With only the zone 0 code accepted, clrpr_1604b and clrrd_1604b on zone 3 make it refuse
  // writes and its flag byte at address 0 read 0x3F.
  ASSERT_EQ(clrpr_1604b(fd_, 3), 0);
  EXPECT_EQ(swr_1604b(fd_, 3, 11, 1, &b), kRefused);
  ASSERT_EQ(clrrd_1604b(fd_, 3), 0);
  unsigned char flags = 0;
  ASSERT_EQ(srd_1604b(fd_, 3, 0, 1, &flags), 0);
  EXPECT_EQ(flags, 0x3F);

  ASSERT_EQ(fakefus_1604b(fd_, 1), 0);  // as if personalised: zone 3 wants its own code
  unsigned char got = 0x55;
  ASSERT_EQ(srd_1604b(fd_, 3, 10, 1, &got), 0);
  EXPECT_EQ(got, 0x00);
  // fakefus_1604b(0) lets the zone 0 code read zone 3 again, so the 0x0F written earlier shows.
  ASSERT_EQ(fakefus_1604b(fd_, 0), 0);
  ASSERT_EQ(srd_1604b(fd_, 3, 10, 1, &got), 0);
  EXPECT_EQ(got, 0x0F);
}

}  // namespace
