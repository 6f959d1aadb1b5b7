// The worked example of personalising CPU cards, run as the document writes
// it: its cards' dumps as it shows them, every holder on its card, no key
// in a trace, the journal or a recording; each bad input refused before
// the first card where it can be known, else the card failing at its
// statement with the status word named.
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "cpu_records_fixture.h"

namespace {

using namespace tooltest;

// Bytes as text in every way a tool might show them.
std::vector<std::string> spellings(const Bytes &b) {
  std::string spaced, plain, lower;
  static const char d[] = "0123456789ABCDEF", l[] = "0123456789abcdef";
  for (uint8_t x : b) {
    spaced += std::string(spaced.empty() ? "" : " ") + d[x >> 4] + d[x & 15];
    plain += std::string() + d[x >> 4] + d[x & 15];
    lower += std::string() + l[x >> 4] + l[x & 15];
  }
  return {spaced, plain, lower, std::string(b.begin(), b.end())};
}

const Bytes kIssuerKey = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                          0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};

void expect_no_key(const std::string &where, const std::string &text) {
  for (const Bytes &part : {kIssuerKey, Bytes(kIssuerKey.begin(), kIssuerKey.begin() + 8),
                            Bytes(kIssuerKey.begin() + 8, kIssuerKey.end())})
    for (const std::string &s : spellings(part)) EXPECT_EQ(text.find(s), std::string::npos) << where << " holds " << s;
}

TEST_F(CpuRecordsTool, TheWorkedExampleRunsAsWritten) {
  readers(1);
  const ToolRun r = issue({}, {"--trace"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("issued 6222020000000003 (card 3): 3 issued"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("ktic: 3 issued, 0 failed, 0 spoiled, 0 in doubt, 0 pending (3 records)"), std::string::npos)
      << r.err;
  const auto cards = kept();
  ASSERT_EQ(cards.size(), 3u);
  // The first card's dump as the document shows it.
  const std::string shown = doc_block(doc_, "kept: card-000001-cpu.txt");
  EXPECT_EQ(cards.begin()->second, shown);
  // Each holder on the card of its running number.
  const char *const names[] = {"\xD5\xC5\xC8\xFD", "\xC0\xEE\xCB\xC4", "\xCD\xF5\xCE\xE5"};  // GB18030
  int n = 0;
  for (const auto &[file, dump] : cards) {
    ++n;
    SCOPED_TRACE(file);
    EXPECT_EQ(number_on(dump), "622202000000000" + std::to_string(n));
    const Bytes holder = dump_bytes(dump, "3F00/1001/0015");
    ASSERT_EQ(holder.size(), 32u);
    EXPECT_EQ(std::string(holder.begin() + 8, holder.begin() + 12), names[n - 1]);
    EXPECT_EQ(holder[12], 0x20);
    const Bytes record = dump_bytes(dump, "3F00/1001/0016", 1);
    ASSERT_EQ(record.size(), 16u);
    EXPECT_EQ(record[3], n);  // the running number
    EXPECT_NE(dump.find("3F00/1001  PIN 01: 3 tries left"), std::string::npos) << dump;
  }
  // The issuer's key appears nowhere: not in the trace (whose APDUs carry
  // the cryptograms) nor the journal (an issue run records nothing).
  expect_no_key("the trace", r.err);
  expect_no_key("the output", r.out);
  expect_no_key("the journal", slurp(dir_.file("holders.journal")));
  for (const auto &[file, dump] : cards) expect_no_key(file, dump);
}

// With --verify each card is read back (after a reset and the same select)
// before it counts.
TEST_F(CpuRecordsTool, VerifyReadsEachCardBack) {
  readers(1);
  const ToolRun r = issue({"--verify"}, {"--trace"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("ktic: 3 issued, 0 failed"), std::string::npos) << r.err;
  // READ BINARY of the holder file by its short identifier, 32 bytes.
  EXPECT_NE(r.err.find(" 00 B0 95 00 20 "), std::string::npos);
  EXPECT_NE(r.err.find(" 00 B2 01 B4 10 "), std::string::npos);
}

// A key's bytes that a template sends as they stand are shown as ** in the
// trace.
TEST_F(CpuRecordsTool, AKeyInAnApduIsMaskedInTheTrace) {
  std::ofstream(dir_.file("cpu-card.dst"), std::ios::app)
      << "cpu_transmit(icdev,sw=xxxx,*);{0x00,0x20,0x00,0x09,0x10,0x40,0x41,0x42,0x43,0x44,0x45,0x46,0x47,0x48,0x49,"
         "0x4A,0x4B,0x4C,0x4D,0x4E,0x4F}\n";
  holders(1);
  readers(1);
  const ToolRun r = issue({}, {"--trace"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("00 20 00 09 10 ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** **"), std::string::npos) << r.err;
  expect_no_key("the trace", r.err);
}

// The bureau's key in the SAM instead of a key file: the SAM computes each
// card's cryptogram from the card's number and challenge.
TEST_F(CpuRecordsTool, TheSamComputesTheCryptogram) {
  std::ofstream(dir_.file("sam.profile")) << "mf\n  df 1001 key 404142434445464748494A4B4C4D4E4F\n  end\nend\n";
  std::string card = slurp(dir_.file("cpu-card.dst"));
  const std::string ours = "cpu_transmit(icdev,*);{0x00,0x82,0x00,0x01,0x08,${ecb issuer div(=card) =challenge}}";
  ASSERT_NE(card.find(ours), std::string::npos);
  card.replace(card.find(ours), ours.size(),
               "sam_transmit(icdev,answer=cryptogram,*);{0x00,0x88,0x01,0x00,0x10,${=card},${=challenge},0x08}\n"
               "cpu_transmit(icdev,*);{0x00,0x82,0x00,0x01,0x08,${=cryptogram}}");
  std::ofstream(dir_.file("cpu-card.dst"), std::ios::trunc)
      << "sam_reset(icdev);\nsam_transmit(icdev,*);{0x00,0xA4,0x00,0x0C,0x02,0x10,0x01}\n" << card;
  sam_profile_ = "sam.profile";
  readers(1);
  std::vector<std::string> a = argv();
  a.erase(std::find(a.begin(), a.end(), "--keys"), std::find(a.begin(), a.end(), "--keys") + 2);
  const ToolRun r = run_tool(dir_.path(), "", a);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("ktic: 3 issued, 0 failed"), std::string::npos) << r.err;
  for (const auto &[file, dump] : kept()) EXPECT_FALSE(number_on(dump).empty()) << file;
}

// The holder file of the card in the slot of the first reader (its state),
// and the number of cards its feeder has kept.
Bytes slot_holder(ktic::sim::VirtualReader &sim) {
  return sim.with_reader([](ktic::sim::Reader &rd) {
    ktic::sim::Blobs b = rd.card() ? rd.card()->save() : ktic::sim::Blobs{};
    return b["ef/3F00/1001/0015"];
  });
}

// Each refused before the first card: the card in the slot untouched.
TEST_F(CpuRecordsTool, BadInputIsRefusedBeforeTheFirstCard) {
  const std::string keys = slurp(dir_.file("keys.txt"));
  const std::string card = slurp(dir_.file("cpu-card.dst"));
  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string t = card;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const struct {
    const char *what;
    std::string keys, card;
    mode_t mode;
    std::vector<std::string> extra;
    const char *said;
  } rows[] = {
      {"a key file others can read", keys, card, 0644, {}, "readable by you alone (chmod 600)"},
      {"a key of the wrong length", "issuer 404142434445464748494A4B4C4D4E\n", card, 0600, {},
       "line 1: the key \"issuer\" is 15 bytes"},
      {"a key name the file lacks", "other 404142434445464748494A4B4C4D4E4F\n", card, 0600, {},
       "statement 4: field \"${ecb issuer div(=card) =challenge}\": the key file"},
      {"an answer named after its use", keys,
       replaced("answer=challenge,", ""), 0600, {}, "\"challenge\" is used before a statement names it"},
      {"an expected status word of three digits", keys, replaced("cpu_transmit(icdev,*);{0x00,0xA4", "cpu_transmit(icdev,sw=900,*);{0x00,0xA4"),
       0600, {}, "statement 2: an expected status word is four hex digits"},
      {"a SAM the reader lacks", keys, "sam_reset(icdev);\n" + card, 0600, {}, "the SAM socket is empty"},
  };
  readers(1);
  const Bytes blank = slot_holder(*sims_[0]);
  ASSERT_EQ(blank, Bytes(32, 0));
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    std::ofstream(dir_.file("keys.txt"), std::ios::trunc) << row.keys;
    ::chmod(dir_.file("keys.txt").c_str(), row.mode);
    std::ofstream(dir_.file("cpu-card.dst"), std::ios::trunc) << row.card;
    std::filesystem::remove(dir_.file("holders.journal"));
    const ToolRun r = issue(row.extra);
    EXPECT_NE(r.exit, 0);
    EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    EXPECT_EQ(slot_holder(*sims_[0]), blank);
    EXPECT_TRUE(kept().empty());
    expect_no_key("the message", r.err);
  }
  // No key file at all for a template with cryptograms.
  std::ofstream(dir_.file("keys.txt"), std::ios::trunc) << keys;
  ::chmod(dir_.file("keys.txt").c_str(), 0600);
  std::ofstream(dir_.file("cpu-card.dst"), std::ios::trunc) << card;
  std::vector<std::string> a = argv();
  a.erase(std::find(a.begin(), a.end(), "--keys"), std::find(a.begin(), a.end(), "--keys") + 2);
  const ToolRun r = run_tool(dir_.path(), "", a);
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.err.find("keys issuer: name their key file (--keys FILE)"), std::string::npos) << r.err;
}

// Known only at the card: the card fails at its statement, the status word
// named, and stays in the slot.
TEST_F(CpuRecordsTool, ACardThatRefusesFailsAtItsStatement) {
  holders(1);
  // Another issuer's key: the card refuses the cryptogram, a try of its
  // key used up.
  std::ofstream(dir_.file("keys.txt"), std::ios::trunc) << "issuer 00112233445566778899AABBCCDDEEFF\n";
  ::chmod(dir_.file("keys.txt").c_str(), 0600);
  readers(1);
  ToolRun r = issue();
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("failed at statement 4: the card answered 63 00 (authentication failed); the statement accepts 90 00"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(kept().empty());
  const Bytes tries = sims_[0]->with_reader([](ktic::sim::Reader &rd) { return rd.card()->save()["key/3F00/1001"]; });
  EXPECT_EQ(tries, Bytes{2});
  const ToolRun j = run_tool(dir_.path(), "", {"journal", dir_.file("holders.journal"), "--state", "failed"});
  EXPECT_NE(j.out.find("63 00"), std::string::npos) << j.out;

  // A card without the application: 6A 82 at the select.
  sims_.clear();
  std::filesystem::remove_all(dir_.file("kept0"));
  std::filesystem::remove(dir_.file("holders.journal"));
  std::string profile = slurp(dir_.file("card.profile"));
  profile.replace(profile.find("A000000003869807"), 16, "A000000003869999");
  std::ofstream(dir_.file("other.profile")) << profile;
  readers(1, 0, "other.profile");
  r = issue();
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("failed at statement 2: the card answered 6A 82 (file not found)"), std::string::npos) << r.err;
}

}  // namespace
