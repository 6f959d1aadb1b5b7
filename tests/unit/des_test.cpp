// DES cipher: known answers, message padding and counts, key handling, the
// subkey forms and the bit-array conversions.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/flavour.h"
#include "ktic.h"

namespace {

using Block = std::array<uint8_t, 8>;

constexpr bool kWindows = ktic::kFlavour == ktic::Flavour::Windows;

// The Unix builds report the count from ic_encrypt and 0 from ic_decrypt;
// the Windows build the other way round.
int ic_encrypt_result(int written) { return kWindows ? 0 : written; }
int ic_decrypt_result(int written) { return kWindows ? written : 0; }

bool parse_hex(const std::string &s, uint8_t *out, size_t n) {
  if (s.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned v = 0;
    if (std::sscanf(s.c_str() + 2 * i, "%2x", &v) != 1) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

Block hex8(const char *s) {
  Block b{};
  EXPECT_TRUE(parse_hex(s, b.data(), 8)) << s;
  return b;
}

std::string hex(const uint8_t *p, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    s += buf;
  }
  return s;
}

struct Kat {
  Block key, plain, cipher;
  int line;
};

std::vector<Kat> load_kats() {
  std::vector<Kat> kats;
  std::ifstream in(KTIC_TESTDATA "/des-kat.txt");
  EXPECT_TRUE(in) << "cannot open " KTIC_TESTDATA "/des-kat.txt";
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    std::istringstream fields(text);
    std::string k, p, c;
    if (!(fields >> k) || k[0] == '#') continue;
    Kat kat{{}, {}, {}, line};
    fields >> p >> c;
    if (!parse_hex(k, kat.key.data(), 8) || !parse_hex(p, kat.plain.data(), 8) ||
        !parse_hex(c, kat.cipher.data(), 8)) {
      ADD_FAILURE() << "malformed line " << line << ": " << text;
      continue;
    }
    kats.push_back(kat);
  }
  return kats;
}

Block encrypt8(const Block &key, const Block &in) {
  Block out{};
  EXPECT_EQ(DES_Encrypt(key.data(), 8, in.data(), 8, out.data()), 8);
  return out;
}

const Block kKey = {0x10, 0x31, 0x6E, 0x02, 0x8C, 0x8F, 0x3B, 0x4A};

TEST(DesKnownAnswers, EveryVectorEncryptsAndDecrypts) {
  const std::vector<Kat> kats = load_kats();
  ASSERT_FALSE(kats.empty());
  for (const Kat &k : kats) {
    SCOPED_TRACE("des-kat.txt line " + std::to_string(k.line));
    Block out{};
    EXPECT_EQ(ic_encrypt(k.key.data(), k.plain.data(), 8, out.data()), ic_encrypt_result(8));
    EXPECT_EQ(hex(out.data(), 8), hex(k.cipher.data(), 8));
    out = {};
    EXPECT_EQ(ic_decrypt(k.key.data(), k.cipher.data(), 8, out.data()), ic_decrypt_result(8));
    EXPECT_EQ(hex(out.data(), 8), hex(k.plain.data(), 8));

    out = {};
    EXPECT_EQ(DES_Encrypt(k.key.data(), 8, k.plain.data(), 8, out.data()), 8);
    EXPECT_EQ(hex(out.data(), 8), hex(k.cipher.data(), 8));
    out = {};
    EXPECT_EQ(DES_Decrypt(k.key.data(), 8, k.cipher.data(), 8, out.data()), 8);
    EXPECT_EQ(hex(out.data(), 8), hex(k.plain.data(), 8));
  }
}

// Sixteen alternating operations, each keyed with its own input; a wrong
// entry anywhere in the tables reached on the way changes the end value.
TEST(DesKnownAnswers, ChainedEncryptDecryptWithDataAsKey) {
  Block x = hex8("9474B8E8C73BCA7D");
  for (int i = 0; i < 16; ++i) {
    Block y{};
    if (i % 2 == 0)
      DES_Encrypt(x.data(), 8, x.data(), 8, y.data());
    else
      DES_Decrypt(x.data(), 8, x.data(), 8, y.data());
    x = y;
  }
  EXPECT_EQ(hex(x.data(), 8), "1B1A2DDB4C642438");
}

// The substitution-table vectors of the published DES validation set: each
// one drives a different pattern of inputs through every S-box, so a wrong
// entry in any of the merged S-box/permutation tables shows here.
TEST(DesKnownAnswers, SubstitutionTableVectors) {
  const char *const rows[][3] = {
      {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
      {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
      {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
      {"0113B970FD34F2CE", "059B5E0851CF143A", "86A560F10EC6D85B"},
      {"0170F175468FB5E6", "0756D8E0774761D2", "0CD3DA020021DC09"},
      {"43297FAD38E373FE", "762514B829BF486A", "EA676B2CB7DB2B7A"},
      {"07A7137045DA2A16", "3BDD119049372802", "DFD64A815CAF1A0F"},
      {"04689104C2FD3B2F", "26955F6835AF609A", "5C513C9C4886C088"},
      {"37D06BB516CB7546", "164D5E404F275232", "0A2AEEAE3FF4AB77"},
      {"1F08260D1AC2465E", "6B056E18759F5CCA", "EF1BF03E5DFA575A"},
      {"584023641ABA6176", "004BD6EF09176062", "88BF0DB6D70DEE56"},
      {"025816164629B007", "480D39006EE762F2", "A1F9915541020B56"},
      {"49793EBC79B3258F", "437540C8698F3CFA", "6FBF1CAFCFFD0556"},
      {"4FB05E1515AB73A7", "072D43A077075292", "2F22E49BAB7CA1AC"},
      {"49E95D6D4CA229BF", "02FE55778117F12A", "5A6B612CC26CCE4A"},
      {"018310DC409B26D6", "1D9D5C5018F728C2", "5F4C038ED12B2E41"},
      {"1C587F1C13924FEF", "305532286D6F295A", "63FAC0D034D9F793"},
  };
  // All of them in one message too: blocks two at a time take another path.
  std::vector<uint8_t> plain, cipher;
  for (const auto &r : rows) {
    SCOPED_TRACE(r[0]);
    const Block key = hex8(r[0]), p = hex8(r[1]);
    EXPECT_EQ(hex(encrypt8(key, p).data(), 8), r[2]);
    Block back{};
    DES_Decrypt(key.data(), 8, hex8(r[2]).data(), 8, back.data());
    EXPECT_EQ(hex(back.data(), 8), r[1]);
  }
  const Block key = hex8(rows[0][0]);
  for (const auto &r : rows) {
    Block p = hex8(r[1]);
    plain.insert(plain.end(), p.begin(), p.end());
    const Block c = encrypt8(key, p);
    cipher.insert(cipher.end(), c.begin(), c.end());
  }
  std::vector<uint8_t> out(plain.size());
  ASSERT_EQ(DES_Encrypt(key.data(), 8, plain.data(), static_cast<kt_int>(plain.size()), out.data()),
            static_cast<int>(plain.size()));
  EXPECT_EQ(hex(out.data(), out.size()), hex(cipher.data(), cipher.size()));
}

// Messages of every padding shape: the count written (and only that many
// bytes), each block enciphered on its own (no chaining), the last block
// completed with 0x00 in both directions, nothing for lengths <= 0.
TEST(DesMessage, PaddingAndCounts) {
  struct Case {
    int len, written;
  };
  const Case cases[] = {{-8, 0}, {-1, 0}, {0, 0},   {1, 8},   {7, 8},
                        {8, 8},  {9, 16}, {15, 16}, {16, 16}, {17, 24}};
  uint8_t data[24];
  for (int i = 0; i < 24; ++i) data[i] = static_cast<uint8_t>(0x31 * i + 7);

  for (const Case &c : cases) {
    SCOPED_TRACE("len " + std::to_string(c.len));
    for (bool enc : {true, false}) {
      SCOPED_TRACE(enc ? "encrypt" : "decrypt");
      uint8_t general[32], ic[32];
      std::memset(general, 0xA5, sizeof general);
      std::memset(ic, 0xA5, sizeof ic);
      const kt_int len = static_cast<kt_int>(c.len);
      if (enc) {
        EXPECT_EQ(DES_Encrypt(kKey.data(), 8, data, len, general), c.written);
        EXPECT_EQ(ic_encrypt(kKey.data(), data, len, ic), ic_encrypt_result(c.written));
      } else {
        EXPECT_EQ(DES_Decrypt(kKey.data(), 8, data, len, general), c.written);
        EXPECT_EQ(ic_decrypt(kKey.data(), data, len, ic), ic_decrypt_result(c.written));
      }
      for (int b = 0; b < c.written; b += 8) {
        uint8_t block[8] = {};
        std::memcpy(block, data + b, static_cast<size_t>(std::min(8, c.len - b)));
        uint8_t want[8];
        if (enc)
          DES_Encrypt(kKey.data(), 8, block, 8, want);
        else
          DES_Decrypt(kKey.data(), 8, block, 8, want);
        EXPECT_EQ(hex(general + b, 8), hex(want, 8)) << "block at " << b;
      }
      EXPECT_EQ(hex(ic, sizeof ic), hex(general, sizeof general));
      for (size_t i = static_cast<size_t>(c.written); i < sizeof general; ++i)
        ASSERT_EQ(general[i], 0xA5) << "written past the padded length at " << i;
    }
  }
}

TEST(DesMessage, NineBytesGiveTwoBlocksWithZeroPaddedSecond) {
  const uint8_t msg[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0x99};
  uint8_t out[16];
  ASSERT_EQ(DES_Encrypt(kKey.data(), 8, msg, 9, out), 16);
  EXPECT_EQ(hex(out + 8, 8), hex(encrypt8(kKey, hex8("9900000000000000")).data(), 8));

  uint8_t back[16];
  ASSERT_EQ(DES_Decrypt(kKey.data(), 8, out, 16, back), 16);
  EXPECT_EQ(hex(back, 16), "010203040506070899" "00000000000000");
}

// Callers often encipher a buffer onto itself.
TEST(DesMessage, InPlaceMatchesSeparateBuffers) {
  uint8_t data[24], apart[24], same[24];
  for (int i = 0; i < 24; ++i) data[i] = static_cast<uint8_t>(i * 11);
  std::memcpy(same, data, sizeof same);

  DES_Encrypt(kKey.data(), 8, data, 17, apart);
  ASSERT_EQ(DES_Encrypt(kKey.data(), 8, same, 17, same), 24);
  EXPECT_EQ(hex(same, 24), hex(apart, 24));

  ASSERT_EQ(DES_Decrypt(kKey.data(), 8, same, 24, same), 24);
  uint8_t want[24] = {};
  std::memcpy(want, data, 17);
  EXPECT_EQ(hex(same, 24), hex(want, 24));
}

// A length whose padded count exceeds the largest kt_int cannot be reported;
// the counted operations refuse it and write nothing.
TEST(DesMessage, CountBeyondResultRangeIsRefused) {
  const kt_int len = static_cast<kt_int>(std::numeric_limits<kt_int>::max() - 6);
  // Buffers for the whole message where it fits in memory, so that a fault
  // shows as a failed check rather than as a crash.
  const size_t room = kWindows ? 32768 : 8;
  std::vector<uint8_t> data(room), out(room, 0xA5);
  EXPECT_EQ(DES_Encrypt(kKey.data(), 8, data.data(), len, out.data()), KT_ERR_LENGTH);
  EXPECT_EQ(DES_Decrypt(kKey.data(), 8, data.data(), len, out.data()), KT_ERR_LENGTH);
  if (kWindows)
    EXPECT_EQ(ic_decrypt(kKey.data(), data.data(), len, out.data()), KT_ERR_LENGTH);
  else
    EXPECT_EQ(ic_encrypt(kKey.data(), data.data(), len, out.data()), KT_ERR_LENGTH);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), static_cast<long>(room)) << "nothing may be written";

  // The 16-bit build can hold such a message; the operation that returns 0
  // there still enciphers it whole.
  if (kWindows) {
    std::vector<uint8_t> big(32768, 0x5A), enc(32768), ref(32768);
    EXPECT_EQ(ic_encrypt(kKey.data(), big.data(), len, enc.data()), 0);
    std::fill(big.begin() + len, big.end(), 0);
    ASSERT_EQ(DES_Encrypt(kKey.data(), 8, big.data(), 32760, ref.data()), 32760);
    ASSERT_EQ(DES_Encrypt(kKey.data(), 8, big.data() + 32760, 8, ref.data() + 32760), 8);
    EXPECT_TRUE(enc == ref);
  }
}

TEST(DesKey, ParityBitsAreIgnored) {
  const Block plain = hex8("0123456789ABCDEF");
  const Block want = encrypt8(kKey, plain);
  uint8_t want_sub[96];
  Gen_Childkey2(kKey.data(), want_sub);
  for (const char *mask : {"0101010101010101", "0100000000000000", "0000000000000001", "0001000100010001"}) {
    SCOPED_TRACE(mask);
    Block key = kKey;
    const Block m = hex8(mask);
    for (int i = 0; i < 8; ++i) key[i] ^= m[i];
    EXPECT_EQ(hex(encrypt8(key, plain).data(), 8), hex(want.data(), 8));
    uint8_t sub[96];
    Gen_Childkey2(key.data(), sub);
    EXPECT_EQ(hex(sub, 96), hex(want_sub, 96));
  }
}

// Only the first key_length bytes (at most 8) are used; the rest of the key
// counts as 0x00 whatever lies in the caller's buffer.
TEST(DesKey, ShortKeyLengthsFillWithZeros) {
  const uint8_t key[16] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1,
                           0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  const Block plain = hex8("0123456789ABCDEF");
  for (int n : {-1, 0, 1, 4, 7, 8, 9, 16}) {
    SCOPED_TRACE("key_length " + std::to_string(n));
    Block filled{};
    std::memcpy(filled.data(), key, static_cast<size_t>(std::clamp(n, 0, 8)));
    const Block want = encrypt8(filled, plain);

    uint8_t out[8];
    ASSERT_EQ(DES_Encrypt(key, static_cast<kt_int>(n), plain.data(), 8, out), 8);
    EXPECT_EQ(hex(out, 8), hex(want.data(), 8));
    uint8_t back[8];
    ASSERT_EQ(DES_Decrypt(key, static_cast<kt_int>(n), out, 8, back), 8);
    EXPECT_EQ(hex(back, 8), hex(plain.data(), 8));
  }
}

// The well-known worked example of the standard: key 133457799BBCDFF1.
TEST(DesSubkeys, WorkedExampleInOrderOfUse) {
  const Block key = hex8("133457799BBCDFF1");
  uint8_t sub[97];
  sub[96] = 0xA5;
  Gen_Childkey2(key.data(), sub);
  EXPECT_EQ(hex(sub, 6), "1B02EFFC7072");            // K1
  EXPECT_EQ(hex(sub + 6, 6), "79AED9DBC9E5");        // K2
  EXPECT_EQ(hex(sub + 90, 6), "CB3D8B0E17F5");       // K16
  EXPECT_EQ(sub[96], 0xA5);
  EXPECT_EQ(hex(encrypt8(key, hex8("0123456789ABCDEF")).data(), 8), "85E813540F0AB405");
}

TEST(DesSubkeys, UnpackedFormIsPackedFormBitByBit) {
  for (const char *k : {"133457799BBCDFF1", "10316E028C8F3B4A", "0101010101010101", "FEFEFEFEFEFEFEFE"}) {
    SCOPED_TRACE(k);
    const Block key = hex8(k);
    uint8_t bits[769], packed[96], repacked[96];
    bits[768] = 0xA5;
    Gen_Childkey1(key.data(), bits);
    Gen_Childkey2(key.data(), packed);
    EXPECT_EQ(bits[768], 0xA5);
    for (int i = 0; i < 768; ++i) ASSERT_LE(bits[i], 1) << "bit byte " << i;
    ASSERT_EQ(Bit_Char(bits, 768, repacked), 96);
    EXPECT_EQ(hex(repacked, 96), hex(packed, 96));
  }
}

TEST(DesBits, RoundTripOfEveryByteValue) {
  uint8_t bytes[256], bits[2048], back[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(Char_Bit(bytes, 256, bits), 256);
  // Most significant bit first: 0xA5 = 1010 0101.
  const uint8_t a5[8] = {1, 0, 1, 0, 0, 1, 0, 1};
  EXPECT_EQ(std::memcmp(bits + 0xA5 * 8, a5, 8), 0);
  ASSERT_EQ(Bit_Char(bits, 2048, back), 256);
  EXPECT_EQ(std::memcmp(back, bytes, 256), 0);
}

TEST(DesBits, PartialAndEmptyCounts) {
  uint8_t bits[16] = {1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
  uint8_t bytes[4];
  std::memset(bytes, 0xA5, sizeof bytes);
  EXPECT_EQ(Bit_Char(bits, 13, bytes), 1);  // the five trailing bits are ignored
  EXPECT_EQ(hex(bytes, 4), "C1A5A5A5");
  EXPECT_EQ(Bit_Char(bits, 7, bytes + 1), 0);
  EXPECT_EQ(Bit_Char(bits, 0, bytes + 1), 0);
  EXPECT_EQ(Bit_Char(bits, -8, bytes + 1), 0);
  EXPECT_EQ(hex(bytes, 4), "C1A5A5A5");

  // A bit byte other than 0 or 1 counts as a set bit and touches no other bit.
  const uint8_t loose[8] = {0, 2, 0, 0, 0xFF, 0, 0, 0};
  EXPECT_EQ(Bit_Char(loose, 8, bytes), 1);
  EXPECT_EQ(bytes[0], 0x48);

  std::memset(bits, 0xA5, sizeof bits);
  EXPECT_EQ(Char_Bit(bytes, 0, bits), 0);
  EXPECT_EQ(Char_Bit(bytes, -1, bits), 0);
  EXPECT_EQ(bits[0], 0xA5);
}

}  // namespace
