// SLE4404 and SLE4406 end to end against the virtual reader.
#include "security_sys.h"

using namespace systest;

namespace {

// A started card accepts kFresh as its code (2 bytes) and as its erase code (4 bytes); kWrong
// matches neither.
const unsigned char kFresh[4] = {0xFF, 0xFF, 0xFF, 0xFF};
const unsigned char kWrong[4] = {0x12, 0x34, 0x56, 0x78};

class Sle4404 : public SecuritySystem {};

TEST_F(Sle4404, WritesClearBitsAndErasesSetThem) {
  start_with("sle4404");
  Bytes data = pattern(25, 7);
  EXPECT_EQ(swr_4404(fd_, 15, 25, data.data()), kNotPresented);
  ASSERT_EQ(csc_4404(fd_, 2, kFresh), 0);
  ASSERT_EQ(swr_4404(fd_, 15, 25, data.data()), 0);
  // The 52-byte read covers the card, and the 25 bytes written from address 15 show at offsets 15
  // to 39.
  Bytes card(52);
  ASSERT_EQ(srd_4404(fd_, 0, 52, card.data()), 0);
  EXPECT_EQ(Bytes(card.begin() + 15, card.begin() + 40), data);
  EXPECT_EQ(chk_4404(fd_), 0);

  // A write cannot set a bit back to 1: the memo bytes take old AND new.
  const unsigned char f0 = 0xF0, x0f = 0x0F;
  ASSERT_EQ(swr_4404(fd_, 12, 1, &f0), 0);
  ASSERT_EQ(swr_4404(fd_, 12, 1, &x0f), 0);
  unsigned char b = 0x55;
  ASSERT_EQ(srd_4404(fd_, 12, 1, &b), 0);
  // 0xF0 AND 0x0F is 0x00; ser_4404 over addresses 11 to 13 then sets address 12 back to 0xFF.
  EXPECT_EQ(b, 0x00);
  ASSERT_EQ(ser_4404(fd_, 11, 3), 0);
  ASSERT_EQ(srd_4404(fd_, 12, 1, &b), 0);
  EXPECT_EQ(b, 0xFF);
  const unsigned char id = 0x00;
  // Address 0 refuses writes even with the code accepted.
  EXPECT_EQ(swr_4404(fd_, 0, 1, &id), kRefused);
}

TEST_F(Sle4404, FourWrongCodesLockTheCardForGood) {
  start_with("sle4404", true);
  kt_int tries = -1;
  // Each wrong code lowers rsct_4404's count from 3 to 0; then kFresh itself gets kLockedCode,
  // also after restart_reader.
  for (int left = 3; left >= 0; --left) {
    EXPECT_EQ(csc_4404(fd_, 2, kWrong), kWrongCode);
    ASSERT_EQ(rsct_4404(fd_, &tries), 0);
    ASSERT_EQ(tries, left);
  }
  EXPECT_EQ(csc_4404(fd_, 2, kFresh), kLockedCode);
  restart_reader();
  EXPECT_EQ(csc_4404(fd_, 2, kFresh), kLockedCode);
  EXPECT_EQ(ser_4404(fd_, 11, 1), 0);  // nothing to erase there: no change
  const unsigned char b = 0;
  EXPECT_EQ(swr_4404(fd_, 11, 1, &b), kLockedCode);
}

// A code change is an erase and a write: cut between the two, it leaves the
// code erased (and says so); done again, it completes.
TEST_F(Sle4404, CodeChangeCutBetweenEraseAndWrite) {
  start_with("sle4404");
  const unsigned char next[2] = {0x44, 0x04};
  ASSERT_EQ(csc_4404(fd_, 2, kFresh), 0);
  ASSERT_EQ(wsc_4404(fd_, 2, next), 0);
  unsigned char code[2];
  ASSERT_EQ(rsc_4404(fd_, 2, code), 0);
  EXPECT_EQ(Bytes(code, code + 2), Bytes(next, next + 2));

  const unsigned char third[2] = {0x12, 0x21};
  add_faults("status=0x21,cmd=60");
  // With the fault on, wsc_4404 returns -0x21 and leaves the code bytes at offsets 8 and 9 as FF
  // FF; the retry writes third, so after turn_off only third is accepted.
  EXPECT_EQ(wsc_4404(fd_, 2, third), -0x21);
  const Bytes mem = card_memory();
  EXPECT_EQ(Bytes(mem.begin() + 8, mem.begin() + 10), (Bytes{0xFF, 0xFF}));
  ASSERT_EQ(wsc_4404(fd_, 2, third), 0);
  ASSERT_EQ(turn_off(fd_), 0);
  EXPECT_EQ(csc_4404(fd_, 2, next), kWrongCode);
  EXPECT_EQ(csc_4404(fd_, 2, third), 0);

  // The erase code the same way.
  ASSERT_EQ(wesc_4404(fd_, 4, kWrong), 0);
  unsigned char esc[4];
  ASSERT_EQ(resc_4404(fd_, 4, esc), 0);
  EXPECT_EQ(Bytes(esc, esc + 4), Bytes(kWrong, kWrong + 4));
}

TEST_F(Sle4404, Flags) {
  start_with("sle4404");
  ASSERT_EQ(csc_4404(fd_, 2, kFresh), 0);
  const unsigned char b = 0x3C;
  ASSERT_EQ(swr_4404(fd_, 20, 1, &b), 0);
  // After clrpr_4404 a rewrite of address 20 is refused; after clrrd_4404 the flag byte at address
  // 14 reads 0x3F, yet address 20 still reads 0x3C while the code is accepted.
  ASSERT_EQ(clrpr_4404(fd_), 0);
  const unsigned char z = 0x00;
  EXPECT_EQ(swr_4404(fd_, 20, 1, &z), kRefused);
  ASSERT_EQ(clrrd_4404(fd_), 0);
  unsigned char flags = 0;
  ASSERT_EQ(srd_4404(fd_, 14, 1, &flags), 0);
  EXPECT_EQ(flags, 0x3F);
  unsigned char got = 0;
  ASSERT_EQ(srd_4404(fd_, 20, 1, &got), 0);
  EXPECT_EQ(got, 0x3C);
  ASSERT_EQ(turn_off(fd_), 0);  // without the code the zone reads 00
  ASSERT_EQ(srd_4404(fd_, 20, 1, &got), 0);
  EXPECT_EQ(got, 0x00);
  EXPECT_EQ(clrpr_4404(fd_), 0);  // already clear: nothing is written
}

TEST_F(Sle4404, FuseAndPersonalisation) {
  start_with("sle4404", true);
  ASSERT_EQ(csc_4404(fd_, 2, kFresh), 0);
  const unsigned char b = 0x0F;
  ASSERT_EQ(swr_4404(fd_, 20, 1, &b), 0);
  // fakefus_4404(1) makes address 3 refuse writes and requires cesc_4404 before erasing addresses
  // 13 to 22; fakefus_4404(0) lets address 3 take writes again.
  ASSERT_EQ(fakefus_4404(fd_, 1), 0);
  EXPECT_EQ(swr_4404(fd_, 3, 1, &b), kRefused);  // the issuer area
  EXPECT_EQ(ser_4404(fd_, 13, 10), kNotPresented);
  kt_int erases = -1;
  ASSERT_EQ(resct_4404(fd_, &erases), 0);
  EXPECT_EQ(erases, 64);
  // The erase count starts at 64 and drops on each cesc_4404, matching or not: 64 to 63 here, 63
  // to 62 after kWrong below.
  ASSERT_EQ(cesc_4404(fd_, 4, kFresh), 0);
  ASSERT_EQ(resct_4404(fd_, &erases), 0);
  EXPECT_EQ(erases, 63);
  EXPECT_EQ(ser_4404(fd_, 13, 10), 0);
  ASSERT_EQ(fakefus_4404(fd_, 0), 0);
  EXPECT_EQ(swr_4404(fd_, 3, 1, &b), 0);

  ASSERT_EQ(psnl_4404(fd_), 0);
  restart_reader();
  ASSERT_EQ(csc_4404(fd_, 2, kFresh), 0);
  // After psnl_4404 and a restart, address 4 refuses writes even with the code accepted.
  EXPECT_EQ(swr_4404(fd_, 4, 1, &b), kRefused);
  EXPECT_EQ(cesc_4404(fd_, 4, kWrong), kWrongCode);
  ASSERT_EQ(resct_4404(fd_, &erases), 0);
  EXPECT_EQ(erases, 62);
}

class Sle4406 : public SecuritySystem {};

TEST_F(Sle4406, TransportCodeThenCounter) {
  start_with("sle4406");
  // The code is three bytes, FF FF FF on a started card; after wsc_4406 and turn_off only next
  // opens it, and the count reads 3.
  const unsigned char code[3] = {0xFF, 0xFF, 0xFF};
  const unsigned char issuer[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(swr_4406(fd_, 3, 5, issuer), kNotPresented);
  ASSERT_EQ(csc_4406(fd_, 3, code), 0);
  ASSERT_EQ(swr_4406(fd_, 3, 5, issuer), 0);
  const unsigned char next[3] = {0x40, 0x60, 0x01};
  ASSERT_EQ(wsc_4406(fd_, 3, next), 0);  // bytes update whole before personalisation
  ASSERT_EQ(turn_off(fd_), 0);
  EXPECT_EQ(csc_4406(fd_, 3, code), kWrongCode);
  ASSERT_EQ(csc_4406(fd_, 3, next), 0);
  unsigned char shown[3];
  ASSERT_EQ(rsc_4406(fd_, 3, shown), 0);
  EXPECT_EQ(Bytes(shown, shown + 3), Bytes(next, next + 3));
  kt_int tries = -1;
  ASSERT_EQ(rsct_4406(fd_, &tries), 0);
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(chk_4406(fd_), 0);

  // After psnl_4406, csc_4406 gets kNoAnswer and address 3 refuses writes, while address 12 still
  // takes a byte without any code.
  ASSERT_EQ(psnl_4406(fd_), 0);
  EXPECT_EQ(csc_4406(fd_, 3, next), kNoAnswer);  // the code no longer applies
  EXPECT_EQ(swr_4406(fd_, 3, 1, issuer + 1), kRefused);
  const unsigned char spend = 0x00;
  ASSERT_EQ(swr_4406(fd_, 12, 1, &spend), 0);  // counting down needs no code
  ASSERT_EQ(eswc_4406(fd_, 11), 0);            // reload stage 11 from stage 10
  // A 13-byte read from address 0 covers addresses 0 to 12, so card[n] is address n.
  Bytes card(13);
  ASSERT_EQ(srd_4406(fd_, 0, 13, card.data()), 0);
  EXPECT_EQ(card[10], 0x00);  // 40 lost its one bit
  EXPECT_EQ(card[11], 0xFF);
  EXPECT_EQ(card[12], 0x00);
  EXPECT_EQ(eswc_4406(fd_, 9), 0);  // stage 9 from the control byte's bits 0-6
  ASSERT_EQ(srd_4406(fd_, 8, 1, card.data()), 0);
  EXPECT_EQ(card[0], 0x3F);
}

TEST_F(Sle4406, ThreeWrongCodesLockIt) {
  start_with("sle4406", true);
  const unsigned char wrong[3] = {1, 2, 3}, code[3] = {0xFF, 0xFF, 0xFF};
  // Three wrong codes are enough here; after restart_reader the right code gets kLockedCode and
  // the count reads 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(csc_4406(fd_, 3, wrong), kWrongCode);
  restart_reader();
  EXPECT_EQ(csc_4406(fd_, 3, code), kLockedCode);
  kt_int tries = -1;
  ASSERT_EQ(rsct_4406(fd_, &tries), 0);
  EXPECT_EQ(tries, 0);
}

}  // namespace
