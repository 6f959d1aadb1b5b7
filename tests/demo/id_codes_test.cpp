// The identification-code files, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "id_codes.h"
#include "support/temp_dir.h"

namespace demo {
namespace {

using testing_support::TempDir;
using Codes = std::vector<std::string>;

constexpr int kSle4442 = 8;
constexpr int kSle4428 = 6;

std::string bytes_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IdCodes, WrittenAsCountThenOneCodePerLineInCrLf) {
  TempDir dir;
  ASSERT_TRUE(write_id_codes(dir.path(), kSle4442, {"1A2B", "ffff"}));
  EXPECT_EQ(bytes_of(dir.file("SLE4442.Code")), "2\r\n1A2B\r\nffff\r\n");
  // A shorter list leaves nothing of the longer one behind.
  ASSERT_TRUE(write_id_codes(dir.path(), kSle4442, {"0001"}));
  EXPECT_EQ(bytes_of(dir.file("SLE4442.Code")), "1\r\n0001\r\n");
  Codes back;
  ASSERT_TRUE(read_id_codes(dir.path(), kSle4442, false, &back));
  EXPECT_EQ(back, Codes{"0001"});
}

TEST(IdCodes, AtMostAHundredCodesAreWritten) {
  Codes many(130, "ABCD");
  std::string out = format_id_codes(many);
  EXPECT_EQ(out.substr(0, 5), "100\r\n");
  EXPECT_EQ(out.size(), 5u + 100u * 6u);
  EXPECT_EQ(parse_id_codes(out, kSle4442).size(), 100u);
}

TEST(IdCodes, ReadingFollowsTheFormatsRules) {
  struct Case {
    const char *what;
    int kind;
    std::string content;
    Codes expected;
  };
  const Case cases[] = {
      {"count above the lines present", kSle4442, "3\r\n1111\r\n2222\r\n", {"1111", "2222"}},
      {"count below the lines present", kSle4442, "1\r\n1111\r\n2222\r\n", {"1111"}},
      {"shorter than 5 bytes", kSle4442, "1\r\n1", {}},
      {"longer line cut to the digits", kSle4442, "2\r\n123456\r\nABCD\r\n", {"1234", "ABCD"}},
      {"short line ends the reading", kSle4442, "3\r\n1111\r\n22\r\n3333\r\n", {"1111"}},
      {"line over 30 characters ends it", kSle4442, "2\r\n1111\r\n" + std::string(31, '2') + "\r\n", {"1111"}},
      {"line of 30 characters is cut", kSle4442, "1\r\n" + std::string(30, '7') + "\r\n", {"7777"}},
      {"first line of 7 characters", kSle4442, "0000002\r\n1111\r\n2222\r\n", {}},
      {"first line not a number", kSle4442, "two\r\n1111\r\n", {}},
      {"bare line feeds", kSle4442, "2\n1111\n2222\n", {"1111", "2222"}},
      {"last line without its end", kSle4442, "2\r\n1111\r\n2222", {"1111", "2222"}},
      {"eight digits for the SLE4428", kSle4428, "2\r\n12345678\r\n1234\r\n", {"12345678"}},
  };
  for (const Case &c : cases) EXPECT_EQ(parse_id_codes(c.content, c.kind), c.expected) << c.what;
}

TEST(IdCodes, TheEditorCreatesAMissingFileAndTheCardTestDoesNot) {
  TempDir dir;
  Codes codes{"junk"};
  ASSERT_TRUE(read_id_codes(dir.path(), 0, false, &codes));
  EXPECT_TRUE(codes.empty());
  struct stat st {};
  EXPECT_NE(::stat(dir.file("AT102.Code").c_str(), &st), 0);
  ASSERT_TRUE(read_id_codes(dir.path(), 0, true, &codes));
  EXPECT_EQ(::stat(dir.file("AT102.Code").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // A file that cannot be opened is a failure, not an empty list.
  EXPECT_FALSE(read_id_codes(dir.file("no-such-dir"), 0, true, &codes));
}

TEST(IdCodes, AddTakesTheKindsDigitCount) {
  Codes codes;
  EXPECT_FALSE(add_id_code(&codes, kSle4442, "123"));
  EXPECT_TRUE(add_id_code(&codes, kSle4442, "12345"));
  EXPECT_FALSE(add_id_code(&codes, kSle4428, "1234567"));
  EXPECT_TRUE(add_id_code(&codes, kSle4428, "zz345678"));  // no hexadecimal check when typed
  EXPECT_EQ(codes, (Codes{"1234", "zz345678"}));
}

TEST(IdCodes, BytesForTheLibraryLeaveOutWhatIsNotHexadecimal) {
  int count = -1;
  auto bytes = id_code_bytes({"1a2B", "zz00", "FFFF"}, kSle4442, &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x1A, 0x2B, 0xFF, 0xFF}));
  bytes = id_code_bytes({"0102A0B0"}, kSle4428, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0x02, 0xA0, 0xB0}));
}

}  // namespace
}  // namespace demo
