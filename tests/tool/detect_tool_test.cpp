// `ktic detect` against the virtual reader with each card in the slot: the
// words a person reads, the JSON a script reads, and the exit status.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cards/card_names.h"
#include "cards/sam.h"
#include "server.h"
#include "reader_fixture.h"

namespace {

class DetectTool : public tooltest::ToolWithReader {
 protected:
  void SetUp() override { start(); }

  // Puts the card into the slot (the empty slot for "none").
  void insert(const ktic::cards::CardName &c) {
    if (std::string(c.name) == "none")
      sim_->remove_card();
    else
      ASSERT_TRUE(sim_->insert_card(ktic::cards::chip_key(c))) << c.name;
  }
  void insert(const char *name) { insert(*ktic::cards::find_card_name(name)); }

  tooltest::ToolRun detect(bool json = false) {
    std::vector<std::string> words{"detect"};
    if (json) words.insert(words.begin(), "--json");
    return ktic(words);
  }
};

const char kUnknown[] =
    "unknown: a card is in the slot, but of a type detection does not recognise (no type test recognises "
    "SLE4418, AT88SC101 or AT93C66)\n";

TEST_F(DetectTool, SaysWhatIsInTheSlot) {
  struct Row {
    const char *card;
    int exit;
    std::string out;
  } rows[] = {
      {"24c64", 0, "24c64 (AT24C64)\n"},
      {"24c02", 0, "24c02 (AT24C02)\n"},
      {"1604b", 0, "1604b (AT88SC1604B)\n"},
      {"93c46a", 0, "93c46a (AT93C46A)\n"},
      {"45d041", 0, "45d041 (AT45D041)\n"},
      // Both answer the SLE4442's type test.
      {"4442", 0, "4442 (or 4432: detection cannot tell them apart)\n"},
      {"4432", 0, "4442 (or 4432: detection cannot tell them apart)\n"},
      // No type test recognises these: a card, but no name for it.
      {"4418", 3, kUnknown},
      {"101", 3, kUnknown},
      {"93c66", 3, kUnknown},
      // chk_card knows no microprocessor card; its reset does.
      {"cpu", 0, "cpu (a microprocessor card, answer to reset 3B 84 81 31 FE 45 4B 54 49 43 9A)\n"},
      // Nothing to work with: `ktic detect && ...` stops.
      {"none", 3, "none: no card in the slot\n"},
  };
  for (const Row &row : rows) {
    insert(row.card);
    const tooltest::ToolRun r = detect();
    EXPECT_EQ(r.exit, row.exit) << row.card << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << row.card;
  }
}

// The detection column of the card-name table against the library: every
// card is either named (by its own name, or as one that shares another's
// answer) or reported as one detection does not recognise.
TEST_F(DetectTool, EveryCardOfTheTableIsNamedOrListedAsUnknown) {
  for (const ktic::cards::CardName &c : ktic::cards::kCardNames) {
    insert(c);
    const tooltest::ToolRun r = detect();
    const std::string first = r.out.substr(0, r.out.find_first_of(" :"));
    if (c.detect != 0) {
      EXPECT_EQ(r.exit, 0) << c.name << ": " << r.err;
      EXPECT_TRUE(first == c.name || r.out.find("or " + std::string(c.name) + ":") != std::string::npos)
          << c.name << ": " << r.out;
    } else if (first == "unknown") {
      EXPECT_EQ(r.exit, 3) << c.name;
      EXPECT_NE(r.out.find(c.chip), std::string::npos) << c.name << ": " << r.out;
    } else {
      EXPECT_EQ(first, c.name) << c.name << ": " << r.out;  // the slot's own answers: cpu, none
    }
  }
}

TEST_F(DetectTool, JsonCarriesCodeNameAndNote) {
  insert("4432");
  EXPECT_EQ(detect(true).out,
            "{\"command\":\"detect\",\"call\":\"chk_card\",\"result\":0,\"code\":21,\"name\":\"4442\","
            "\"note\":\"or 4432: detection cannot tell them apart\"}\n");
  insert("4418");
  tooltest::ToolRun r = detect(true);
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.out.find("\"code\":0,\"name\":\"unknown\",\"note\":\"a card is in the slot"), std::string::npos)
      << r.out;
  insert("cpu");
  r = detect(true);
  EXPECT_NE(r.out.find("\"code\":70,\"name\":\"cpu\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"atr\":\"3B848131FE454B5449439A\"}"), std::string::npos) << r.out;
  insert("none");
  r = detect(true);
  EXPECT_EQ(r.exit, 3);
  EXPECT_EQ(r.out, "{\"command\":\"detect\",\"call\":\"chk_card\",\"result\":0,\"code\":0,\"name\":\"none\","
                   "\"note\":\"no card in the slot\"}\n");
}

// With the slot empty, a SAM in its socket answers its reset.
TEST_F(DetectTool, EmptySlotWithASam) {
  sim_->with_reader([](ktic::sim::Reader &r) { r.insert_sam(ktic::sim::make_sam("", nullptr)); });
  insert("none");
  tooltest::ToolRun r = detect();
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "sam: no card in the slot; a SAM in its socket, answer to reset 3B 84 81 31 FE 45 4B 53 41 4D 9B\n");
  r = detect(true);
  EXPECT_NE(r.out.find("\"code\":71,\"name\":\"sam\""), std::string::npos) << r.out;
  // A card in the slot comes first: the SAM is not the answer then.
  insert("24c02");
  EXPECT_EQ(detect().out, "24c02 (AT24C02)\n");
}

}  // namespace
