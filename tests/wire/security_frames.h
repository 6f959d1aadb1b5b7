// Frame tables for the security memory cards: each case is one call against
// the scripted reader, the replies it gets, the exact request frames it must
// send (hex, BCC left out and checked apart), its result, and what it must
// leave in the caller's buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/flavour.h"
#include "ktic.h"
#include "support/wire_fixture.h"
#include "test_util.h"

namespace sectest {

using testing_support::Bytes;
using testing_support::response;

constexpr bool kWin = ktic::kFlavour == ktic::Flavour::Windows;

struct Case {
  const char *name;
  std::function<int(int)> call;
  std::vector<Bytes> replies;
  std::vector<std::string> requests;  // hex, BCC left out
  int rc;
  std::function<void()> then = nullptr;  // further checks of buffers and counts
};

inline Bytes ok(const Bytes &data = {}) { return response(0, data); }

// The request AA cmd 00 L type p0 p1 p2 p3 data, as hex without its BCC.
inline std::string frame(uint8_t cmd, uint8_t type, uint32_t param, const Bytes &data) {
  Bytes f;
  f.reserve(9 + data.size());
  for (uint8_t b : {uint8_t(0xAA), cmd, uint8_t(0x00), static_cast<uint8_t>(5 + data.size()), type,
                    static_cast<uint8_t>(param >> 24), static_cast<uint8_t>(param >> 16),
                    static_cast<uint8_t>(param >> 8), static_cast<uint8_t>(param)})
    f.push_back(b);
  for (uint8_t b : data) f.push_back(b);
  return hex(f);
}
inline std::string read_frame(uint8_t cmd, uint8_t type, uint32_t param, unsigned count) {
  return frame(cmd, type, param, {static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
}

// A buffer the calls of a table fill; reset before each case.
inline unsigned char g_buf[2048];
inline kt_int g_count;

class FrameTable : public testing_support::WireTest, public ::testing::WithParamInterface<Case> {
 protected:
  void run_case() {
    const Case &c = GetParam();
    std::memset(g_buf, 0xEE, sizeof g_buf);
    g_count = -7;
    ASSERT_GE(open_link(), 0);
    for (const Bytes &r : c.replies) reader->reply(r);
    EXPECT_EQ(c.call(fd), c.rc);
    std::vector<std::string> got;
    for (const Bytes &r : reader->requests()) {
      EXPECT_EQ(r.back(), cr_bcc(static_cast<kt_int>(r.size() - 1), r.data())) << hex(r);
      got.push_back(hex(r.data(), r.size() - 1));
    }
    EXPECT_EQ(got, c.requests);
    if (c.then) c.then();
  }
};

inline std::string case_name(const ::testing::TestParamInfo<Case> &i) { return i.param.name; }
// The case as the test listing (and so CTest's test name) shows it; without
// this, gtest would print the struct's raw bytes, which differ from build to build.
inline void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

}  // namespace sectest

// One parametrised suite over a table of cases.
#define SECURITY_FRAME_TABLE(Suite, cases)                              \
  class Suite : public ::sectest::FrameTable {};                        \
  TEST_P(Suite, ExactFramesAndResult) { run_case(); }                   \
  INSTANTIATE_TEST_SUITE_P(Security, Suite, ::testing::ValuesIn(cases), \
                           ::sectest::case_name)
