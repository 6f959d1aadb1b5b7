// The reader as an issuing line sees it: bytes at the line's speed, a feeder
// that puts a blank card in after each ejection, and one reader per state
// file and per link.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "card.h"
#include "reader.h"
#include "sim_fixture.h"

using namespace simtest;
namespace fs = std::filesystem;

namespace {

class PaceFeederTest : public SimTest {
 protected:
  TempDir dir_;
};

TEST_F(PaceFeederTest, PacedAnswerTakesItsTimeOnTheLineAndCarriesTheSameBytes) {
  ktic::sim::Options o;
  o.pace = true;
  start(o);
  const Bytes req = read_mem(0, 144);
  const auto t0 = std::chrono::steady_clock::now();
  const Bytes paced = link().ask(req);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(paced.size(), 149u);
  // 10 request bytes and 149 answer bytes of 11 bits at 9600 bits/s: no
  // earlier than 182 ms (a floor, whatever the machine's load).
  EXPECT_GE(took, std::chrono::milliseconds(182));

  sim_.reset();
  link_.reset();
  start();
  EXPECT_EQ(link().ask(req), paced);
}

TEST_F(PaceFeederTest, FeederReplacesAnEjectedCardWithABlankOneOfItsKind) {
  const ktic::sim::CardKind &kind = ktic::sim::card_kinds().at(1);
  ktic::sim::Options o;
  o.card = kind.name;
  o.feeder_ms = 50;
  o.state_file = dir_.file("reader.state");
  start(o);
  const ktic::sim::Blobs blank = kind.make()->save();
  // Mark the card in the slot so that a blank one can be told from it.
  ktic::sim::Blobs marked = blank;
  ASSERT_FALSE(marked.empty());
  auto &bytes = marked.begin()->second;
  ASSERT_FALSE(bytes.empty());
  bytes[0] ^= 0x5A;
  sim().with_reader([&](ktic::sim::Reader &r) { return r.card()->load(marked); });

  EXPECT_EQ(link().ask(reader_request(0xB8)), response(0));
  EXPECT_TRUE(eventually([&] { return sim().card_kind() == kind.name; }));
  EXPECT_EQ(sim().with_reader([](ktic::sim::Reader &r) { return r.card()->save(); }), blank);

  // Without a feeder the slot stays empty: well past the 50 ms a feeder
  // waits, a request (served only after the reader's loop has looked at its
  // feeder) still finds it empty.
  sim_.reset();
  link_.reset();
  o.feeder_ms = -1;
  start(o);
  EXPECT_EQ(link().ask(reader_request(0xB8)), response(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(link().ask(reader_request(0xB9)).empty());
  EXPECT_EQ(sim().card_kind(), "none");
}

TEST_F(PaceFeederTest, SecondReaderOnTheSameStateFileOrLinkIsRefused) {
  ktic::sim::Options o;
  o.state_file = dir_.file("reader.state");
  o.link = dir_.file("reader");
  start(o);

  std::string why;
  ktic::sim::VirtualReader same_state([&] {
    ktic::sim::Options s;
    s.state_file = o.state_file;
    return s;
  }());
  EXPECT_FALSE(same_state.open(&why));
  EXPECT_NE(why.find("in use by another virtual reader"), std::string::npos) << why;

  ktic::sim::VirtualReader same_link([&] {
    ktic::sim::Options s;
    s.link = o.link;
    return s;
  }());
  EXPECT_FALSE(same_link.open(&why));
  EXPECT_NE(why.find("link of a running virtual reader"), std::string::npos) << why;
  EXPECT_EQ(fs::read_symlink(o.link).string(), sim().slave_path());

  // Once the first one has stopped, both are free again; a link left by a
  // reader that is gone is taken over.
  const std::string old_slave = sim().slave_path();
  link_.reset();
  sim_.reset();
  fs::create_symlink("/dev/pts/does-not-exist", o.link);
  start(o);
  EXPECT_EQ(fs::read_symlink(o.link).string(), sim().slave_path());
}

}  // namespace
