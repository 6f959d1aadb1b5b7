// What goes wrong on the line: terminal wrapping, faults on demand, noise,
// frames cut short.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "sim_fixture.h"
#include "status.h"

using namespace simtest;
namespace st = ktic::sim::status;

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class LineTest : public SimTest {};

TEST_F(LineTest, TerminalWrappingIsStripped) {
  ktic::sim::Options o;
  std::string err;
  o.aux = ktic::sim::parse_aux("\\033[5i,\\033[4i", &err);
  ASSERT_TRUE(o.aux) << err;
  start(o);
  const std::string w = "\033[5i", a = "\033[4i";
  auto wrapped = [&](const Bytes &req) {
    Bytes out;
    for (uint8_t b : req) {
      out.insert(out.end(), w.begin(), w.end());
      out.push_back(b);
      out.insert(out.end(), a.begin(), a.end());
    }
    return out;
  };
  // The strings sent at open go to the screen.
  link().send({0x1B, 'c', 0x1B, '[', '?', '5', 'h'});
  // 0x1B in the data (the address 0x01B) must reach the reader as data.
  EXPECT_EQ(link().ask(wrapped(write_mem(0x01B, {0x1B, 0x5B}))), response(0));
  EXPECT_EQ(link().ask(wrapped(read_mem(0x01B, 2))), response(0, {0x1B, 0x5B}));
  // Unwrapped bytes never reach it.
  link().send(reader_request(0xB9));
  EXPECT_TRUE(link().read_for(700).empty());
  EXPECT_EQ(link().ask(wrapped(reader_request(0xB9))), response(0, {0x00}));
}

struct FaultCase {
  const char *spec;
  Bytes expect;  // bytes on the line within the wait (the answer to a status query is 55 00 00 01 00 54)
};

TEST_F(LineTest, EachFaultSpoilsTheAnswerAsTold) {
  start();
  const Bytes good = {0x55, 0x00, 0x00, 0x01, 0x00, 0x54};
  const Bytes bad_bcc = {0x55, 0x00, 0x00, 0x01, 0x00, 0xAB};
  const Bytes bad_lead = {0xA5, 0x00, 0x00, 0x01, 0x00, 0x54};
  const FaultCase cases[] = {
      {"silence", {}},
      {"lead=0xA5", bad_lead},
      {"bcc", bad_bcc},
      {"cut=3", {0x55, 0x00, 0x00}},
      {"status=0x85", response(0x85)},
  };
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.spec);
    ASSERT_TRUE(sim().add_faults(c.spec));
    link().send(reader_request(0xB9));
    EXPECT_EQ(link().read_for(500), c.expect);
    // Once only: the next query is answered well.
    EXPECT_EQ(link().ask(reader_request(0xB9)), good);
  }
  EXPECT_EQ(sim().counters().faults, std::size(cases));
}

TEST_F(LineTest, StatusFaultDoesNotCarryTheCommandOut) {
  start();
  ASSERT_TRUE(sim().add_faults("status=0x91,cmd=b6"));
  EXPECT_EQ(link().ask(write_mem(0x000, {0x11})), response(0x91));
  EXPECT_EQ(sim().memory()[0], 0xFF);
  // A spoiled answer on the way back: the write was done.
  ASSERT_TRUE(sim().add_faults("silence,cmd=b6"));
  link().send(write_mem(0x000, {0x22}));
  EXPECT_TRUE(link().read_for(400).empty());
  EXPECT_EQ(sim().memory()[0], 0x22);
}

TEST_F(LineTest, NoiseComesBeforeTheAnswer) {
  start();
  ASSERT_TRUE(sim().add_faults("noise=6,seed=9"));
  link().send(reader_request(0xB9));
  Bytes got = link().read_for(500);
  ASSERT_EQ(got.size(), 6u + 6u);
  EXPECT_EQ(Bytes(got.begin() + 6, got.end()), response(0, {0x00}));
}

TEST_F(LineTest, SlowByteComesLate) {
  start();
  ASSERT_TRUE(sim().add_faults("slow=1000,at=2"));
  link().send(reader_request(0xB9));
  uint8_t b;
  ASSERT_TRUE(link().read_byte(b, 500));
  ASSERT_TRUE(link().read_byte(b, 300));
  // The host's per-byte wait of 0.8 s passes with nothing.
  const auto t = Clock::now();
  EXPECT_FALSE(link().read_byte(b, 800));
  ASSERT_TRUE(link().read_byte(b, 1000));
  EXPECT_GE(ms_since(t), 900);
  EXPECT_EQ(b, 0x00);
}

TEST_F(LineTest, FaultsFromTheCommandLineOptions) {
  ktic::sim::Options o;
  o.faults = "silence,cmd=b9,times=2";
  start(o);
  EXPECT_EQ(link().ask(read_mem(0, 1)), response(0, {0xFF}));
  link().send(reader_request(0xB9));
  EXPECT_TRUE(link().read_for(300).empty());
  link().send(reader_request(0xB9));
  EXPECT_TRUE(link().read_for(300).empty());
  EXPECT_EQ(link().ask(reader_request(0xB9)), response(0, {0x00}));
}

TEST_F(LineTest, StopEndsASlowAnswerAtOnce) {
  start();
  ASSERT_TRUE(sim().add_faults("slow=20000,at=0"));
  link().send(reader_request(0xB9));
  // Wait until the reader took the request, then stop it mid-answer.
  for (int i = 0; i < 100 && sim().counters().answered == 0; ++i) link().read_for(10);
  const auto t = Clock::now();
  link_.reset();
  sim_.reset();
  EXPECT_LT(ms_since(t), 2000);
}

TEST_F(LineTest, NoiseNeverKillsTheReaderNorChangesItsState) {
  start();
  EXPECT_EQ(link().ask(write_mem(0x000, {0x77})), response(0));
  const auto before = sim().memory();
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes noise;
  for (int i = 0; i < 20000; ++i) {
    // Plenty of lead bytes, so that many false frames start.
    int b = byte(rng);
    noise.push_back(static_cast<uint8_t>(b < 24 ? 0xAA : b));
  }
  link().send(noise);
  link().read_for(700);  // whatever a false frame with a good BCC got
  // After a pause longer than the gap the reader hears a whole frame again.
  EXPECT_EQ(link().ask(read_mem(0x000, 1)), response(0, {0x77}));
  EXPECT_GT(sim().counters().dropped_bytes + sim().counters().dropped_frames, 1000u);
  // With this seed no false frame happens to be a good write.
  EXPECT_EQ(sim().memory(), before);
}

TEST_F(LineTest, PartialFrameIsDroppedAfterTheGap) {
  start();
  const Bytes req = reader_request(0xB9);
  link().send(Bytes(req.begin(), req.begin() + 5));
  EXPECT_TRUE(link().read_for(700).empty());
  EXPECT_TRUE(eventually([&] { return sim().counters().dropped_frames == 1; }));
  EXPECT_EQ(link().ask(req), response(0, {0x00}));
  // Within the gap the rest of a frame still counts.
  link().send(Bytes(req.begin(), req.begin() + 5));
  link().read_for(200);
  link().send(Bytes(req.begin() + 5, req.end()));
  EXPECT_EQ(link().read_response(), response(0, {0x00}));
}

TEST_F(LineTest, BadCheckByteOrLengthGetsNoAnswer) {
  start();
  Bytes bad = write_mem(0x000, {0x01});
  bad.back() ^= 0x01;
  link().send(bad);
  EXPECT_TRUE(link().read_for(400).empty());
  EXPECT_EQ(sim().memory()[0], 0xFF);
  link().send(with_bcc({0xAA, 0xB9, 0x00, 0x03, 0x80}));
  EXPECT_TRUE(link().read_for(400).empty());
  EXPECT_EQ(link().ask(reader_request(0xB9)), response(0, {0x00}));
}

}  // namespace
