// The file-system CPU card through the library: the library's block
// protocol carries the APDUs, its DES makes the cryptograms the card's own
// DES checks (two implementations that must agree), and what a card was
// given survives a restart of the reader and leaves with it as a dump.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "system_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kProfile[] =
    "serial 8800000000000001\n"
    "mf\n"
    "  ef 0002 binary 8 sfi 2 read free update never fill serial\n"
    "  df 1001 name A000000003869807 key 404142434445464748494A4B4C4D4E4F diversify serial tries 3\n"
    "    ef 0015 binary 48 sfi 21 read free update auth\n"
    "    ef 0016 records 4 8 sfi 22 read free update auth\n"
    "  end\n"
    "end\n";

class FsCardSystem : public systest::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    std::ofstream(dir_.file("card.profile")) << kProfile;
    std::filesystem::create_directory(dir_.file("kept"));
    start(opts());
    ASSERT_GT(open(), 0);
  }
  ktic::sim::Options opts() const {
    ktic::sim::Options o = options();
    o.card = "cpu";
    o.profile = dir_.file("card.profile");
    o.keep_ejected = dir_.file("kept");
    return o;
  }
  // The APDU's answer: data, then SW1 SW2.
  Bytes transmit(const Bytes &apdu) {
    Bytes reply(512);
    kt_int len = 0;
    EXPECT_EQ(cpu_transmit(fd_, apdu.data(), kt_int(apdu.size()), reply.data(), kt_int(reply.size()), &len), 0);
    reply.resize(size_t(len));
    return reply;
  }
  static Bytes tdes(const Bytes &key, const Bytes &block) {
    unsigned char a[8], b[8], c[8];
    ic_encrypt(key.data(), block.data(), 8, a);
    ic_decrypt(key.data() + 8, a, 8, b);
    ic_encrypt(key.data(), b, 8, c);
    return Bytes(c, c + 8);
  }
  // The card's key: the profile's diversified by its number.
  static Bytes card_key(const Bytes &number) {
    const Bytes master = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                          0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};
    Bytes inverted = number;
    for (uint8_t &x : inverted) x = uint8_t(~x);
    Bytes k = tdes(master, number);
    const Bytes right = tdes(master, inverted);
    k.insert(k.end(), right.begin(), right.end());
    return k;
  }
  Bytes reset_and_authenticate() {
    unsigned char atr[KT_ATR_MAX];
    EXPECT_EQ(cpu_reset(fd_, atr), 0);
    Bytes number = transmit({0x00, 0xB0, 0x82, 0x00, 0x08});
    EXPECT_EQ(number.size(), 10u);
    number.resize(8);
    EXPECT_EQ(transmit({0x00, 0xA4, 0x04, 0x0C, 0x08, 0xA0, 0x00, 0x00, 0x00, 0x03, 0x86, 0x98, 0x07}),
              (Bytes{0x90, 0x00}));
    Bytes challenge = transmit({0x00, 0x84, 0x00, 0x00, 0x08});
    EXPECT_EQ(challenge.size(), 10u);
    challenge.resize(8);
    Bytes auth = {0x00, 0x82, 0x00, 0x01, 0x08};
    const Bytes crypt = tdes(card_key(number), challenge);
    auth.insert(auth.end(), crypt.begin(), crypt.end());
    EXPECT_EQ(transmit(auth), (Bytes{0x90, 0x00}));
    return number;
  }
};

TEST_F(FsCardSystem, AuthenticatedWritesStayWithTheCard) {
  const Bytes number = reset_and_authenticate();
  EXPECT_EQ(number, (Bytes{0x88, 0, 0, 0, 0, 0, 0, 0x01}));
  Bytes update = {0x00, 0xD6, 0x95, 0x00, 0x05, 'H', 'E', 'L', 'L', 'O'};
  EXPECT_EQ(transmit(update), (Bytes{0x90, 0x00}));
  // A record longer than an information field of 32 bytes goes out chained.
  Bytes append = {0x00, 0xE2, 0x00, 0xB0, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(transmit(append), (Bytes{0x90, 0x00}));
  Bytes long_read = transmit({0x00, 0xB0, 0x95, 0x00, 0x30});
  ASSERT_EQ(long_read.size(), 50u);
  EXPECT_EQ(Bytes(long_read.begin(), long_read.begin() + 5), (Bytes{'H', 'E', 'L', 'L', 'O'}));

  // A reset forgets the authentication.
  unsigned char atr[KT_ATR_MAX];
  ASSERT_EQ(cpu_reset(fd_, atr), 0);
  EXPECT_EQ(transmit({0x00, 0xA4, 0x08, 0x0C, 0x02, 0x10, 0x01}), (Bytes{0x90, 0x00}));
  EXPECT_EQ(transmit(update), (Bytes{0x69, 0x82}));

  // Kept across a restart of the reader, and in the dump of the ejected card.
  close();
  sim_.reset();
  start(opts());
  ASSERT_GT(open(), 0);
  ASSERT_EQ(cpu_reset(fd_, atr), 0);
  EXPECT_EQ(transmit({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x10, 0x01}), (Bytes{0x90, 0x00}));
  EXPECT_EQ(transmit({0x00, 0xB2, 0x01, 0xB4, 0x08}), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}));
  ASSERT_EQ(auto_pull(fd_), 0);
  const std::string kept = dir_.file("kept/card-000001-cpu.txt");
  std::ifstream in(kept);
  const std::string dump((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(dump.find("card 8800000000000001"), std::string::npos) << dump;
  EXPECT_NE(dump.find("  0000  48 45 4C 4C 4F 00"), std::string::npos) << dump;
  EXPECT_NE(dump.find("  #1    01 02 03 04 05 06 07 08"), std::string::npos) << dump;
}

// Each card the reader makes has the next number, and its own key: the
// cryptogram of one card's key does not open the next.
TEST_F(FsCardSystem, EachCardHasItsNumberAndKey) {
  reset_and_authenticate();
  ASSERT_EQ(auto_pull(fd_), 0);
  ASSERT_TRUE(sim().insert_card("cpu"));  // a card from the tray is the same card
  const Bytes again = reset_and_authenticate();
  EXPECT_EQ(again, (Bytes{0x88, 0, 0, 0, 0, 0, 0, 0x01}));
  ASSERT_EQ(auto_pull(fd_), 0);
  sim().with_reader([](ktic::sim::Reader &r) { return r.insert_blank("cpu"); });
  const Bytes next = reset_and_authenticate();
  EXPECT_EQ(next, (Bytes{0x88, 0, 0, 0, 0, 0, 0, 0x02}));
}

}  // namespace
