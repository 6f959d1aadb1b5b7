// Cryptograms and keys: the cipher and MACs against answers computed with
// the OpenSSL command line, the cryptogram items of a template, the key
// file's rules (its mode, its lines, nothing of a key ever said back), and
// masking a key wherever it stands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "issuing/cryptogram.h"
#include "issuing/keys.h"
#include "issuing/template.h"
#include "support/temp_dir.h"

namespace {

using namespace ktic::issuing;

Bytes hex(const std::string &s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
  return b;
}

const Bytes kK1 = hex("0123456789ABCDEF"), kK2 = hex("FEDCBA9876543210");
Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const Bytes kNow = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't', 'h', 'e', ' ', 't',
                    'i', 'm', 'e', ' ', 'f', 'o', 'r', ' ', 'a', 'l', 'l', ' '};

// Each against the value `openssl enc` gives (des-ede, des-ede-cbc, the MACs
// as the last CBC block with the output transformation done by hand).
TEST(Cipher, AgreesWithOpenSslsCommandLine) {
  std::string why;
  Bytes out;
  ASSERT_TRUE(des_ecb(cat(kK1, kK2), hex("0011223344556677"), true, out, why)) << why;
  EXPECT_EQ(out, hex("31A7364CAC91CA39"));
  ASSERT_TRUE(des_ecb(cat(kK1, kK2), out, false, out, why));
  EXPECT_EQ(out, hex("0011223344556677"));
  ASSERT_TRUE(des_cbc(kK1, Bytes(8), hex("00112233445566778899AABBCCDDEEFF"), true, out, why));
  EXPECT_EQ(out, hex("CADB6782EE2B4823FC5B6B357742E3A1"));
  ASSERT_TRUE(des_cbc(cat(kK1, kK2), hex("1122334455667788"), hex("00112233445566778899AABBCCDDEEFF"), true, out, why));
  EXPECT_EQ(out, hex("9E5907599A42C0B12F4FBE764EF9BC22"));
  ASSERT_TRUE(des_cbc(cat(kK1, kK2), hex("1122334455667788"), out, false, out, why));
  EXPECT_EQ(out, hex("00112233445566778899AABBCCDDEEFF"));
  // Three-key triple DES with the same key thrice is single DES.
  ASSERT_TRUE(des_ecb(cat(cat(kK1, kK1), kK1), hex("0011223344556677"), true, out, why));
  Bytes single;
  ASSERT_TRUE(des_ecb(kK1, hex("0011223344556677"), true, single, why));
  EXPECT_EQ(out, single);

  EXPECT_EQ(pad_method2(Bytes(8, 1)), cat(Bytes(8, 1), hex("8000000000000000")));
  EXPECT_EQ(pad_method2({1, 2, 3}), hex("0102038000000000"));
  ASSERT_TRUE(mac_algorithm1(kK1, Bytes(8), kNow, out, why));
  EXPECT_EQ(out, hex("10E1F0F108341B6D"));
  ASSERT_TRUE(mac_algorithm1(cat(kK1, kK2), Bytes(8), kNow, out, why));
  EXPECT_EQ(out, hex("805036D50BB76107"));
  ASSERT_TRUE(mac_algorithm3(cat(kK1, kK2), Bytes(8), kNow, out, why));
  EXPECT_EQ(out, hex("E9086230CA3BE796"));
  ASSERT_TRUE(mac_algorithm3(cat(kK1, kK2), hex("1111111111111111"), {'A', 'B', 'C'}, out, why));
  EXPECT_EQ(out, hex("97DDFE896DA0C724"));
  ASSERT_TRUE(diversify(hex("404142434445464748494A4B4C4D4E4F"), hex("8800000000000001"), out, why));
  EXPECT_EQ(out, hex("10689B20FBA0D7C511C5C686B01B77D9"));

  EXPECT_FALSE(des_ecb(Bytes(15), Bytes(8), true, out, why));
  EXPECT_NE(why.find("15 bytes"), std::string::npos);
  EXPECT_FALSE(des_ecb(kK1, Bytes(9), true, out, why));
  EXPECT_NE(why.find("not a multiple of 8"), std::string::npos);
  EXPECT_FALSE(mac_algorithm3(kK1, Bytes(8), kNow, out, why));
  EXPECT_FALSE(diversify(cat(cat(kK1, kK2), kK1), Bytes(8), out, why));
  EXPECT_FALSE(diversify(kK1, Bytes(4), out, why));
}

const char kKeys[] =
    "# the bureau's keys\n"
    "single  0123456789ABCDEF\n"
    "double  01234567 89ABCDEF FEDCBA98 76543210   # blanks between the digits\n"
    "card    404142434445464748494A4B4C4D4E4F\n";

// A record whose number diversifies the key, and the items of a cryptogram.
TEST(Cryptogram, ItemsOfATemplate) {
  std::string why;
  const auto keys = KeyFile::parse(kKeys, "keys", why);
  ASSERT_TRUE(keys) << why;
  const ktic::calls::FieldHook fields = [](std::string_view spec, Bytes &out, std::string &w) {
    if (spec == "number:bcd:8") return out = hex("8800000000000001"), true;
    w = "no such field";
    return false;
  };
  const struct {
    const char *spec;
    const char *bytes;  // nullptr: refused, why holds the text below
    const char *why;
  } rows[] = {
      {"ecb double 0x0011223344556677", "31A7364CAC91CA39", ""},
      {"cbc single 0x00112233445566778899AABBCCDDEEFF", "CADB6782EE2B4823FC5B6B357742E3A1", ""},
      {"cbc double iv(0x1122334455667788) 0x0011223344556677 0x8899AABBCCDDEEFF", "9E5907599A42C0B12F4FBE764EF9BC22", ""},
      {"mac1 single \"Now is the time for all \"", "10E1F0F108341B6D", ""},
      {"mac3 double len(4) \"Now is the time for all \"", "E9086230", ""},
      {"mac3 double iv(0x1111111111111111) 0x414243", "97DDFE896DA0C724", ""},
      // The card's key from the record's number; the data a block of zeros.
      {"ecb card div(number:bcd:8) 0x0000000000000000", nullptr, nullptr},
      {"ecb nokey 0x0011223344556677", nullptr, "has no key \"nokey\""},
      {"ecb double 0x001122", nullptr, "not a multiple of 8"},
      {"mac3 single 0x00", nullptr, "takes a key of 16 bytes"},
      {"ecb card div(0x8800) 0x0000000000000000", nullptr, "diversification data is 2 bytes"},
      {"mac1 double len(9) 0x00", nullptr, "len() takes 1 to 8"},
      {"ecb double iv(0x00) 0x0011223344556677", nullptr, "ecb takes no iv()"},
      {"ecb double name:utf8:8", nullptr, "no such field"},
      {"ecb double 0x0G", nullptr, "not hex"},
      {"ecb double", nullptr, "a cryptogram of no data"},
      {"ecb  ", nullptr, "a cryptogram is ALGORITHM KEY"},
      {"ecb double div(0x00", nullptr, "without its \")\""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.spec);
    EXPECT_TRUE(is_cryptogram(row.spec));
    Bytes out;
    const bool ok = cryptogram_bytes(row.spec, keys.get(), fields, out, why);
    if (row.bytes) {
      EXPECT_TRUE(ok) << why;
      EXPECT_EQ(out, hex(row.bytes));
    } else if (row.why) {
      EXPECT_FALSE(ok);
      EXPECT_NE(why.find(row.why), std::string::npos) << why;
    } else {
      // DES under the diversified key, as the cipher gives it.
      ASSERT_TRUE(ok) << why;
      Bytes want;
      ASSERT_TRUE(des_ecb(hex("10689B20FBA0D7C511C5C686B01B77D9"), Bytes(8), true, want, why));
      EXPECT_EQ(out, want);
    }
  }
  EXPECT_FALSE(is_cryptogram("number:bcd:8"));
  EXPECT_FALSE(is_cryptogram("ecb"));
}

class KeyFiles : public ::testing::Test {
 protected:
  std::string write(const std::string &text, mode_t mode = 0600) {
    const std::string path = dir_.file("keys" + std::to_string(++n_));
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  testing_support::TempDir dir_;
  int n_ = 0;
};

// A key file others could read, or that is no plain file, is refused; so
// is every line that is not a named key of a length DES takes. No message
// says a key's digits.
TEST_F(KeyFiles, RefusedWithTheLineAndNeverTheKey) {
  std::string why;
  EXPECT_TRUE(KeyFile::load(write(kKeys), why)) << why;
  EXPECT_TRUE(KeyFile::load(write(kKeys, 0400), why)) << why;
  for (mode_t mode : {0640, 0604, 0620, 0660}) {
    EXPECT_FALSE(KeyFile::load(write(kKeys, mode), why)) << mode;
    EXPECT_NE(why.find("readable by you alone"), std::string::npos) << why;
  }
  const std::string target = write(kKeys);
  ::symlink(target.c_str(), dir_.file("link").c_str());
  EXPECT_FALSE(KeyFile::load(dir_.file("link"), why));
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
  EXPECT_FALSE(KeyFile::load(dir_.path(), why));
  EXPECT_FALSE(KeyFile::load(dir_.file("missing"), why));

  const struct {
    const char *text;
    const char *why;
  } rows[] = {
      {"auth 0123456789ABCDEF01\n", "line 1: the key \"auth\" is 9 bytes: a key is 8 bytes (DES), 16 or 24"},
      {"\n\nauth 0123456789ABCDEFXY\n", "line 3: the key \"auth\" is not in hex"},
      {"auth 0123456789ABCDE\n", "line 1: the key \"auth\" is not in hex"},
      {"auth\n", "line 1: the key \"auth\" is not in hex"},
      {"1st 0123456789ABCDEF\n", "line 1: a key's name"},
      {"auth 0123456789ABCDEF\nauth FEDCBA9876543210\n", "line 2: the key \"auth\" is named twice"},
      {"# nothing\n", "holds no key"},
  };
  for (const auto &row : rows) {
    EXPECT_FALSE(KeyFile::load(write(row.text), why)) << row.text;
    EXPECT_NE(why.find(row.why), std::string::npos) << why;
    EXPECT_EQ(why.find("0123"), std::string::npos) << why;
    EXPECT_EQ(why.find("FEDC"), std::string::npos) << why;
  }
}

TEST_F(KeyFiles, KeysAreMaskedWhereverTheyStand) {
  std::string why;
  const auto keys = KeyFile::parse(kKeys, "keys", why);
  ASSERT_TRUE(keys);
  // A whole key, the second half of a triple-DES key, a diversified key
  // once it has been made.
  Bytes frame = cat(cat({0xAA}, kK1), {0xBB});
  frame = cat(frame, kK2);
  const Bytes made = hex("10689B20FBA0D7C511C5C686B01B77D9");
  frame = cat(frame, made);
  std::vector<bool> masked;
  keys->mask(frame.data(), frame.size(), masked);
  ASSERT_EQ(masked.size(), frame.size());
  EXPECT_FALSE(masked[0]);
  EXPECT_TRUE(masked[1] && masked[8]);
  EXPECT_FALSE(masked[9]);
  EXPECT_TRUE(masked[10] && masked[17]);
  EXPECT_FALSE(masked[18]);  // not made yet
  Bytes out;
  ASSERT_TRUE(cryptogram_bytes("ecb card div(0x8800000000000001) 0x0000000000000000", keys.get(), {}, out, why)) << why;
  keys->mask(frame.data(), frame.size(), masked);
  EXPECT_TRUE(masked[18] && masked[33]);
}

// A template's cryptograms are checked before the first card: without the
// key file, with a key the file lacks, with a key too short for its MAC.
TEST_F(KeyFiles, ATemplatesCryptogramsNeedTheirKeys) {
  const std::string text =
      "cpu_reset(icdev);\n"
      "cpu_transmit(icdev,answer=challenge,*);{0x00,0x84,0x00,0x00,0x08}\n"
      "cpu_transmit(icdev,*);{0x00,0x82,0x00,0x01,0x08,${ecb card div(number:bcd:8) =challenge}}\n"
      "cpu_transmit(icdev,*);{0x04,0xD6,0x95,0x00,0x0C,${name:utf8:8:pad=0x20},${mac3 double len(4) 0x04D695000C "
      "name:utf8:8:pad=0x20}}\n";
  Template t;
  std::string why;
  ASSERT_TRUE(load_template_text(text, "card.dst", {}, t, why)) << why;
  EXPECT_EQ(t.key_names, (std::vector<std::string>{"card", "double"}));
  ASSERT_EQ(t.fields.size(), 2u);  // the fields inside a cryptogram are the record's too
  EXPECT_EQ(t.fields[0].name, "number");
  EXPECT_EQ(t.fields[1].name, "name");
  EXPECT_FALSE(use_keys(t, nullptr, why));
  EXPECT_NE(why.find("keys card, double: name their key file (--keys FILE)"), std::string::npos) << why;

  EXPECT_FALSE(use_keys(t, KeyFile::parse("card 0123456789ABCDEF0123456789ABCDEF\n", "k", why), why));
  EXPECT_NE(why.find("statement 3: "), std::string::npos) << why;
  EXPECT_NE(why.find("has no key \"double\""), std::string::npos) << why;
  EXPECT_FALSE(use_keys(t, KeyFile::parse("card 0123456789ABCDEF0123456789ABCDEF\ndouble 0123456789ABCDEF\n", "k",
                                          why),
                        why));
  EXPECT_NE(why.find("MAC algorithm 3 takes a key of 16 bytes"), std::string::npos) << why;
  ASSERT_TRUE(use_keys(t, KeyFile::parse(kKeys, "k", why), why)) << why;

  Template plain;
  ASSERT_TRUE(load_template_text("cpu_reset(icdev);", "plain.dst", {}, plain, why));
  EXPECT_TRUE(use_keys(plain, nullptr, why));
  EXPECT_FALSE(use_keys(plain, KeyFile::parse(kKeys, "k", why), why));
  EXPECT_NE(why.find("takes no key file"), std::string::npos) << why;
}

}  // namespace
