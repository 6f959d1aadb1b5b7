// The file-system CPU card as a model: its own DES against the published
// answers, its profile file, and what it answers to each APDU from a reset
// on, the access conditions, counters and its kept state and dump.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cards/des_model.h"
#include "cards/fs_card.h"
#include "cards/fs_profile.h"
#include "link/protocol.h"

namespace {

using ktic::sim::Bytes;
namespace des = ktic::sim::des_model;

Bytes hex(const std::string &s) {
  Bytes b;
  std::string digits;
  for (char c : s)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) b.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return b;
}

template <size_t N>
std::array<uint8_t, N> arr(const std::string &s) {
  const Bytes b = hex(s);
  std::array<uint8_t, N> a{};
  std::copy(b.begin(), b.end(), a.begin());
  return a;
}

TEST(DesModel, TheNistKnownAnswers) {
  std::ifstream in(KTIC_SOURCE_DIR "/tests/data/des-kat.txt");
  ASSERT_TRUE(in);
  size_t checked = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    std::string k, p, c;
    w >> k >> p >> c;
    const des::Key8 key = arr<8>(k);
    EXPECT_EQ(des::des_encrypt(key, arr<8>(p)), arr<8>(c)) << line;
    EXPECT_EQ(des::des_decrypt(key, arr<8>(c)), arr<8>(p)) << line;
    ++checked;
  }
  EXPECT_GT(checked, 100u);
  // Two-key triple DES (as OpenSSL's des-ede gives it).
  EXPECT_EQ(des::tdes_encrypt(arr<16>("404142434445464748494A4B4C4D4E4F"), arr<8>("8800000000000001")),
            arr<8>("10689B20FBA0D7C5"));
}

TEST(FsProfile, MistakesAreNamedWithTheirLine) {
  const struct {
    const char *text;
    const char *why;
  } rows[] = {
      {"ef 0001 binary 4\n", "line 1: \"ef\" outside the master file"},
      {"mf\nef 0001 binary 4\n", "lacks its \"end\""},
      {"mf\nef 0001\nend\n", "line 2: an ef is binary SIZE or records COUNT LENGTH"},
      {"mf\nef 3F00 binary 4\nend\n", "line 2: ef needs a FID"},
      {"mf\nef 0001 binary 40000\nend\n", "binary takes a size of 1 to 32767"},
      {"mf\nef 0001 records 0 16\nend\n", "records takes a count"},
      {"mf\nef 0001 binary 4 sfi 31\nend\n", "sfi takes 1 to 30"},
      {"mf\nef 0001 binary 4 sfi 2\nef 0002 binary 4 sfi 2\nend\n", "line 3: two EFs of one DF with the short"},
      {"mf\nef 0001 binary 4\ndf 0001\nend\nend\n", "line 3: two files of one DF with one FID"},
      {"mf\nef 0001 binary 4 read sometimes\nend\n", "read takes free, auth or never"},
      {"mf\nef 0001 binary 4 fill serial\nend\n", "fill serial needs a binary file of 8 bytes"},
      {"mf\ndf 1001 key 0011\nend\nend\n", "key takes 16 hex bytes"},
      {"mf\ndf 1001 name\nend\nend\n", "line 2: name takes 1 to 16 hex bytes"},
      {"mf\npin 01 31323334 tries 0\nend\n", "tries takes 1 to 15"},
      {"mf\npin 1 1234\nend\n", "pin takes a reference"},
      {"mf\nef 0001 binary 4 read free read never\nend\n", "\"read\" given twice"},
      {"mf\nend\nef 0001 binary 4\n", "line 3: nothing may follow"},
      {"serial 12345678901234567\nmf\nend\n", "serial takes a number of 1 to 16 digits"},
      {"mf\nfile 0001\nend\n", "line 2: unknown entry \"file\""},
      {"", "no \"mf\""},
  };
  for (const auto &row : rows) {
    ktic::sim::Profile p;
    std::string why;
    EXPECT_FALSE(ktic::sim::parse_profile(row.text, p, &why)) << row.text;
    EXPECT_NE(why.find(row.why), std::string::npos) << row.text << "\n -> " << why;
  }
}

const char kProfile[] =
    "serial 8800000000000001\n"
    "mf\n"
    "  ef 0002 binary 8 sfi 2 read free update never fill serial\n"
    "  df 1001 name A000000003869807 key 404142434445464748494A4B4C4D4E4F diversify serial tries 2\n"
    "    ef 0015 binary 20 sfi 21 read free update auth\n"
    "    ef 0016 records 2 4 sfi 22 read free update free\n"
    "    ef 0017 binary 4 read never update free fill FF\n"
    "    pin 01 31323334 tries 3 change auth\n"
    "  end\n"
    "end\n";

class FsModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ktic::sim::Profile p;
    std::string why;
    ASSERT_TRUE(ktic::sim::parse_profile(kProfile, p, &why)) << why;
    maker_ = std::make_unique<ktic::sim::FsCardMaker>(std::move(p));
    card_ = make();
  }
  std::unique_ptr<ktic::sim::FsCard> make() {
    return std::unique_ptr<ktic::sim::FsCard>(static_cast<ktic::sim::FsCard *>(maker_->make().release()));
  }
  void reset() {
    ktic::Request r(ktic::Cmd::CpuReset, ktic::CardType::Cpu);
    card_->handle(r);
  }
  std::string apdu(const std::string &command) {
    const Bytes got = card_->card().apdu(hex(command));
    std::string s;
    char b[4];
    for (uint8_t x : got) std::snprintf(b, sizeof b, "%02X", x), s += b;
    return s;
  }
  std::unique_ptr<ktic::sim::FsCardMaker> maker_;
  std::unique_ptr<ktic::sim::FsCard> card_;
};

// A conversation from a reset on: each APDU and the card's whole answer.
TEST_F(FsModel, AnswersEachCommandAsTheStandardSays) {
  reset();
  const struct {
    const char *what, *apdu, *answer;
  } rows[] = {
      {"the card's number by short identifier", "00B0820008", "88000000000000019000"},
      {"never updated", "00D6820001 00", "6982"},
      {"select by name (a prefix), control parameters", "00A4040005 A000000003 00",
       "621182013883021001 8408A000000003869807 9000"},
      {"without Le the answer waits", "00A4040008 A000000003869807", "6113"},
      {"GET RESPONSE asks for too much", "00C0000020", "6C13"},
      {"GET RESPONSE", "00C0000013", "621182013883021001 8408A000000003869807 9000"},
      {"nothing waits any more", "00C0000001", "6985"},
      {"select an EF, nothing back", "00A4020C02 0015", "9000"},
      {"an update needs the key", "00D6000002 1122", "6982"},
      {"a read is free", "00B0000004", "000000009000"},
      {"a read past the end", "00B0001400", "6B00"},
      {"a read that reaches the end", "00B0001008", "000000006282"},
      {"Le 00 takes the rest", "00B0001000", "000000009000"},
      {"a file never read", "00A40200 02 0017 00", "620B8201018302001780020004 9000"},
      {"read never", "00B0000004", "6982"},
      {"update free", "00D6000002 AABB", "9000"},
      {"a binary read of a record file", "00B0960004", "6981"},
      {"append to a free record file", "00E200B004 01020304", "9000"},
      {"a record of another length", "00E200B003 010203", "6700"},
      {"the second record", "00E200B004 05060708", "9000"},
      {"the file is full", "00E200B004 090A0B0C", "6A84"},
      {"read record 2", "00B202B404", "050607089000"},
      {"read record 3", "00B203B404", "6A83"},
      {"update record 1", "00DC01B404 11121314", "9000"},
      {"read record 1 with Le 00", "00B201B400", "111213149000"},
      {"a file the DF lacks", "00A4000002 0099", "6A82"},
      {"a path from the MF", "00A4080C04 10010015", "9000"},
      {"a path that ends nowhere", "00A4080C04 10010099", "6A82"},
      {"the parent", "00A4030C", "9000"},
      {"the MF's own EF from the MF", "00B0820002", "88009000"},
      {"back to the DF by FID", "00A4000C02 1001", "9000"},
      {"a wrong PIN", "0020000104 31323335", "63C2"},
      {"how many tries", "00200001", "63C2"},
      {"the right PIN", "0020000104 31323334", "9000"},
      {"verified", "00200001", "9000"},
      {"a new PIN needs the key", "0024010104 39393939", "6982"},
      {"old and new", "0024000108 31323334 35363738", "9000"},
      {"the old one no longer", "0020000104 31323334", "63C2"},
      {"EXTERNAL AUTHENTICATE without a challenge", "0082000008 0000000000000000", "6985"},
      {"a challenge of 5 bytes", "0084000005", "6700"},
      {"an unknown instruction", "00EE0000", "6D00"},
      {"secure messaging", "0CB0000004", "6882"},
      {"another class", "A0B0000004", "6E00"},
      {"malformed", "00D6000005 11", "6700"},
  };
  for (const auto &row : rows) {
    std::string want;
    for (char c : std::string(row.answer))
      if (c != ' ') want += c;
    EXPECT_EQ(apdu(row.apdu), want) << row.what;
  }
}

// A wrong cryptogram costs a try and says 63 00; none left: 69 83, and
// what needs the key stays refused. A reset forgets the PIN's verification.
TEST_F(FsModel, WrongCryptogramsUseUpTheKey) {
  reset();
  ASSERT_EQ(apdu("00A4000C02 1001"), "9000");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(apdu("0084000008").size(), 20u);
    EXPECT_EQ(apdu("0082000008 0102030405060708"), "6300") << i;
  }
  ASSERT_EQ(apdu("0084000008").size(), 20u);
  EXPECT_EQ(apdu("0082000008 0102030405060708"), "6983");
  EXPECT_EQ(apdu("00D6950002 1122"), "6982");
  EXPECT_NE(card_->dump().find("3F00/1001  DF A000000003869807, key: 0 tries left"), std::string::npos)
      << card_->dump();
}

// What a card holds goes into its state and comes back whole; a state of
// another profile is refused; the dump shows every file.
TEST_F(FsModel, StateAndDump) {
  reset();
  ASSERT_EQ(apdu("00A4000C02 1001"), "9000");
  ASSERT_EQ(apdu("00E200B004 41424344"), "9000");
  ASSERT_EQ(apdu("00A4020C02 0017"), "9000");
  ASSERT_EQ(apdu("00D6000002 AABB"), "9000");
  ASSERT_EQ(apdu("0020000104 30303030"), "63C2");
  const ktic::sim::Blobs saved = card_->save();
  auto other = make();  // the next card: the next number
  EXPECT_NE(other->dump(), card_->dump());
  ASSERT_TRUE(other->load(saved));
  EXPECT_EQ(other->dump(), card_->dump());
  EXPECT_EQ(
      other->dump(),
      "card 8800000000000001 (ktic-sim file-system card)\n"
      "3F00  MF\n"
      "3F00/0002  EF binary 8, sfi 2, read free, update never\n"
      "  0000  88 00 00 00 00 00 00 01                          |........|\n"
      "3F00/1001  DF A000000003869807, key: 2 tries left\n"
      "3F00/1001/0015  EF binary 20, sfi 21, read free, update auth\n"
      "  0000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  |................|\n"
      "  0010  00 00 00 00                                      |....|\n"
      "3F00/1001/0016  EF records 2 x 4, sfi 22, read free, update free, 1 record\n"
      "  #1    41 42 43 44                                      |ABCD|\n"
      "3F00/1001/0017  EF binary 4, read never, update free\n"
      "  0000  AA BB FF FF                                      |....|\n"
      "3F00/1001  PIN 01: 2 tries left\n");
  ktic::sim::Blobs bad = saved;
  bad["ef/3F00/1001/0015"] = Bytes(3);
  EXPECT_FALSE(other->load(bad));
  bad = saved;
  bad["ef/3F00/9999"] = Bytes(3);
  EXPECT_FALSE(other->load(bad));
  EXPECT_EQ(other->dump(), card_->dump());  // a refused state changes nothing
}

}  // namespace
