// Call text: what the recorder writes, and how the reader takes written and
// hand-written text apart again.
#include <gtest/gtest.h>

#include <map>

#include "calls/call_text.h"

using namespace ktic::calls;
using Bytes = std::vector<uint8_t>;

namespace {

// Bytes 0, 1, 2 and so on up to n-1, wrapping past 255, so each position shows up distinctly in
// the output.
Bytes seq(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i);
  return b;
}

// The number of data bytes on each line of a statement's block.
std::vector<size_t> bytes_per_line(const std::string &s) {
  std::vector<size_t> lines;
  // Starts at the block's opening brace and walks CRLF-ended lines, counting each "0x" as one data
  // byte, until the line that holds the closing brace. This relies on compose_statement writing
  // every data byte with 0x.
  size_t at = s.find('{');
  while (at != std::string::npos && at < s.size()) {
    const size_t end = s.find("\r\n", at);
    const std::string line = s.substr(at, end - at);
    size_t n = 0;
    for (size_t k = line.find("0x"); k != std::string::npos; k = line.find("0x", k + 1)) ++n;
    lines.push_back(n);
    if (line.find('}') != std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

}  // namespace

TEST(CallTextWrite, StatementsAsRecorded) {
  const Bytes two = {0x12, 0x34};
  // Arguments are lower-case hex with 0x and no padding, and the data argument is *. The block
  // follows on its own line ending in };, and every statement ends with an empty CRLF line.
  EXPECT_EQ(compose_statement("swr_24c02", {0x10, 2}, two.data(), two.size()),
            "swr_24c02(icdev,0x10,0x2,*);\r\n{0x12,0x34};\r\n\r\n");
  // Without arguments or data, the call holds only icdev and there is no block line.
  EXPECT_EQ(compose_statement("eral_93c46", {}, nullptr, 0), "eral_93c46(icdev);\r\n\r\n");
  EXPECT_EQ(compose_statement("fakefus_102", {0}, nullptr, 0), "fakefus_102(icdev,0x0);\r\n\r\n");
  const Bytes pw = {0xAB, 0x01};
  // Data bytes keep two digits (0x01) while arguments do not (0x2).
  EXPECT_EQ(compose_statement("csc_1604", {2, 2}, pw.data(), pw.size()), "csc_1604(icdev,0x2,0x2,*);\r\n{0xab,0x01};\r\n\r\n");
  // Only the given length is written: pw.data() with 1 writes just 0xab.
  EXPECT_EQ(compose_statement("swr_45d041", {0x7FF, 0x107, 1}, pw.data(), 1),
            "swr_45d041(icdev,0x7ff,0x107,0x1,*);\r\n{0xab};\r\n\r\n");
}

TEST(CallTextWrite, FifteenBytesALineAndNoLoneLastByte) {
  // Lines hold at most 15 bytes, except that the last line may take 16 so that no line holds a
  // lone byte. So 16 stays one line, 17 becomes 15+2, 31 becomes 15+16, and 32 becomes 15+15+2.
  const std::map<size_t, std::vector<size_t>> cases = {
      {1, {1}}, {15, {15}}, {16, {16}}, {17, {15, 2}}, {31, {15, 16}}, {32, {15, 15, 2}}, {46, {15, 15, 16}}};
  for (const auto &[n, lines] : cases) {
    const Bytes d = seq(n);
    const std::string s = compose_statement("swr_24c64", {0, long(n)}, d.data(), d.size());
    EXPECT_EQ(bytes_per_line(s), lines) << n << " bytes:\n" << s;
    EXPECT_EQ(s.substr(s.size() - 6), "};\r\n\r\n");
  }
}

TEST(CallTextWrite, RecordingRefusesWhatDoesNotFitWhole) {
  Recording r;
  const Bytes big = seq(2000);
  size_t appended = 0;
  while (r.append("swr_24c64", {0, 2000}, big.data(), big.size())) ++appended;
  ASSERT_GT(appended, 0u);
  const std::string before = r.text();
  EXPECT_LE(before.size(), Recording::kCapacity);
  // What is kept is whole statements only, each readable.
  std::vector<StatementText> parts;
  size_t bad = 0;
  std::string why;
  ASSERT_TRUE(split_statements(before, parts, bad, why)) << why;
  // The text holds exactly the accepted statements, each one whole and splittable.
  EXPECT_EQ(parts.size(), appended);
  // A small statement still fits where the big one did not.
  EXPECT_TRUE(r.append("eral_93c46", {}));
  EXPECT_EQ(r.text().substr(0, before.size()), before);
}

TEST(CallTextRead, RecordedTextReadsBackAsWritten) {
  struct Call {
    const char *name;
    std::vector<long> args;
    Bytes data;
  };
  const std::vector<Call> calls = {
      {"eral_93c46", {}, {}},
      {"swr_93c46", {0, 3}, {1, 2, 3}},
      {"ser_102", {1, 4, 8}, {}},
      {"swr_24c64", {0x100, 40}, seq(40)},
      {"wsc_1604B", {3, 2}, {0xFF, 0x00}},
  };
  Recording r;
  for (const Call &c : calls) ASSERT_TRUE(r.append(c.name, c.args, c.data.data(), c.data.size()));
  std::vector<StatementText> parts;
  size_t bad = 0;
  std::string why;
  ASSERT_TRUE(split_statements(r.text(), parts, bad, why)) << why;
  // Every call is a statement of its own, with or without data.
  ASSERT_EQ(parts.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].name);
    Statement st;
    ASSERT_TRUE(parse_call(parts[i].call, st, why)) << why;
    std::string lower = calls[i].name;
    // The parser lowercases names, so wsc_1604B reads back as wsc_1604b.
    for (char &c : lower) c = char(std::tolower(c));
    EXPECT_EQ(st.name, lower);
    ASSERT_EQ(st.arg_count, calls[i].args.size());
    for (size_t k = 0; k < st.arg_count; ++k) EXPECT_EQ(st.args[k], calls[i].args[k]);
    // data_arg and has_block are set only for calls that carried data.
    EXPECT_EQ(st.data_arg, !calls[i].data.empty());
    EXPECT_EQ(parts[i].has_block, !calls[i].data.empty());
    Bytes data;
    // For calls without data, the block parses to no bytes.
    ASSERT_TRUE(parse_block(parts[i].block, read_file, data, why)) << why;
    EXPECT_EQ(data, calls[i].data);
  }
}

TEST(CallTextRead, Splitting) {
  struct Case {
    const char *text;
    size_t statements;  // or, when bad, the index of the bad one
    bool ok;
  };
  // Semicolons and blanks between statements are skipped, and a block belongs to the call before
  // it. A brace or parenthesis inside quotes ends nothing. On failure, the expected number is the
  // index of the statement where splitting stopped, so {2} after a(icdev);{1} is statement 1.
  const Case cases[] = {
      {"", 0, true},
      {" ;\r\n;; ", 0, true},
      {"a(icdev);b(icdev,*);{1}c(icdev)", 3, true},
      {"swr_24c02(icdev,0,1,*);{\"}\"};", 1, true},     // a brace inside a string
      {"swr_24c02(icdev,0,1,*);{'}'}", 1, true},         // and inside a character
      {"srd_24c02(icdev,0,1,\"a)b.bin\")", 1, true},    // a parenthesis inside a file name
      {"a(icdev);b(icdev,*);{1,2", 1, false},            // a block without its end
      {"a(icdev);{1}{2}", 1, false},                     // a second block without a call
      {"{1}", 0, false},
      {"a(icdev); trailing", 1, false},                  // text that is no call
      {"a(icdev", 0, false},
      {"a(icdev,{1})", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<StatementText> parts;
    // bad starts at 99, so a failure that left it unset would show.
    size_t bad = 99;
    std::string why;
    EXPECT_EQ(split_statements(c.text, parts, bad, why), c.ok) << why;
    if (c.ok) EXPECT_EQ(parts.size(), c.statements);
    else EXPECT_EQ(bad, c.statements) << why;
  }
}

TEST(CallTextRead, Calls) {
  struct Case {
    const char *text;
    bool ok;
    const char *name = "";
    std::vector<long long> args = {};
    bool data = false;
    const char *file = "", *mode = "w";
  };
  // Names are lowercased, with blanks and commas dropped ("s w r,_1604B" becomes swr_1604b). An
  // empty argument reads as 0, and any negative one as -1. Values past 32 bits are refused, and
  // nothing after * counts. In a quoted name, a last segment /a or /ab is taken as the mode;
  // otherwise the whole text is the name with mode w. "/a" alone is refused.
  const Case cases[] = {
      {"swr_24c02(icdev,0x10,0x2,*)", true, "swr_24c02", {0x10, 2}, true, "", "w"},
      {"SWR_24C02 (icdev, 16 , 2 ,*)", true, "swr_24c02", {16, 2}, true, "", "w"},
      {"s w r,_1604B(icdev,3,2,*)", true, "swr_1604b", {3, 2}, true, "", "w"},
      {"eral_93c46(icdev)", true, "eral_93c46", {}, false, "", "w"},
      {"chk_4442(icdev,)", true, "chk_4442", {0}, false, "", "w"},
      {"swr_24c64(icdev,,-1,*)", true, "swr_24c64", {0, -1}, true, "", "w"},
      {"swr_24c64(icdev,0,-25,*)", true, "swr_24c64", {0, -1}, true, "", "w"},
      {"swr_24c64(icdev,7,0XfF,*)", true, "swr_24c64", {7, 255}, true, "", "w"},
      {"swr_24c64(icdev,1,2,*,9)", true, "swr_24c64", {1, 2}, true, "", "w"},  // nothing after the data argument counts
      {"srd_24c02(icdev,0,16,\"out.bin/a\")", true, "srd_24c02", {0, 16}, false, "out.bin", "a"},
      {"srd_24c02(icdev,0,16,\"out.bin\")", true, "srd_24c02", {0, 16}, false, "out.bin", "w"},
      {"srd_24c02(icdev,0,16,\"dir/my out.bin\")", true, "srd_24c02", {0, 16}, false, "dir/my out.bin", "w"},
      {"srd_24c02(icdev,0,16,\"dir/out/ab\")", true, "srd_24c02", {0, 16}, false, "dir/out", "ab"},
      {"get_status(icdev,\"st.txt\")", true, "get_status", {}, false, "st.txt", "w"},
      {"swr_45d041(icdev,1,2,3,4,*)", true, "swr_45d041", {1, 2, 3, 4}, true, "", "w"},
      {"swr_45d041(icdev,1,2,3,4,5)", false, "", {}, false, "", "w"},
      {"swr_24c02(icdev,1x,2,*)", false, "", {}, false, "", "w"},
      {"swr_24c02(icdev,0x1g,2,*)", false, "", {}, false, "", "w"},
      {"swr_24c02(icdev,0x,2,*)", false, "", {}, false, "", "w"},
      {"swr_24c02(icdev,a,2,*)", false, "", {}, false, "", "w"},
      {"swr_24c02(icdev,0x123456789,2,*)", false, "", {}, false, "", "w"},
      {"swr_24c02(icdev,99999999999,2,*)", false, "", {}, false, "", "w"},
      {"srd_24c02(icdev,0,16,\"out.bin)", false, "", {}, false, "", "w"},
      {"srd_24c02(icdev,0,16,\"/a\")", false, "", {}, false, "", "w"},
      {"(icdev)", false, "", {}, false, "", "w"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Statement st;
    std::string why;
    ASSERT_EQ(parse_call(c.text, st, why), c.ok) << why;
    if (!c.ok) continue;
    EXPECT_EQ(st.name, c.name);
    ASSERT_EQ(st.arg_count, c.args.size());
    // All four argument slots are checked, and unused ones must stay 0.
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(st.args[k], k < c.args.size() ? c.args[k] : 0);
    EXPECT_EQ(st.data_arg, c.data);
    EXPECT_EQ(st.out_file, c.file);
    EXPECT_EQ(st.out_mode, c.mode);
  }
}

TEST(CallTextRead, DataBlocks) {
  // The include reader serves two in-memory files; any other path fails as if missing.
  const std::map<std::string, Bytes> files = {{"f.bin", {10, 11, 12, 13, 14}}, {"empty", {}}};
  const IncludeReader include = [&](const std::string &path, Bytes &out) {
    auto it = files.find(path);
    if (it == files.end()) return false;
    out = it->second;
    return true;
  };
  struct Case {
    const char *text;
    bool ok;
    Bytes bytes;
  };
  const Case cases[] = {
      {"0x12, 0x34", true, {0x12, 0x34}},
      {"0x1,0XfF\r\n\t7 300", true, {1, 0xFF, 7, 44}},  // decimal keeps its low 8 bits
      {"\"AB\" 'c' \"\"", true, {'A', 'B', 'c'}},
      {"(\"AB\")*3", true, {'A', 'B', 'A', 'B', 'A', 'B'}},
      {"(1,(2)*2)*0x2, 9", true, {1, 2, 2, 1, 2, 2, 9}},
      {"(1)*0", true, {}},
      {"(()*4000000000, (\"\")*0xFFFFFFFF)*4000000000", true, {}},  // nothing repeated costs nothing
      {"<f.bin>", true, {10, 11, 12, 13, 14}},
      {"<f.bin>[1]", true, {11, 12, 13, 14}},
      {"<f.bin>[1][2], 0", true, {11, 12, 0}},
      {"<f.bin> [5]", true, {}},
      {"<empty>", true, {}},
      {"", true, {}},
      {"0x123", false, {}},
      {"0x", false, {}},
      {"12a", false, {}},
      {"-1", false, {}},
      {"\"AB", false, {}},
      {"'ab'", false, {}},
      {"(1,2", false, {}},
      {"1)", false, {}},
      {"(1)", false, {}},
      {"(1)*", false, {}},
      {"<missing.bin>", false, {}},
      {"<f.bin>[6]", false, {}},
      {"<f.bin>[1][5]", false, {}},
      {"<f.bin", false, {}},
      {"(\"AB\")*600000", false, {}},             // two bytes over the limit
      {"((((1)*1000)*1000)*1000)*1000", false, {}},
      {"((((((((((((((((((1)*1)*1)*1)*1)*1)*1)*1)*1)*1)*1)*1)*1)*1)*1)*1)*1)*1)*1", false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Bytes out;
    std::string why;
    ASSERT_EQ(parse_block(c.text, include, out, why), c.ok) << why;
    if (c.ok) EXPECT_EQ(out, c.bytes);
    else EXPECT_FALSE(why.empty());
    // Measuring agrees with building, without building.
    BlockSize size;
    // measure_block must agree with parse_block on success and on size without building the bytes.
    // Its callback names the files a later statement will write, and here there are none, so every
    // size is known.
    ASSERT_EQ(measure_block(c.text, include, [](const std::string &) { return false; }, size, why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(size.bytes, c.bytes.size());
    }
    EXPECT_TRUE(size.known);
  }
  // A file an earlier statement writes is measured when its turn comes.
  BlockSize size;
  std::string why_later;
  // later.bin is one that an earlier statement writes, so measuring succeeds but marks the size as
  // unknown instead of reading the file.
  ASSERT_TRUE(measure_block("1, (<later.bin>)*3", include, [](const std::string &p) { return p == "later.bin"; },
                            size, why_later))
      << why_later;
  EXPECT_FALSE(size.known);
  // Exactly the limit is accepted.
  Bytes out;
  std::string why;
  // 524288 repeats of two bytes make exactly kMaxBlockBytes, and that is accepted.
  EXPECT_TRUE(parse_block("(\"AB\")*524288", include, out, why)) << why;
  EXPECT_EQ(out.size(), kMaxBlockBytes);
}
