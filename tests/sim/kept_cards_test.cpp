// Ejected cards kept as numbered image files: one file per eject holding
// exactly the card's memory, numbering that goes on across restarts, an
// eject undone when its image cannot be written, and a directory that is not
// one refused at start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "card.h"
#include "reader.h"
#include "sim_fixture.h"
#include "support/hostile_paths.h"

using namespace simtest;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class KeptCardsTest : public SimTest {
 protected:
  void start_keeping(const std::string &card, int feeder_ms = 0) {
    ktic::sim::Options o;
    o.card = card;
    o.feeder_ms = feeder_ms;
    o.keep_ejected = cards_.path();
    start(o);
  }
  // Marks the card in the slot: byte i of its memory becomes i * 3 + seed.
  std::vector<uint8_t> mark(int seed) {
    return sim().with_reader([&](ktic::sim::Reader &r) {
      ktic::sim::Blobs b = r.card()->save();
      std::vector<uint8_t> &m = b.at("memory");
      for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 3 + size_t(seed));
      EXPECT_TRUE(r.card()->load(b));
      return m;
    });
  }
  TempDir cards_;
};

TEST_F(KeptCardsTest, EachEjectLeavesTheCardsMemoryAsTheNextNumberedFile) {
  start_keeping("4442");
  std::vector<std::vector<uint8_t>> written;
  for (int card = 0; card < 3; ++card) {
    ASSERT_TRUE(eventually([&] { return sim().card_kind() == "sle4442"; })) << "no card fed";
    written.push_back(mark(card));
    ASSERT_EQ(link().ask(reader_request(0xB8)), response(0));
  }
  const std::vector<std::string> expected = {"card-000001-sle4442.bin", "card-000002-sle4442.bin",
                                             "card-000003-sle4442.bin"};
  ASSERT_EQ(names_in(cards_.path()), expected);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(file_bytes(cards_.file(expected[i])), written[i]) << i;

  // An eject with the slot empty keeps nothing; a restarted reader goes on
  // after the highest number, whatever else the directory holds.
  link_.reset();
  sim_.reset();
  cards_.write("card-000007-at24c02.bin", "");
  cards_.write("notes.txt", "");
  start_keeping("24c02", -1);
  ASSERT_EQ(link().ask(reader_request(0xB8)), response(0));
  EXPECT_EQ(link().ask(reader_request(0xB8)), response(0x86));
  EXPECT_TRUE(fs::exists(cards_.file("card-000008-at24c02.bin")));
  EXPECT_EQ(names_in(cards_.path()).size(), 6u);
}

// An image that cannot be written would leave a card unchecked: the eject is
// undone and refused, and the card stays as it was.
TEST_F(KeptCardsTest, AnImageThatCannotBeWrittenUndoesTheEject) {
  start_keeping("24c02");
  const std::vector<uint8_t> m = mark(5);
  ASSERT_EQ(::rmdir(cards_.path().c_str()), 0);
  EXPECT_EQ(link().ask(reader_request(0xB8)), response(0x92));
  EXPECT_EQ(sim().card_kind(), "at24c02");
  EXPECT_EQ(sim().with_reader([](ktic::sim::Reader &r) { return r.card()->save().at("memory"); }), m);
  ASSERT_EQ(::mkdir(cards_.path().c_str(), 0755), 0);  // for the fixture to remove
}

TEST_F(KeptCardsTest, ADirectoryThatIsNotOneIsRefusedAtStart) {
  using testing_support::Hostile;
  TempDir place;
  ASSERT_EQ(::mkdir(place.file("real").c_str(), 0755), 0);
  for (Hostile h : {Hostile::Link, Hostile::Fifo, Hostile::Device}) {
    const std::string dir = place.file(testing_support::hostile_name(h));
    ASSERT_TRUE(testing_support::make_hostile(h, dir, place.file("real")));
    ktic::sim::Options o;
    o.keep_ejected = dir;
    ktic::sim::VirtualReader sim(o);
    std::string why;
    EXPECT_FALSE(sim.open(&why)) << dir;
    EXPECT_NE(why.find(dir), std::string::npos) << why;
  }
  for (const std::string &dir : {place.write("file", "x"), place.file("missing")}) {
    ktic::sim::Options o;
    o.keep_ejected = dir;
    std::string why;
    EXPECT_FALSE(ktic::sim::VirtualReader(o).open(&why)) << dir;
  }
  EXPECT_TRUE(fs::is_empty(place.file("real")));
}

}  // namespace
