// Every EEPROM and flash type test and size probe against every card model
// of the virtual reader: each answers 0 for its own card (the probes for the
// cards large enough) and for no other, whatever the card holds, and leaves
// the card as it found it.
#include <set>

#include "eeprom_sys.h"

using namespace systest;

namespace {

struct TypeTest {
  const char *name;
  kt_int (*fn)(int);
  std::set<std::string> passes;  // card kinds it answers 0 for
};

const std::vector<TypeTest> &tests() {
  static const std::vector<TypeTest> t = {
      {"chk_24c01a", chk_24c01a, {"at24c01a"}},
      {"chk_24c02", chk_24c02, {"at24c02"}},
      {"chk_24c04", chk_24c04, {"at24c04"}},
      {"chk_24c08", chk_24c08, {"at24c08"}},
      {"chk_24c16", chk_24c16, {"at24c16"}},
      {"chk_24c32", chk_24c32, {"at24c32"}},
      {"chk_24c64", chk_24c64, {"at24c64"}},
      // The one-byte-address probes reach only chips with one-byte word
      // addresses; the two larger chips take their address bytes otherwise.
      {"chk_up02", chk_up02, {"at24c02", "at24c04", "at24c08", "at24c16"}},
      {"chk_up04", chk_up04, {"at24c04", "at24c08", "at24c16"}},
      {"chk_up08", chk_up08, {"at24c08", "at24c16"}},
      {"chk_up16", chk_up16, {"at24c16"}},
      {"chk_up32", chk_up32, {"at24c32", "at24c64"}},
      {"chk_93c46a", chk_93c46a, {"at93c46a"}},
      {"chk_93c46", chk_93c46, {"at93c46"}},
      {"chk_93c57", chk_93c57, {"at93c57"}},
      {"chk_93c66", chk_93c66, {"at93c66"}},
      {"chk_up57", chk_up57, {"at93c57", "at93c66"}},
      {"chk_45d041", chk_45d041, {"at45d041"}},
  };
  return t;
}

// Contents a card may hold when the tests run: erased, cleared, and bytes
// that follow their address (so that at the AT24C64's references, 4095
// holds 0xFF and 7936 holds 0x00: its probe value must skip to 0x01).
std::vector<Bytes> contents(size_t n) {
  Bytes by_address(n);
  for (size_t i = 0; i < n; ++i) by_address[i] = static_cast<unsigned char>(i);
  return {Bytes(n, 0xFF), Bytes(n, 0x00), by_address, pattern(n, 37, 11)};
}

bool ours(const std::string &kind) { return kind.rfind("at24c", 0) == 0 || kind.rfind("at93c", 0) == 0; }

class EveryCard : public EepromSystem, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryCard, TypeTestsAndProbesAnswerOnlyForTheirCards) {
  const std::string kind = GetParam();
  // Another card first leaves its own pattern behind in the reader.
  if (kind == "at24c64") {
    insert("at24c32");
    ASSERT_EQ(swr_24c32(fd_, 0, 4096, pattern(4096, 3).data()), 0);
  } else {
    insert("at24c64");
    ASSERT_EQ(swr_24c64(fd_, 0, 8192, pattern(8192, 3).data()), 0);
  }
  insert(kind);

  std::vector<Bytes> fills{{}};
  if (ours(kind)) fills = contents(card_memory().size());
  for (const Bytes &fill : fills) {
    SCOPED_TRACE(fill.empty() ? "as it is" : "filled from " + std::to_string(fill[1]));
    if (!fill.empty()) set_card_memory(fill);
    const ktic::sim::Blobs before = card_state();
    for (const TypeTest &t : tests()) {
      const int rc = t.fn(fd_);
      if (t.passes.count(kind)) {
        EXPECT_EQ(rc, 0) << t.name << " on " << kind;
      } else if (std::string(t.name) == "chk_45d041") {
        EXPECT_NE(rc, 0) << t.name << " on " << kind;  // passes the transport's codes on
      } else {
        EXPECT_EQ(rc, KT_ERR_BCC) << t.name << " on " << kind;
      }
    }
    if (ours(kind) || kind == "at45d041") {
      EXPECT_EQ(card_state(), before) << "the tests changed the " << kind << " card";
    }
  }
}

std::vector<std::string> kinds() {
  std::vector<std::string> k;
  for (const auto &c : ktic::sim::card_kinds()) k.push_back(c.name);
  return k;
}

INSTANTIATE_TEST_SUITE_P(Eeprom, EveryCard, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

}  // namespace
