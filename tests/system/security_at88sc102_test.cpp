// AT88SC102 and AT88SC101 end to end against the virtual reader.
#include "security_sys.h"

using namespace systest;

namespace {

// A started card accepts kTransport, which a full read also shows at offsets 10 and 11; kWrong
// never matches, so it drives the wrong-code paths.
const unsigned char kTransport[2] = {0xF0, 0xF0};
const unsigned char kWrong[2] = {0x12, 0x34};

class At88sc102 : public SecuritySystem {};

TEST_F(At88sc102, ZonesWriteEraseAndReadBack) {
  start_with("at88sc102");
  Bytes data = pattern(63, 8);
  // Until csc_102 accepts a code, this write is turned down with kNotPresented; the zone writes
  // below pass only because the code was accepted in between.
  EXPECT_EQ(swr_102(fd_, 1, 1, 63, data.data()), kNotPresented);
  ASSERT_EQ(csc_102(fd_, 2, kTransport), 0);
  ASSERT_EQ(swr_102(fd_, 1, 1, 63, data.data()), 0);
  ASSERT_EQ(swr_102(fd_, 2, 1, 63, data.data()), 0);
  // A 178-byte read from zone 0 address 0 covers the whole memory: zone 1 lands at offsets 23 to
  // 85 and zone 2 at 93 to 155, 63 bytes each (23 + 63 = 86).
  Bytes card(178);
  ASSERT_EQ(srd_102(fd_, 0, 0, 178, card.data()), 0);
  EXPECT_EQ(Bytes(card.begin() + 23, card.begin() + 86), data);
  EXPECT_EQ(Bytes(card.begin() + 93, card.begin() + 156), data);
  EXPECT_EQ(Bytes(card.begin() + 10, card.begin() + 12), (Bytes{0xF0, 0xF0}));
  EXPECT_EQ(chk_102(fd_), 0);

  ASSERT_EQ(ser_102(fd_, 1, 1, 63), 0);
  Bytes zone(63);
  ASSERT_EQ(srd_102(fd_, 1, 1, 63, zone.data()), 0);
  EXPECT_EQ(zone, Bytes(63, 0xFF));
  const unsigned char fab = 0;
  EXPECT_EQ(swr_102(fd_, 0, 0, 1, &fab), kRefused);
  EXPECT_EQ(swr_102(fd_, 1, 64, 1, &fab), kRefused);  // the erase code takes only the code write
}

TEST_F(At88sc102, FourWrongCodesLockTheCardForGood) {
  start_with("at88sc102", true);
  kt_int tries = -1;
  // Each wrong code lowers the count read by rsct_102 by one, from 3 down to 0; once it is 0, even
  // kTransport gets kLockedCode, also after restart_reader.
  for (int left = 3; left >= 0; --left) {
    EXPECT_EQ(csc_102(fd_, 2, kWrong), kWrongCode);
    ASSERT_EQ(rsct_102(fd_, &tries), 0);
    ASSERT_EQ(tries, left);
  }
  EXPECT_EQ(csc_102(fd_, 2, kTransport), kLockedCode);
  restart_reader();
  EXPECT_EQ(csc_102(fd_, 2, kTransport), kLockedCode);
  const unsigned char b = 0;
  EXPECT_EQ(swr_102(fd_, 2, 5, 1, &b), kLockedCode);
  unsigned char test = 0x5A;  // the test zone stays free
  EXPECT_EQ(swr_102(fd_, 2, 84, 1, &test), 0);
}

TEST_F(At88sc102, FlagsGuardTheirZone) {
  start_with("at88sc102");
  ASSERT_EQ(csc_102(fd_, 2, kTransport), 0);
  const unsigned char b = 0x0F;
  ASSERT_EQ(swr_102(fd_, 2, 10, 1, &b), 0);
  // clrpr_102 acts on one zone: after clrpr_102(1) zone 1 refuses the write while zone 2 still
  // takes it.
  ASSERT_EQ(clrpr_102(fd_, 1), 0);
  EXPECT_EQ(swr_102(fd_, 1, 10, 1, &b), kRefused);
  EXPECT_EQ(swr_102(fd_, 2, 11, 1, &b), 0);
  // After clrrd_102 on zone 2 and turn_off, the 0x0F written there reads as 0x00, while unwritten
  // zone 1 reads 0xFF; got starts at 0x55 so an untouched buffer would fail.
  ASSERT_EQ(clrrd_102(fd_, 2), 0);
  ASSERT_EQ(turn_off(fd_), 0);
  unsigned char got = 0x55;
  ASSERT_EQ(srd_102(fd_, 2, 10, 1, &got), 0);
  EXPECT_EQ(got, 0x00);
  ASSERT_EQ(srd_102(fd_, 1, 10, 1, &got), 0);
  EXPECT_EQ(got, 0xFF);
}

// Code changes are an erase and a write: a fault between the two leaves the
// code erased and the card consistent; done again, the change completes.
TEST_F(At88sc102, CodeChangesSurviveAFaultBetweenEraseAndWrite) {
  start_with("at88sc102");
  ASSERT_EQ(csc_102(fd_, 2, kTransport), 0);
  // The injected status 0x21 comes back from wsc_102 negated as -0x21, and the code is left erased
  // to FF FF; repeating wsc_102 finishes the change.
  add_faults("status=0x21,cmd=66");
  EXPECT_EQ(wsc_102(fd_, 2, kWrong), -0x21);
  unsigned char code[2];
  ASSERT_EQ(rsc_102(fd_, 2, code), 0);
  EXPECT_EQ(Bytes(code, code + 2), (Bytes{0xFF, 0xFF}));
  ASSERT_EQ(wsc_102(fd_, 2, kWrong), 0);
  ASSERT_EQ(turn_off(fd_), 0);
  EXPECT_EQ(csc_102(fd_, 2, kTransport), kWrongCode);
  ASSERT_EQ(csc_102(fd_, 2, kWrong), 0);

  // Zone 1's erase code is six bytes; zone 2's is four, and the first four bytes of ez1 do not
  // match it.
  const unsigned char ez1[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(wesc_102(fd_, 1, 6, ez1), 0);
  unsigned char got[6];
  ASSERT_EQ(resc_102(fd_, 1, 6, got), 0);
  EXPECT_EQ(Bytes(got, got + 6), Bytes(ez1, ez1 + 6));
  EXPECT_EQ(cesc_102(fd_, 1, 6, ez1), 0);
  EXPECT_EQ(cesc_102(fd_, 2, 4, ez1), kWrongCode);
}

TEST_F(At88sc102, PersonalisedZonesNeedTheirEraseCode) {
  start_with("at88sc102", true);
  ASSERT_EQ(csc_102(fd_, 2, kTransport), 0);
  const unsigned char b = 0x00;
  ASSERT_EQ(swr_102(fd_, 2, 1, 1, &b), 0);
  ASSERT_EQ(fakefus_102(fd_, 1), 0);
  EXPECT_EQ(swr_102(fd_, 0, 2, 1, &b), kRefused);
  ASSERT_EQ(fakefus_102(fd_, 0), 0);
  EXPECT_EQ(swr_102(fd_, 0, 3, 1, &b), 0);
  ASSERT_EQ(psnl_102(fd_), 0);
  restart_reader();
  ASSERT_EQ(csc_102(fd_, 2, kTransport), 0);
  EXPECT_EQ(swr_102(fd_, 0, 2, 1, &b), kRefused);  // the issuer zone
  // After psnl_102 an erase in zone 2 needs cesc_102 first; the count starts at 128 and one
  // matching cesc_102 takes it to 127.
  EXPECT_EQ(ser_102(fd_, 2, 1, 1), kNotPresented);
  kt_int erases = -1;
  ASSERT_EQ(resct_102(fd_, 2, &erases), 0);
  EXPECT_EQ(erases, 128);
  const unsigned char ez2[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(cesc_102(fd_, 2, 4, ez2), 0);
  ASSERT_EQ(resct_102(fd_, 2, &erases), 0);
  EXPECT_EQ(erases, 127);
  EXPECT_EQ(ser_102(fd_, 2, 1, 1), 0);
  unsigned char got[4];
  ASSERT_EQ(resc_102(fd_, 2, 4, got), 0);
  EXPECT_EQ(Bytes(got, got + 4), (Bytes{0, 0, 0, 0}));  // erase codes no longer show
}

TEST_F(At88sc102, AnEraseCutAfterItsFirstPieceKeepsThatPiece) {
  start_with("at88sc102");
  ASSERT_EQ(csc_102(fd_, 2, kTransport), 0);
  Bytes zeros(63, 0x00);
  // Zone 1 and zone 2 addresses 64 to 67 are zeroed first, so erased bytes show as 0xFF and missed
  // bytes stay 0x00.
  ASSERT_EQ(swr_102(fd_, 1, 1, 63, zeros.data()), 0);
  ASSERT_EQ(swrSC_102(fd_, 2, 64, 4, zeros.data()), 0);
  add_faults("status=0x21,cmd=76,skip=1");
  // 144 bytes from 14 (to 157), then 6 from 158: the second is refused.
  EXPECT_EQ(ser_102(fd_, 0, 14, 150), -0x21);
  const Bytes mem = card_memory();
  // Zone 1 lies wholly inside the first piece; zone 2 addresses 64 to 67 sit at offsets 156 to 159
  // (93 + 63), so 156 and 157 were erased and 158 and 159 kept their zeros.
  EXPECT_EQ(Bytes(mem.begin() + 23, mem.begin() + 86), Bytes(63, 0xFF));
  EXPECT_EQ(Bytes(mem.begin() + 156, mem.begin() + 160), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
}

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
class At88sc101 : public SecuritySystem {};

// Here a 172-byte read covers the card, the 127-byte area starts at offset 23, and eight wrong
// codes run the count from 7 to 0.
TEST_F(At88sc101, OneZoneEightTries) {
  start_with("at88sc101", true);
  Bytes data = pattern(127, 9);
  ASSERT_EQ(csc_101(fd_, 2, kTransport), 0);
  ASSERT_EQ(swr_101(fd_, 23, 127, data.data()), 0);
  Bytes card(172);
  ASSERT_EQ(srd_101(fd_, 0, 172, card.data()), 0);
  EXPECT_EQ(Bytes(card.begin() + 23, card.begin() + 150), data);
  EXPECT_EQ(chk_101(fd_), 0);
  const unsigned char ez[4] = {9, 8, 7, 6};
  ASSERT_EQ(wesc_101(fd_, 4, ez), 0);
  ASSERT_EQ(cesc_101(fd_, 4, ez), 0);
  ASSERT_EQ(turn_off(fd_), 0);

  kt_int tries = -1;
  for (int left = 7; left >= 0; --left) {
    EXPECT_EQ(csc_101(fd_, 2, kWrong), kWrongCode);
    ASSERT_EQ(rsct_101(fd_, &tries), 0);
    ASSERT_EQ(tries, left);
  }
  restart_reader();
  EXPECT_EQ(csc_101(fd_, 2, kTransport), kLockedCode);
  EXPECT_EQ(clrpr_101(fd_), kLockedCode);
}

TEST_F(At88sc101, CodesCountersFuseAndPersonalisation) {
  start_with("at88sc101");
  ASSERT_EQ(csc_101(fd_, 2, kTransport), 0);
  ASSERT_EQ(wsc_101(fd_, 2, kWrong), 0);
  unsigned char got[4];
  ASSERT_EQ(rsc_101(fd_, 2, got), 0);
  EXPECT_EQ(Bytes(got, got + 2), Bytes(kWrong, kWrong + 2));
  // resc_101 fills got with the four-byte erase code, all 0xFF, which is why the later cesc_101
  // with got matches.
  ASSERT_EQ(resc_101(fd_, 4, got), 0);
  EXPECT_EQ(Bytes(got, got + 4), Bytes(4, 0xFF));
  const unsigned char b = 0x00;
  ASSERT_EQ(swr_101(fd_, 30, 1, &b), 0);
  ASSERT_EQ(clrrd_101(fd_), 0);

  ASSERT_EQ(fakefus_101(fd_, 1), 0);
  EXPECT_EQ(ser_101(fd_, 30, 1), kNotPresented);
  kt_int erases = -1;
  ASSERT_EQ(resct_101(fd_, &erases), 0);
  EXPECT_EQ(erases, 128);
  ASSERT_EQ(cesc_101(fd_, 4, got), 0);
  ASSERT_EQ(resct_101(fd_, &erases), 0);
  EXPECT_EQ(erases, 127);
  EXPECT_EQ(ser_101(fd_, 30, 1), 0);
  ASSERT_EQ(fakefus_101(fd_, 0), 0);

  EXPECT_EQ(swr_101(fd_, 2, 1, &b), 0);
  // After psnl_101, address 3 refuses writes for good and the byte at address 22 reads 0xBF.
  ASSERT_EQ(psnl_101(fd_), 0);
  EXPECT_EQ(swr_101(fd_, 3, 1, &b), kRefused);  // the issuer zone, for good
  unsigned char flags = 0;
  ASSERT_EQ(srd_101(fd_, 22, 1, &flags), 0);
  EXPECT_EQ(flags, 0xBF);
}
#endif

}  // namespace
