// The pieces of the line that need no pty: the request parser, the terminal
// filter and the fault rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "terminal_aux.h"
#include "faults.h"
#include "raw_link.h"
#include "link/frame.h"

using namespace ktic;
using namespace ktic::sim;
using simtest::Bytes;

namespace {

struct ParseCase {
  const char *name;
  Bytes stream;
  int frames;        // frames handed out
  int bad;           // frames dropped (bad length or BCC)
  uint8_t last_cmd;  // command of the last frame handed out
};

TEST(RequestParser, TakesFramesOutOfAnyStream) {
  const Bytes status = simtest::reader_request(0xB9);
  const Bytes write = simtest::write_mem(0x10, {1, 2, 3});
  Bytes bad_bcc = status;
  bad_bcc.back() ^= 1;
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const ParseCase cases[] = {
      {"one frame", status, 1, 0, 0xB9},
      {"noise before", cat({{0x00, 0x55, 0xFF}, write}), 1, 0, 0xB6},
      {"two back to back", cat({status, write}), 2, 0, 0xB6},
      {"bad bcc, then good", cat({bad_bcc, write}), 1, 1, 0xB6},
      {"length below 5", cat({{0xAA, 0xB9, 0x00, 0x04}, status}), 1, 1, 0xB9},
      {"longest frame", simtest::write_mem(0, Bytes(250, 0x5A)), 1, 0, 0xB6},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.name);
    RequestParser p;
    int frames = 0, bad = 0;
    uint8_t last = 0;
    for (uint8_t b : c.stream) {
      switch (p.feed(b)) {
        case RequestParser::Step::Frame:
          ++frames;
          last = p.frame().cmd;
          break;
        case RequestParser::Step::BadBcc:
        case RequestParser::Step::BadLength:
          ++bad;
          break;
        default:
          break;
      }
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(bad, c.bad);
    EXPECT_EQ(last, c.last_cmd);
    EXPECT_EQ(p.partial(), 0u);
  }
}

TEST(RequestParser, FrameFieldsComeFromTheirOffsets) {
  RequestParser p;
  const Bytes f = simtest::request(0x61, 0x79, 0x0B000190, {0x00, 0x10});
  RequestParser::Step last = RequestParser::Step::More;
  for (uint8_t b : f) last = p.feed(b);
  ASSERT_EQ(last, RequestParser::Step::Frame);
  EXPECT_EQ(p.frame().cmd, 0x61);
  EXPECT_EQ(p.frame().type, 0x79);
  EXPECT_EQ(p.frame().param, 0x0B000190u);
  ASSERT_EQ(p.frame().n, 2u);
  EXPECT_EQ(p.frame().data[1], 0x10);
}

TEST(ResponseEncoder, MatchesTheWire) {
  EXPECT_EQ(encode_response(0, nullptr, 0), (Bytes{0x55, 0x00, 0x00, 0x00, 0x55}));
  EXPECT_EQ(encode_response(0x83, {}), (Bytes{0x55, 0x83, 0x00, 0x00, 0xD6}));
  EXPECT_EQ(encode_response(0, {0x01}), (Bytes{0x55, 0x00, 0x00, 0x01, 0x01, 0x55}));
}

TEST(AuxStrings, ParseEscapes) {
  struct Case {
    const char *arg;
    bool ok;
    std::string w, a;
  } cases[] = {
      {"\\033[5i,\\033[4i", true, "\033[5i", "\033[4i"},
      {"\\x1b[5i,\\e[4i", true, "\033[5i", "\033[4i"},
      {"a\\,b,\\\\", true, "a,b", "\\"},
      {"W", false, "", ""},
      {"W,", false, "", ""},
      {"a,b,c", false, "", ""},
      {"\\03,x", false, "", ""},
      {"\\xg1,x", false, "", ""},
      {"\\q,x", false, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg);
    std::string err;
    auto s = parse_aux(c.arg, &err);
    ASSERT_EQ(s.has_value(), c.ok) << err;
    if (c.ok) {
      EXPECT_EQ(s->start, c.w);
      EXPECT_EQ(s->end, c.a);
    } else {
      EXPECT_FALSE(err.empty());
    }
  }
}

// Wraps each data byte in W and A, as the host's terminal mode does.
Bytes wrap(const Bytes &data, const std::string &w, const std::string &a) {
  Bytes out;
  for (uint8_t b : data) {
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(b);
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

TEST(AuxFilter, PassesOnlyWhatIsBetweenStartAndEnd) {
  const std::string w = "\033[5i", a = "\033[4i";
  // Data bytes that look like the start of A or W must come through.
  const Bytes data = {0xAA, 0x1B, 0x1B, '[', '4', 0x1B, '[', '5', 'i', 0x00, 0x55};
  Bytes line = {'\033', 'c', '\033', '['};  // other terminal strings on the screen
  Bytes wrapped = wrap(data, w, a);
  line.insert(line.end(), wrapped.begin(), wrapped.end());
  line.insert(line.end(), {'\033', '[', '?', '5', 'h'});

  AuxFilter f({w, a});
  Bytes out;
  for (uint8_t b : line) f.feed(b, out);
  EXPECT_EQ(out, data);
  EXPECT_FALSE(f.in_aux());
}

TEST(AuxFilter, BytesOutsideTheWindowAreDropped) {
  AuxFilter f({"\033[5i", "\033[4i"});
  Bytes out;
  for (uint8_t b : simtest::reader_request(0xB9)) f.feed(b, out);
  EXPECT_TRUE(out.empty());
}

TEST(FaultSpec, RejectsWhatItCannotMean) {
  const char *bad[] = {
      "drop",         "cut",           "status",      "status=0",  "status=256", "lead=0x55",
      "bcc=3",        "silence,p=1.5", "silence,p=x", "slow,at=x", "bcc,at=2",   "silence,cmd=zz",
      "silence,foo=1", "silence,times=-1", "slow=0",  "silence,once=2",
  };
  for (const char *spec : bad) {
    std::string err;
    EXPECT_FALSE(FaultPlan::parse(spec, &err)) << spec;
    EXPECT_FALSE(err.empty()) << spec;
  }
  for (const char *spec : {"", " ; ", "silence", "status=0x85,cmd=b9,times=2;bcc,p=0.1,seed=7",
                           "slow=1500,at=4;silence", "noise=3,cmd=0xB7,skip=2,always"})
    EXPECT_TRUE(FaultPlan::parse(spec, nullptr)) << spec;
}

// Which of `requests` (command bytes) a plan spoils, as a string of 0/1.
std::string fired(const std::string &spec, const Bytes &requests) {
  auto plan = FaultPlan::parse(spec, nullptr);
  std::string out;
  for (uint8_t cmd : requests) out += plan->next(cmd) ? '1' : '0';
  return out;
}

TEST(FaultSpec, CountsFilterAndSkip) {
  const Bytes b9x6(6, 0xB9);
  EXPECT_EQ(fired("silence", b9x6), "100000");
  EXPECT_EQ(fired("silence,times=3", b9x6), "111000");
  EXPECT_EQ(fired("silence,always", b9x6), "111111");
  EXPECT_EQ(fired("silence,skip=2,times=2", b9x6), "001100");
  const Bytes mixed = {0xB0, 0xB7, 0xB9, 0xB7, 0xB7};
  EXPECT_EQ(fired("bcc,cmd=b7,times=2", mixed), "01010");
  EXPECT_EQ(fired("bcc,cmd=b7,skip=1", mixed), "00010");
  // The first rule that fires takes the request; the second waits its turn.
  EXPECT_EQ(fired("silence,cmd=b7;bcc", mixed), "11000");
}

TEST(FaultSpec, ProbabilityFollowsItsSeed) {
  const Bytes many(2000, 0xB9);
  const std::string a = fired("bcc,p=0.25,seed=42", many);
  EXPECT_EQ(a, fired("bcc,p=0.25,seed=42", many));
  EXPECT_NE(a, fired("bcc,p=0.25,seed=43", many));
  const auto hits = std::count(a.begin(), a.end(), '1');
  EXPECT_GT(hits, 400);
  EXPECT_LT(hits, 600);
  EXPECT_EQ(fired("bcc,p=0", many).find('1'), std::string::npos);
  const std::string capped = fired("bcc,p=0.5,times=3", many);
  EXPECT_EQ(std::count(capped.begin(), capped.end(), '1'), 3);
}

TEST(FaultShape, SpoilsTheFrameAsTold) {
  const Bytes frame = simtest::response(0, {1, 2, 3});
  auto one = [&](const std::string &spec) {
    auto plan = FaultPlan::parse(spec, nullptr);
    auto f = plan->next(0xB7);
    return shape(frame, &*f);
  };
  EXPECT_TRUE(one("silence").empty());
  EXPECT_TRUE(one("cut=0").empty());
  EXPECT_EQ(one("cut=3")[0].bytes, Bytes(frame.begin(), frame.begin() + 3));
  EXPECT_EQ(one("cut=99")[0].bytes, frame);
  EXPECT_EQ(one("lead=0xA5")[0].bytes[0], 0xA5);
  EXPECT_NE(simtest::xor_of(one("bcc")[0].bytes), 0);
  auto slow = one("slow=900,at=2");
  ASSERT_EQ(slow.size(), 2u);
  EXPECT_EQ(slow[0].bytes, Bytes(frame.begin(), frame.begin() + 2));
  EXPECT_EQ(slow[1].delay_ms, 900);
  EXPECT_EQ(slow[1].bytes, Bytes(frame.begin() + 2, frame.end()));
  auto noise = one("noise=5,seed=3");
  ASSERT_EQ(noise.size(), 2u);
  EXPECT_EQ(noise[0].bytes.size(), 5u);
  EXPECT_EQ(noise[1].bytes, frame);
  EXPECT_EQ(shape(frame, nullptr)[0].bytes, frame);
}

}  // namespace
