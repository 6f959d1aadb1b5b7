// The reader's commands over its pty, exact bytes both ways.
#include <gtest/gtest.h>

#include <cstring>

#include "sim_fixture.h"
#include "status.h"
#include "test_card.h"

using namespace simtest;
namespace st = ktic::sim::status;

namespace {

class ReaderTest : public SimTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(ReaderTest, VersionAnswersAsManyBytesAsAskedAndItHas) {
  // The host's 10-byte version request, byte for byte.
  const Bytes ask10 = {0xAA, 0xB0, 0x00, 0x07, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x97};
  const std::string v = ktic::sim::kDefaultVersion;
  EXPECT_EQ(link().ask(ask10), response(0, Bytes(v.begin(), v.begin() + 10)));
  EXPECT_EQ(link().ask(reader_request(0xB0, 0, {0x00, 18})), response(0, Bytes(v.begin(), v.end())));
  EXPECT_EQ(link().ask(reader_request(0xB0, 0, {0x00, 0})), response(0));
  EXPECT_EQ(link().ask(reader_request(0xB0)), response(st::kLength));
}

TEST_F(ReaderTest, GeneralMemoryWriteThenRead) {
  EXPECT_EQ(link().ask(write_mem(0x17D, {0xDE, 0xAD, 0x01})), response(0));
  EXPECT_EQ(link().ask(read_mem(0x17D, 3)), response(0, {0xDE, 0xAD, 0x01}));
  // A fresh reader's general memory is erased.
  EXPECT_EQ(link().ask(read_mem(0x000, 2)), response(0, {0xFF, 0xFF}));
  const Bytes piece(144, 0x3C);
  EXPECT_EQ(link().ask(write_mem(0x090, piece)), response(0));
  EXPECT_EQ(link().ask(read_mem(0x090, 144)), response(0, piece));
  EXPECT_EQ(sim().memory()[0x090 + 143], 0x3C);
}

TEST_F(ReaderTest, MapFactsAtTheirAddresses) {
  EXPECT_EQ(link().ask(read_mem(0x180, 9)), response(0, {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  const std::string snr = "KTSIM00000000001";
  EXPECT_EQ(link().ask(read_mem(0x190, 16)), response(0, Bytes(snr.begin(), snr.end())));
  EXPECT_EQ(link().ask(read_mem(0x189, 7)), response(0, Bytes(7, 0xFF)));
}

// --serial: the reader's own serial number, blank-filled to its 16 bytes;
// anything the reader could not hold as text is refused and changes nothing.
TEST(ReaderSerial, TakesUpToSixteenPrintableCharacters) {
  struct Case {
    std::string text;
    const char *memory;  // nullptr: refused
  } cases[] = {
      {"STATION-2-READ-1", "STATION-2-READ-1"},
      {"R2", "R2              "},
      {"", nullptr},
      {"SEVENTEEN-LETTERS", nullptr},
      {"TAB\tIN", nullptr},
      {"\xE4\xB8\x80", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ktic::sim::Reader r;
    const auto before = r.save().memory;
    EXPECT_EQ(r.set_serial(c.text), c.memory != nullptr);
    const auto after = r.save().memory;
    const std::string serial(after.begin() + 0x190, after.begin() + 0x1A0);
    if (c.memory) EXPECT_EQ(serial, c.memory);
    else EXPECT_EQ(after, before);
  }
}

TEST_F(ReaderTest, RefusedRequestsChangeNothing) {
  struct Case {
    const char *name;
    Bytes req;
    uint8_t status;
  } cases[] = {
      {"read past the map", read_mem(0x1A0, 1), st::kAddress},
      {"read of nothing", read_mem(0x000, 0), st::kLength},
      {"read above 144", read_mem(0x000, 145), st::kLength},
      {"read running off the map", read_mem(0x19F, 2), st::kLength},
      {"read without a count", reader_request(0xB7, 0x000, {0x01}), st::kLength},
      {"write to the serial number", write_mem(0x190, {0x00}), st::kAddress},
      {"write to the unused bytes", write_mem(0x189, {0x00}), st::kAddress},
      {"write running into them", write_mem(0x186, {1, 2, 3, 4}), st::kLength},
      {"write of nothing", write_mem(0x000, {}), st::kLength},
      {"speed code 0 by a write", write_mem(0x17F, {0x11, 0xF0}), st::kBadValue},
      {"speed code 10", reader_request(0xB1, 0, {0x0A}), st::kBadValue},
      {"unknown command", reader_request(0xBA), st::kUnknown},
      {"unknown card type", request(0x61, 0x63, 0, {0, 1}), st::kUnknown},
  };
  const auto before = sim().memory();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(link().ask(c.req), response(c.status));
  }
  EXPECT_EQ(sim().memory(), before);
}

TEST_F(ReaderTest, PasswordLocksEverythingButVersionAndCompare) {
  EXPECT_EQ(link().ask(write_mem(0x182, {0x12, 0x34, 0x56})), response(0));
  // Switching it on leaves the host that did it in: it can read the
  // password out at once. The lock starts at the next power-up.
  EXPECT_EQ(link().ask(write_mem(0x181, {0x00})), response(0));
  EXPECT_EQ(link().ask(read_mem(0x181, 4)), response(0, {0x00, 0x12, 0x34, 0x56}));
  sim().power_cycle();

  const Bytes locked = response(st::kPassword);
  for (const Bytes &req : {read_mem(0x000, 1), write_mem(0x000, {1}), write_mem(0x181, {0xFF}), reader_request(0xB9),
                           reader_request(0xB4, 0, {0, 5}), reader_request(0xB1, 0, {0x05}), reader_request(0xB8),
                           request(0x61, 0x79, 0, {0, 1}), request(0xB2, 0x21, 0)})
    EXPECT_EQ(link().ask(req), locked) << int(req[1]);
  EXPECT_EQ(sim().memory()[0x000], 0xFF);
  EXPECT_EQ(sim().memory()[0x181], 0x00);
  EXPECT_EQ(link().ask(reader_request(0xB0, 0, {0, 4})).at(1), 0);

  const Bytes wrong = reader_request(0xB5, 0x182, {0x12, 0x34, 0x57});
  const Bytes right = reader_request(0xB5, 0x182, {0x12, 0x34, 0x56});
  EXPECT_EQ(link().ask(wrong), response(st::kWrongPassword));
  EXPECT_EQ(link().ask(read_mem(0x181, 1)), locked);
  EXPECT_EQ(link().ask(reader_request(0xB5, 0x182, {0x12, 0x34})), response(st::kLength));
  EXPECT_EQ(link().ask(right), response(0));
  EXPECT_EQ(link().ask(read_mem(0x181, 1)), response(0, {0x00}));
  // A wrong try later changes nothing.
  EXPECT_EQ(link().ask(wrong), response(st::kWrongPassword));
  EXPECT_EQ(link().ask(read_mem(0x181, 1)), response(0, {0x00}));
  // Switched off, the next power-up finds the reader open.
  EXPECT_EQ(link().ask(write_mem(0x181, {0xFF})), response(0));
  sim().power_cycle();
  EXPECT_EQ(link().ask(reader_request(0xB9)), response(0, {0x00}));
  // Comparing works with the switch off too.
  EXPECT_EQ(link().ask(wrong), response(st::kWrongPassword));
  EXPECT_EQ(link().ask(right), response(0));
}

TEST_F(ReaderTest, EmptySlotAnswersNoCard) {
  EXPECT_EQ(link().ask(reader_request(0xB9)), response(0, {0x00}));
  EXPECT_EQ(link().ask(reader_request(0xB2)), response(st::kNoCard));
  EXPECT_EQ(link().ask(reader_request(0xB3)), response(0));
  EXPECT_EQ(link().ask(reader_request(0xB8)), response(st::kNoCard));
  EXPECT_EQ(link().ask(request(0x61, 0x79, 0, {0, 16})), response(st::kNoCard));
  EXPECT_EQ(link().ask(request(0x20, 0x20, 0)), response(st::kNoCard));
  EXPECT_EQ(link().ask(request(0xB2, 0x21, 0)), response(st::kNoSam));
  EXPECT_EQ(link().ask(request(0x21, 0x21, 0, {0x00, 0x84, 0x00, 0x00, 0x08})), response(st::kNoSam));
  EXPECT_EQ(link().ask(reader_request(0xB4, 0, {0x00, 0x10})), response(0));
  EXPECT_EQ(sim().beeps(), 1u);
}

TEST_F(ReaderTest, CardInTheSlotTakesCardRequestsAndLeavesOnEject) {
  auto owned = std::make_unique<ProbeCard>();
  ProbeCard *card = owned.get();
  sim().insert_card(std::move(owned));
  EXPECT_EQ(link().ask(reader_request(0xB9)), response(0, {0x01}));
  EXPECT_EQ(link().ask(reader_request(0xB2)), response(0));
  EXPECT_TRUE(card->powered);
  EXPECT_EQ(link().ask(request(0x60, 0x79, 4, {7, 8, 9})), response(0));
  EXPECT_EQ(link().ask(request(0x61, 0x79, 4, {0, 3})), response(0, {7, 8, 9}));

  EXPECT_EQ(link().ask(reader_request(0xB8)), response(0));
  EXPECT_EQ(sim().card_kind(), "none");
  EXPECT_EQ(link().ask(reader_request(0xB9)), response(0, {0x00}));
  EXPECT_EQ(link().ask(request(0x61, 0x79, 4, {0, 3})), response(st::kNoCard));
  // Put back (as SIGUSR1 does), it is the same card with its memory.
  sim().toggle_card();
  EXPECT_EQ(sim().card_kind(), "probe");
  EXPECT_EQ(link().ask(request(0x61, 0x79, 4, {0, 3})), response(0, {7, 8, 9}));
  EXPECT_FALSE(card->powered);
}

TEST_F(ReaderTest, SilentToAHostAtAnotherSpeed) {
  link().set_speed(B19200);
  link().send(reader_request(0xB9));
  EXPECT_TRUE(link().read_for(600).empty());
  link().set_speed(B9600);
  EXPECT_EQ(link().ask(reader_request(0xB9)), response(0, {0x00}));
  EXPECT_GE(sim().counters().dropped_bytes, 10u);
}

TEST_F(ReaderTest, NewSpeedAppliesAfterTheResponse) {
  // Code 5 (19200); the parallel-mode bits are the host's to keep.
  EXPECT_EQ(link().ask(reader_request(0xB1, 0, {0xF5})), response(0));
  EXPECT_EQ(sim().line_speed(), 19200);
  link().send(reader_request(0xB9));
  EXPECT_TRUE(link().read_for(600).empty());
  link().set_speed(B19200);
  EXPECT_EQ(link().ask(read_mem(0x180, 1)), response(0, {0xF5}));
  // A write over the configuration byte switches the same way.
  EXPECT_EQ(link().ask(write_mem(0x180, {0x04})), response(0));
  link().set_speed(B9600);
  EXPECT_EQ(link().ask(read_mem(0x180, 1)), response(0, {0x04}));
}

TEST_F(ReaderTest, SurvivesTheHostClosingAndReopening) {
  EXPECT_EQ(link().ask(write_mem(0x000, {0x42})), response(0));
  link_.reset();
  link_ = std::make_unique<RawLink>(sim().slave_path());
  EXPECT_EQ(link().ask(read_mem(0x000, 1)), response(0, {0x42}));
}

}  // namespace
