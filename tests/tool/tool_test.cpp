// The ktic tool as a script sees it: exit codes, standard output (text and
// JSON) and the frame trace on standard error, against the virtual reader.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server.h"
#include "reader_fixture.h"

namespace fs = std::filesystem;


namespace {

class Tool : public tooltest::ToolWithReader {
 protected:
  void SetUp() override { start("", true); }
};

TEST_F(Tool, WriteReadBackAsTextAndJson) {
  EXPECT_EQ(ktic({"eeprom", "write", "0x90", "01 02 0a 0B"}).exit, 0);
  tooltest::ToolRun r = ktic({"eeprom", "read", "0x90", "4"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "01 02 0A 0B\n");
  r = ktic({"--json", "eeprom", "read", "0x90", "4"});
  EXPECT_EQ(r.out, "{\"command\":\"eeprom read\",\"call\":\"srd_eeprom\",\"result\":0,\"data\":\"01020A0B\"}\n");
  r = ktic({"call", "srd_eeprom", "0x91", "2"});
  EXPECT_EQ(r.out, "02 0A\n");
}

TEST_F(Tool, TraceShowsEveryFrameWithItsDirection) {
  tooltest::ToolRun r = ktic({"--trace", "status"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_NE(r.err.find("-> AA B0 00 07 80 00 00 00 00 00 0A 97\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-> AA B9 00 05 80 00 00 00 00 96\n<- 55 00 00 01 "), std::string::npos) << r.err;
}

TEST_F(Tool, ARefusalExitsOneWithTheLibrarysCodeOnStandardError) {
  ASSERT_EQ(ktic({"counter", "set", "2"}).exit, 0);
  tooltest::ToolRun r = ktic({"counter", "dec", "3"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "ktic: counter dec: the counter would go below zero (-135)\n");
  r = ktic({"--json", "counter", "read"});
  EXPECT_EQ(r.out, "{\"command\":\"counter read\",\"call\":\"val_read\",\"result\":0,\"value\":2}\n");
  // The library refuses an address before sending anything.
  r = ktic({"eeprom", "read", "384", "1"});
  EXPECT_EQ(r.exit, 1);
  r = ktic({"--json", "eeprom", "read", "384", "1"});
  EXPECT_NE(r.out.find("\"result\":-144"), std::string::npos) << r.out;
}

struct BadInput {
  std::vector<std::string> words;
  bool device;
  int exit;
  std::string err_starts;
  int lines = 1;
};

TEST_F(Tool, BadInputGetsOneClearLine) {
  const std::string missing = dir_.file("no-such-device");
  const BadInput cases[] = {
      {{"eeprom", "write", "0", "12 3"}, true, 2, "ktic: bad hex"},
      {{"eeprom", "write", "0", "zz"}, true, 2, "ktic: bad hex"},
      // A separator splits bytes, never a byte: these would be written as 12 34 and 12.
      {{"eeprom", "write", "0", "1 2 3 4"}, true, 2, "ktic: bad hex"},
      {{"eeprom", "write", "0", "1\t2"}, true, 2, "ktic: bad hex"},
      {{"call", "swr_eeprom", "0", "2", "1:2 3:4"}, true, 2, "ktic: bad hex"},
      {{"eeprom", "read", "0", "99999999999"}, true, 2, "ktic: not a number"},
      {{"eeprom", "read", "0"}, true, 2,
       "ktic: usage: ktic eeprom read ADDR LEN\nktic:   read LEN bytes of the reader's own memory", 2},
      {{"frobnicate"}, true, 2, "ktic: unknown command"},
      {{"call", "no_such_op"}, true, 2, "ktic: no operation no_such_op"},
      {{"status"}, false, 2, "ktic: no reader given"},
      {{"--device", missing, "status"}, false, 5,
       "ktic: cannot open " + missing + ": No such file or directory (-16)"},
      {{"--speed", "fast", "status"}, true, 2, "ktic: not a line speed"},
  };
  for (const BadInput &c : cases) {
    tooltest::ToolRun r = ktic(c.words, c.device);
    EXPECT_EQ(r.exit, c.exit) << c.words[0];
    EXPECT_EQ(r.err.rfind(c.err_starts, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.lines) << r.err;
  }
}

TEST_F(Tool, ASilentReaderIsNamedWithItsSpeedAndTheProbe) {
  sim_->add_faults("silence,always");
  tooltest::ToolRun r = ktic({"status"});
  EXPECT_EQ(r.exit, 5);  // the open's version request is not answered
  const std::string dev = reader();
  EXPECT_EQ(r.err, "ktic: no answer from the reader on " + dev + " at 9600 bit/s (-136)\n" +
                       "ktic: next: is it switched on? if it is set to another line speed: ktic --device " + dev +
                       " speed probe\n");
}

// Broken answers are answers: the reader is there, the line or the reader
// garbles them.
TEST_F(Tool, BrokenAnswersAtOpenAreNotCalledSilence) {
  sim_->add_faults("bcc,always");
  const tooltest::ToolRun r = ktic({"status"});
  EXPECT_EQ(r.exit, 5);
  EXPECT_EQ(r.err, "ktic: the reader on " + reader() +
                       " answers at 9600 bit/s, but its answers are broken (a bad check byte or lead byte) (-136)\n"
                       "ktic: next: see them with --trace; a line at another speed than the reader's garbles them "
                       "too: ktic --device " + reader() + " speed probe\n");
}

// Every speed the library opens a serial line at is taken.
TEST_F(Tool, TheFastLineSpeedsAreTaken) {
  for (long speed : {57600L, 115200L}) {
    sim_.reset();
    ktic::sim::Options o;
    o.link = reader();
    o.speed = speed;
    sim_ = std::make_unique<ktic::sim::VirtualReader>(o);
    std::string err;
    ASSERT_TRUE(sim_->start(&err)) << err;
    const tooltest::ToolRun r = ktic({"--speed", std::to_string(speed), "status"});
    EXPECT_EQ(r.exit, 0) << speed << ": " << r.err;
  }
}

// One reader named twice would be opened twice: said as it is.
TEST_F(Tool, ADeviceNamedTwiceIsSaidSo) {
  fs::create_symlink(reader(), dir_.file("again"));
  for (const std::string &second : {reader(), dir_.file("again")}) {
    const tooltest::ToolRun r = ktic({"--device", second, "issue", dir_.file("none.dst")});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "ktic: " + second + " is named twice with --device: each reader once\n");
  }
}

}  // namespace
