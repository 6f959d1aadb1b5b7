// Shared by the EEPROM and flash wire tests: a call, the replies the
// scripted reader gives it, and the request frames it must send.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ktic.h"
#include "support/wire_fixture.h"
#include "test_util.h"

namespace eeprom_wire {

using testing_support::Bytes;
using testing_support::response;

inline Bytes ok(const Bytes &data = {}) { return response(0, data); }

// Request frames are written without their BCC; the runner checks it apart.
struct Case {
  const char *name;
  std::function<int(int)> call;
  std::vector<Bytes> replies;
  std::vector<std::string> requests;
  int rc;
};

class EepromWire : public testing_support::WireTest {
 protected:
  // The frames sent so far, each checked for its BCC and written without it.
  std::vector<std::string> requests_without_bcc() {
    std::vector<std::string> got;
    for (const Bytes &r : reader->requests()) {
      EXPECT_EQ(r.back(), cr_bcc(static_cast<kt_int>(r.size() - 1), r.data())) << hex(r);
      got.push_back(hex(r.data(), r.size() - 1));
    }
    return got;
  }
};

class FrameTest : public EepromWire, public ::testing::WithParamInterface<Case> {
 protected:
  void run(const Case &c) {
    ASSERT_GE(open_link(), 0);
    for (const Bytes &r : c.replies) reader->reply(r);
    EXPECT_EQ(c.call(fd), c.rc);
    EXPECT_EQ(requests_without_bcc(), c.requests);
  }
};

inline std::string case_name(const ::testing::TestParamInfo<Case> &i) { return i.param.name; }
// The case as the test listing (and so CTest's test name) shows it; without
// this, gtest would print the struct's raw bytes, which differ from build to build.
inline void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// "AA 61 00 07 TT 00 00 AH AL 00 NN" for a read of n units at addr.
inline std::string read_frame(uint8_t type, unsigned addr, unsigned n) {
  const Bytes b{0xAA, 0x61, 0x00, 0x07, type, 0x00, 0x00, uint8_t(addr >> 8), uint8_t(addr), uint8_t(n >> 8), uint8_t(n)};
  return hex(b);
}

// "AA WW 00 LL TT 00 00 AH AL D1 .. DN" for a write of data at addr.
inline std::string write_frame(uint8_t cmd, uint8_t type, unsigned addr, const Bytes &data) {
  Bytes b{0xAA, cmd, 0x00, uint8_t(data.size() + 5), type, 0x00, 0x00, uint8_t(addr >> 8), uint8_t(addr)};
  b.insert(b.end(), data.begin(), data.end());
  return hex(b);
}

}  // namespace eeprom_wire
