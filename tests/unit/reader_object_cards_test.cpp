// The reader object's card table against the card names people type: every
// memory card of this build has a row, and each row's facts agree with what
// its operations need.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "cards/card_names.h"
#include "common/flavour.h"
#include "ktic.h"

namespace {

ktic_card_info info_of(const char *name) {
  ktic_card_info info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  EXPECT_EQ(ktic_card_get_info(name, &info), 0) << name;
  return info;
}

TEST(ReaderObjectCards, EveryMemoryCardOfTheBuildHasARow) {
  std::set<std::string> listed;
  char name[16];
  for (size_t i = 0; ktic_card_name(i, name, sizeof name) == 0; ++i) listed.insert(name);
  for (const ktic::cards::CardName &c : ktic::cards::kCardNames) {
    const std::string n = c.name;
    const bool memory_card = n != "cpu" && n != "none";
    const bool in_build = !(n == "101" && ktic::kFlavour == ktic::Flavour::Windows);
    EXPECT_EQ(listed.count(n), memory_card && in_build ? 1u : 0u) << n;
    if (!memory_card || !in_build) continue;
    const ktic_card_info info = info_of(c.chip);  // the chip's name finds the same row
    EXPECT_STREQ(info.name, c.name);
    EXPECT_GT(info.capacity, 0u) << n;
    EXPECT_EQ(info.operations & (KTIC_CARD_READ | KTIC_CARD_CHECK), KTIC_CARD_READ | KTIC_CARD_CHECK) << n;
    // A chip with code operations says how long its code is.
    EXPECT_EQ((info.operations & KTIC_CARD_CODE) != 0, info.code_size != 0) << n;
  }
}

TEST(ReaderObjectCards, NamesAndSizes) {
  char small[4];
  EXPECT_EQ(ktic_card_name(0, small, 1), KT_ERR_BUFFER);
  EXPECT_EQ(ktic_card_name(1000, small, sizeof small), KT_ERR_ARGUMENT);
  ktic_card_info info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  EXPECT_EQ(ktic_card_get_info("cpu", &info), KT_ERR_CARD);
  EXPECT_EQ(ktic_card_get_info(nullptr, &info), KT_ERR_ARGUMENT);
  EXPECT_EQ(info_of("93c46a").unit, 2u);
  EXPECT_EQ(info_of("at93c46a").capacity, 128u);
  EXPECT_EQ(info_of("45d041").areas, 2048u);
  EXPECT_EQ(info_of("at88sc102").areas, 3u);
  EXPECT_NE(info_of("sle4404").operations & KTIC_CARD_ERASE_CODE, 0u);
  EXPECT_EQ(info_of("sle4418").operations & KTIC_CARD_CODE, 0u);
}

}  // namespace
