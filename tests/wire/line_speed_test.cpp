// Finding the reader's line speed and moving it: chk_baud, set_baud and
// auto_init against a reader that answers only at its own speed.
#include "ktic.h"

#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS

#include <gtest/gtest.h>

#include "common/flavour.h"
#include "support/wire_fixture.h"
#include "test_util.h"

using namespace testing_support;
using ktic::Flavour;
using ktic::kFlavour;

namespace {

constexpr bool kSco = kFlavour == Flavour::Sco;

// A reader that keeps its speed code in a configuration byte and changes
// speed after answering 0xB1.
struct SpeedReader {
  explicit SpeedReader(ScriptedReader &r, speed_t initial, uint8_t status = 0) : reader(r) {
    reader.set_speed(initial);
    reader.set_responder([this, status](const Bytes &req) {
      Reply rep;
      switch (req[1]) {
        case 0xB0: rep.bytes = response(0, Bytes(10, 'V')); break;
        case 0xB9: rep.bytes = response(status, {0}); break;
        case 0xB7: rep.bytes = response(0, {config}); break;
        case 0xB1:
          config = req[9];
          rep.bytes = response(0);
          rep.then_speed = (config & 0x0F) == 4 ? B9600 : (config & 0x0F) == 5 ? B19200 : B38400;
          break;
        default: rep.bytes = response(0x21);
      }
      return rep;
    });
  }
  ScriptedReader &reader;
  uint8_t config = 0xF5;
};

using LineSpeed = WireTest;

TEST_F(LineSpeed, ChkBaudFindsTheSecondSpeed) {
  SpeedReader sr(*reader, B19200);
  std::string cfg = tmp->write("link.cfg", "P=" + reader->slave_path() + "\n");
  long ms = elapsed_ms([&] { EXPECT_EQ(chk_baud(cfg.c_str()), 19200); });
  // 9600 stays silent for the whole first-byte wait, then a 2 s pause.
  EXPECT_GE(ms, 5000);
  EXPECT_LE(ms, 6500);
  auto reqs = reader->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(hexs(reqs[1]), "AA B9 00 05 80 00 00 00 00 96");
}

TEST_F(LineSpeed, ChkBaudTakesThePasswordStatusAsAnAnswer) {
  SpeedReader sr(*reader, B9600, 0x83);
  std::string cfg = tmp->write("link.cfg", "P=" + reader->slave_path() + "\n");
  EXPECT_EQ(chk_baud(cfg.c_str()), 9600);
}

TEST_F(LineSpeed, ChkBaudWithNoReaderTriesEverySpeed) {
  reader->set_speed(B57600);  // a speed chk_baud never tries
  std::string cfg = tmp->write("link.cfg", "P=" + reader->slave_path() + "\n");
  EXPECT_EQ(chk_baud(cfg.c_str()), -141);
  EXPECT_EQ(reader->requests().size(), 6u);
}

TEST_F(LineSpeed, ChkBaudOpenFailureIsReturned) {
  std::string cfg = tmp->write("link.cfg", "P=" + tmp->file("nothing") + "\n");
  EXPECT_EQ(chk_baud(cfg.c_str()), -136);
  EXPECT_EQ(chk_baud(tmp->file("absent.cfg").c_str()), -1);
}

TEST_F(LineSpeed, AutoInitAtTheRightSpeedChangesNothing) {
  SpeedReader sr(*reader, B9600);
  std::string cfg = tmp->write("link.cfg", "P=" + reader->slave_path() + "\n");
  fd = auto_init(cfg.c_str(), 9600);
  ASSERT_GT(fd, 0);
  auto reqs = reader->requests();
  // Linux: one open, whose version request is the only frame. SCO: nothing.
  ASSERT_EQ(reqs.size(), kSco ? 0u : 1u);
  EXPECT_EQ(sr.config, 0xF5);
}

TEST_F(LineSpeed, AutoInitMovesTheReaderToTheRequestedSpeed) {
  if (kSco) GTEST_SKIP() << "the SCO open asks nothing, so auto_init never probes";
  SpeedReader sr(*reader, B19200);
  std::string cfg = tmp->write("link.cfg", "P=" + reader->slave_path() + "\n");
  fd = auto_init(cfg.c_str(), 9600);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(sr.config, 0xF4);  // speed code 4, parallel bits kept
  EXPECT_EQ(reader->host_speed(), B9600);
  kt_int state;
  EXPECT_EQ(get_status0(fd, &state), 0);
}

}  // namespace

#endif
