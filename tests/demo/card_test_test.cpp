// The automatic card test against the virtual reader: every card model that
// one of the form's lists names selects its own entry.
#include <gtest/gtest.h>

#include <cstring>

#include "cards/card_names.h"
#include "cards/sam.h"
#include "demo_reader.h"

namespace demo {
namespace {

// The list entry named like the chip, if a list has one.
std::optional<CardSelection> entry_named(const std::string &chip) {
  for (int i = 0; i < int(std::size(kAtmelCards)); ++i)
    if (chip == kAtmelCards[i]) return CardSelection{Family::Atmel, i};
  for (int i = 0; i < int(std::size(kSiemensCards)); ++i)
    if (chip == kSiemensCards[i]) return CardSelection{Family::Siemens, i};
  if (chip == "CPU") return CardSelection{Family::Cpu, 0};
  return std::nullopt;
}

// This build's detection cannot tell every listed chip by itself: an
// SLE4432 answers the SLE4442's test first, and the SLE4418 has no
// identification bytes, so no test names it.
struct Expected {
  const char *chip;
  const char *selected;  // nullptr: "未知卡型"
};
constexpr Expected kExceptions[] = {{"SLE4432", "SLE4442"}, {"SLE4418", nullptr}};

std::vector<Expected> listed_models() {
  std::vector<Expected> rows;
  for (const auto &c : ktic::cards::kCardNames) {
    auto e = entry_named(c.chip);
    if (!e) continue;
    Expected row{c.chip, card_name(*e)};
    for (const Expected &x : kExceptions)
      if (std::strcmp(x.chip, c.chip) == 0) row = x;
    rows.push_back(row);
  }
  return rows;
}

class CardTest : public DemoReader, public ::testing::WithParamInterface<Expected> {};

TEST_P(CardTest, SelectsTheEntryOfTheCardInTheSlot) {
  const Expected &e = GetParam();
  connect_com2();
  ASSERT_TRUE(sim().insert_card(e.chip));
  const CardSelection before{Family::Siemens, 0};
  demo_->select_card(before);
  rec_.clear();
  auto sel = demo_->auto_card_test();
  if (!e.selected) {
    EXPECT_FALSE(sel);
    EXPECT_EQ(rec_.lines(), Lines{"未知卡型"});
    EXPECT_EQ(demo_->card_selection(), before);
    return;
  }
  ASSERT_TRUE(sel) << (rec_.lines().empty() ? "no line" : rec_.lines().back());
  EXPECT_EQ(std::string(card_name(*sel)), e.selected);
  EXPECT_EQ(demo_->card_selection(), *sel);
  EXPECT_EQ(rec_.clears(), 1);
  // The list, cleared for the result, says what was found.
  EXPECT_EQ(rec_.lines(), Lines{"自动测卡：卡座中是 " + std::string(e.selected) + " 卡"});
}
INSTANTIATE_TEST_SUITE_P(Models, CardTest, ::testing::ValuesIn(listed_models()),
                         [](const ::testing::TestParamInfo<Expected> &i) { return std::string(i.param.chip); });

TEST_F(DemoReader, CardTestWithASamAloneSelectsTheSam) {
  connect_com2();
  std::string err;
  auto sam = ktic::sim::make_sam("", &err);
  ASSERT_TRUE(sam) << err;
  sim().with_reader([&](ktic::sim::Reader &r) { r.insert_sam(std::move(sam)); });
  auto sel = demo_->auto_card_test();
  ASSERT_TRUE(sel);
  EXPECT_EQ(std::string(card_name(*sel)), "SAM CARD");
}

TEST_F(DemoReader, CardTestSaysWhyItFoundNothing) {
  // Not connected: nothing at all.
  EXPECT_FALSE(demo_->auto_card_test());
  EXPECT_TRUE(rec_.lines().empty());

  connect_com2();
  EXPECT_FALSE(demo_->auto_card_test());
  EXPECT_EQ(rec_.lines(), Lines{"请插卡"});

  // A card no type test names and that does not answer a reset.
  rec_.clear();
  ASSERT_TRUE(sim().insert_card("AT93C66"));
  EXPECT_FALSE(demo_->auto_card_test());
  EXPECT_EQ(rec_.lines(), Lines{"未知卡型"});

  rec_.clear();
  sim().add_faults("silence,cmd=b9");
  EXPECT_FALSE(demo_->auto_card_test());
  EXPECT_EQ(rec_.lines(), Lines{"通信出错"});

  rec_.clear();
  lock_reader();
  EXPECT_FALSE(demo_->auto_card_test());
  EXPECT_EQ(rec_.lines(), Lines{"注意：设备密码有效"});
  EXPECT_TRUE(demo_->password_locked());
}

TEST(CardCodes, CodesOutsideTheListsSelectNothing) {
  for (int code : {0, 6, 62, 99}) EXPECT_FALSE(selection_for_code(code)) << code;
  EXPECT_EQ(std::string(card_name(*selection_for_code(52))), "AT88SC1604");
  EXPECT_EQ(selection_for_code(52)->index, 10);
  EXPECT_EQ(std::string(card_name(*selection_for_code(60))), "AT93C46A");
  EXPECT_EQ(std::string(card_name(*selection_for_code(61))), "AT93C46");
}

}  // namespace
}  // namespace demo
