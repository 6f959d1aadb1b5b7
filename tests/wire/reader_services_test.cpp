// Reader services on the wire: the exact request frames, how replies become
// results, and what reaches the caller's buffers.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <functional>

#include "common/flavour.h"
#include "ktic.h"
#include "support/wire_fixture.h"
#include "test_util.h"

using namespace testing_support;
using ktic::Flavour;
using ktic::kFlavour;

namespace {

// True only in the Windows build; several cases below branch on it where that build sends other
// bytes or returns another code.
constexpr bool kWin = kFlavour == Flavour::Windows;

// Request frames are written without their BCC; the test checks it apart.
struct Case {
  // Also becomes the test name through the generator on the INSTANTIATE line, so it must stay
  // unique and hold only letters, digits and underscores.
  const char *name;
  // Gets the descriptor of the opened link and returns the library's result code.
  std::function<int(int)> call;
  // Queued on the fake reader before the call and consumed in order, as eeprom_whole shows with
  // its three pieces; an empty list pairs with cases refused before any frame goes out.
  std::vector<Bytes> replies;
  std::vector<std::string> requests;  // hex, BCC left out
  // Zero on success; a reply status s comes back as -s, so response(0x21) in beep_status yields
  // -0x21.
  int rc;
};

// Names a case in test output (its bytes include padding).
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// A reply with status 0 followed by the given data bytes.
Bytes ok(const Bytes &data = {}) { return response(0, data); }

// The output targets are static so the capture-free lambdas can name them and they outlive this
// function; pw and data144 are locals, so the lambdas using them capture copies.
std::vector<Case> cases() {
  static kt_int state;
  static unsigned char buf[400];
  static kt_long value;
  // dvsc_write_readback_differs answers the read-back with 01 02 04 against these 01 02 03, so
  // both frames go out and the mismatch gives -129.
  const unsigned char pw[3] = {1, 2, 3};
  // 144 bytes is the largest piece one frame carries here; its write frame has length byte 0x95,
  // five header bytes plus 144 data bytes, the same rule that gives 07 for a read request with two
  // data bytes.
  std::vector<uint8_t> data144(144, 0x11);
  // Worked values: 384 EEPROM bytes are read as 144 at 0x000, 144 at 0x090 and 96 at 0x120; a
  // start outside 0..383 gives -144, a zero length or one running past 383 gives -143; dv_beep
  // sends 300 as FF and -1 as 02; 258 goes out as 02 01 00 00, lowest byte first.
  return {
      {"status_card", [](int fd) { return get_status(fd, &state); }, {ok({1})}, {"AA B9 00 05 80 00 00 00 00"}, 0},
      {"status0_password", [](int fd) { return get_status0(fd, &state); }, {response(0x83)},
       {"AA B9 00 05 80 00 00 00 00"}, -131},
      {"turn_on", turn_on, {ok()}, {"AA B2 00 05 80 00 00 00 00"}, 0},
      {"turn_off", turn_off, {ok()}, {"AA B3 00 05 80 00 00 00 00"}, 0},
      {"auto_pull", auto_pull, {ok()}, {"AA B8 00 05 80 00 00 00 00"}, 0},
      {"beep_300_is_FF", [](int fd) { return dv_beep(fd, 300); }, {ok()}, {"AA B4 00 07 80 00 00 00 00 00 FF"}, 0},
      {"beep_minus1_is_02", [](int fd) { return dv_beep(fd, -1); }, {ok()}, {"AA B4 00 07 80 00 00 00 00 00 02"}, 0},
      {"beep_0", [](int fd) { return dv_beep(fd, 0); }, {ok()},
       {kWin ? "AA B4 00 07 80 00 00 00 00 00 FF" : "AA B4 00 07 80 00 00 00 00 00 00"}, 0},
      {"beep_status", [](int fd) { return dv_beep(fd, 10); }, {response(0x21)}, {"AA B4 00 07 80 00 00 00 00 00 0A"}, -0x21},
      {"snr", [](int fd) { return srd_snr(fd, 16, buf); }, {ok(Bytes(16, 7))}, {"AA B7 00 07 80 00 00 01 90 00 10"}, 0},
      {"snr_len15", [](int fd) { return srd_snr(fd, 15, buf); }, {}, {}, -143},
      {"eeprom_whole", [](int fd) { return srd_eeprom(fd, 0, 384, buf); }, {ok(Bytes(144)), ok(Bytes(144)), ok(Bytes(96))},
       {"AA B7 00 07 80 00 00 00 00 00 90", "AA B7 00 07 80 00 00 00 90 00 90", "AA B7 00 07 80 00 00 01 20 00 60"}, 0},
      {"eeprom_last_byte", [](int fd) { return srd_eeprom(fd, 383, 1, buf); }, {ok({9})},
       {"AA B7 00 07 80 00 00 01 7F 00 01"}, 0},
      {"eeprom_past_end", [](int fd) { return srd_eeprom(fd, 383, 2, buf); }, {}, {}, -143},
      {"eeprom_address", [](int fd) { return srd_eeprom(fd, 384, 1, buf); }, {}, {}, -144},
      {"eeprom_negative", [](int fd) { return srd_eeprom(fd, -1, 1, buf); }, {}, {}, -144},
      {"eeprom_len0", [](int fd) { return srd_eeprom(fd, 0, 0, buf); }, {}, {}, -143},
      {"eeprom_second_piece_fails", [](int fd) { return srd_eeprom(fd, 0, 200, buf); }, {ok(Bytes(144)), response(0x10)},
       {"AA B7 00 07 80 00 00 00 00 00 90", "AA B7 00 07 80 00 00 00 90 00 38"}, -0x10},
      {"eeprom_write_piece", [data144](int fd) { return swr_eeprom(fd, 0, 144, data144.data()); }, {ok()},
       {"AA B6 00 95 80 00 00 00 00 " + hex(data144)}, 0},
      {"eeprom_write_address", [data144](int fd) { return swr_eeprom(fd, 400, 1, data144.data()); }, {}, {}, -144},
      {"ver_len11", [](int fd) { return srd_ver(fd, 11, buf); }, {}, {}, -143},
      {"dvsc_read", [](int fd) { return srd_dvsc(fd, 3, buf); }, {ok({1, 2, 3})}, {"AA B7 00 07 80 00 00 01 82 00 03"}, 0},
      {"dvsc_len4", [](int fd) { return srd_dvsc(fd, 4, buf); }, {}, {}, -143},
      {"dvsc_write_readback_differs", [pw](int fd) { return swr_dvsc(fd, 3, pw); }, {ok(), ok({1, 2, 4})},
       {"AA B6 00 08 80 00 00 01 82 01 02 03", "AA B7 00 07 80 00 00 01 82 00 03"}, -129},
      {"dvsc_compare_wrong", [pw](int fd) { return cmp_dvsc(fd, 3, pw); }, {response(0x84)},
       {"AA B5 00 08 80 00 00 01 82 01 02 03"}, -0x84},
      {"password_mode5_off", [](int fd) { return setsc_md(fd, 5); }, {ok(), ok({0xFF})},
       {"AA B6 00 06 80 00 00 01 81 FF", "AA B7 00 07 80 00 00 01 81 00 01"}, 0},
      {"password_mode0_on", [](int fd) { return setsc_md(fd, 0); }, {ok(), ok({0xFF})},
       {"AA B6 00 06 80 00 00 01 81 00", "AA B7 00 07 80 00 00 01 81 00 01"}, -129},
      {"value_read", [](int fd) { return val_read(fd, &value); }, {ok({0x02, 0x01, 0, 0})},
       {"AA B7 00 07 80 00 00 01 85 00 04"}, 0},
      {"value_write_258", [](int fd) { return swr_value(fd, 258); }, {ok()}, {"AA B6 00 09 80 00 00 01 85 02 01 00 00"}, 0},
      {"value_set_checked", [](int fd) { return val_set(fd, -1); }, {ok(), ok({0xFF, 0xFF, 0xFF, 0xFF})},
       {"AA B6 00 09 80 00 00 01 85 FF FF FF FF", "AA B7 00 07 80 00 00 01 85 00 04"}, 0},
      // A reply that carries fewer data bytes than the request needs is an
      // error, never stale bytes handed over as data.
      {"snr_short_reply", [](int fd) { return srd_snr(fd, 16, buf); }, {ok(Bytes(10, 7))},
       {"AA B7 00 07 80 00 00 01 90 00 10"}, -130},
      {"status_without_state_byte", [](int fd) { return get_status0(fd, &state); }, {ok()},
       {"AA B9 00 05 80 00 00 00 00"}, -130},
  };
}

// gtest builds a new fixture for each Case, so the reader's queues start empty every run.
class ReaderWire : public WireTest, public ::testing::WithParamInterface<Case> {};

// Checks the return code, that each sent frame ends in a matching BCC, and the frames without that
// byte.
TEST_P(ReaderWire, ExactFramesAndResult) {
  const Case &c = GetParam();
  ASSERT_GE(open_link(), 0);
  // Replies are queued before the call because the library reads them during it.
  for (const Bytes &r : c.replies) reader->reply(r);
  EXPECT_EQ(c.call(fd), c.rc);
  std::vector<std::string> got;
  for (const Bytes &r : reader->requests()) {
    // The checksum is the last byte; the full frames elsewhere in this file match the XOR of the
    // bytes before it, e.g. AA^B9^05^80 = 96.
    EXPECT_EQ(r.back(), cr_bcc(static_cast<kt_int>(r.size() - 1), r.data())) << hex(r);
    got.push_back(hex(r.data(), r.size() - 1));
  }
  // An empty expected list also proves that no frame was sent.
  EXPECT_EQ(got, c.requests);
}

INSTANTIATE_TEST_SUITE_P(Reader, ReaderWire, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

using ReaderData = WireTest;

TEST_F(ReaderData, StatusFullFrameAndCardStates) {
  ASSERT_GE(open_link(), 0);
  struct {
    Bytes reply;
    int rc;
    int state;
  } rows[] = {
      {response(0x86, {0x03}), 0, 0},  // no card, whatever the state byte says
      {response(0x89), 0, 0},
      {response(0x00, {0x05}), 0, 1},  // a state above 3 is 1
      {response(0x00, {0x02}), 0, 2},  // SAM slot
  };
  for (auto &row : rows) {
    reader->reply(row.reply);
    // 77 is a marker no row expects, so each row shows get_status0 overwrote the state.
    kt_int st = 77;
    EXPECT_EQ(get_status0(fd, &st), row.rc);
    EXPECT_EQ(st, row.state);
  }
  // sent() keeps the BCC, unlike requests() in the table: 96 = AA^B9^05^80.
  EXPECT_EQ(sent()[0], "AA B9 00 05 80 00 00 00 00 96");
}

TEST_F(ReaderData, GetStatusRetriesTransientFailures) {
  ASSERT_GE(open_link(), 0);
  // Three failed attempts, then a good one: the Unix builds try four times,
  // the Windows build three.
  for (int i = 0; i < 3; ++i) reader->reply(response(0x21));
  // Only reached by the Unix builds, whose fourth attempt consumes it.
  reader->reply(response(0, {1}));
  kt_int st = -1;
  EXPECT_EQ(get_status(fd, &st), kWin ? -0x21 : 0);
  // Windows stops after its three attempts, leaving the good reply unrequested.
  EXPECT_EQ(reader->requests().size(), kWin ? 3u : 4u);
  // -1 survives because the Windows build never saw a good reply.
  EXPECT_EQ(st, kWin ? -1 : 1);
}

TEST_F(ReaderData, VersionCopiesWhatCameAndLeavesTheRest) {
  ASSERT_GE(open_link(), 0);
  // Twelve bytes come back although 18 are asked for, the 12 in the request frame below.
  reader->reply(response(0, Bytes{'R', 'D', 'V', 'L', 'T', '-', '1', '2', '3', '4', '5', '6'}));
  unsigned char buf[18];
  std::memset(buf, '#', sizeof buf);
  ASSERT_EQ(srd_ver(fd, 18, buf), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 18), "RDVLT-123456######");
  // BCC 8F = AA^B0^07^80^12.
  EXPECT_EQ(sent()[0], "AA B0 00 07 80 00 00 00 00 00 12 8F");
#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
  // After this exchange Reader_Type reads 1 in the non-Windows builds.
  EXPECT_EQ(Reader_Type, 1);
#endif
}

TEST_F(ReaderData, FailedExchangeLeavesTheBufferUntouched) {
  ASSERT_GE(open_link(), 0);
  // The failing reply still carries 16 data bytes, so copying before the status check would show
  // up as 0xEE in buf.
  reader->reply(response(0x10, Bytes(16, 0xEE)));
  unsigned char buf[16];
  std::memset(buf, 0x42, sizeof buf);
  EXPECT_EQ(srd_snr(fd, 16, buf), -0x10);
  for (unsigned char b : buf) ASSERT_EQ(b, 0x42);
}

TEST_F(ReaderData, SetBaudKeepsTheParallelModeBits) {
  ASSERT_GE(open_link(), 0);
  struct {
    long baud;
    uint8_t old;
    uint8_t written;
    bool windows_only;
  } rows[] = {
      {57600, 0xF4, kWin ? uint8_t(0xF8) : uint8_t(0xF4), false},  // Unix cannot write 57600: 9600
      {19200, 0x04, 0x05, false},
      {14400, 0xF5, 0xF4, false},  // unknown speed: 9600
      {0, 0xF5, 0x05, true},       // Windows: half-byte mode, speed kept
      {1, 0x05, 0xF5, true},       // Windows: full-byte mode, speed kept
  };
  for (auto &row : rows) {
    if (row.windows_only && !kWin) continue;
    // Empties the reader so sent() holds only this row's two frames.
    reader->clear();
    // First reply answers the read of the current mode byte, the second acknowledges the write.
    reader->reply(response(0, {row.old}));
    reader->reply(response(0));
    ASSERT_EQ(set_baud(fd, row.baud), 0) << row.baud;
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    // Reads one byte at 0x0180; the expected BCC is the XOR of the non-zero header bytes, zero
    // bytes leaving an XOR unchanged.
    EXPECT_EQ(s[0], "AA B7 00 07 80 00 00 01 80 00 01 " + hex(std::vector<uint8_t>{uint8_t(0xAA ^ 0xB7 ^ 0x07 ^ 0x80 ^ 0x01 ^ 0x80 ^ 0x01)}));
    // 29 characters cover ten bytes and stop before the BCC. Row 19200 turns 04 into 05 and row
    // 14400 turns F5 into F4: the low half is replaced, the high half kept.
    EXPECT_EQ(s[1].substr(0, 29), "AA B1 00 06 80 00 00 00 00 " + hex(&row.written, 1)) << row.baud;
  }
}

TEST_F(ReaderData, CounterArithmetic) {
  // if constexpr still compiles the rest of the body, so the #if below is what keeps the val_dec
  // and val_inc calls out of the Windows build.
  if constexpr (kWin) GTEST_SKIP() << "val_inc and val_dec are not in the Windows build";
#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
  ASSERT_GE(open_link(), 0);
  // val_dec of exactly the counter leaves 0.
  reader->reply(response(0, {5, 0, 0, 0}));
  reader->reply(response(0));
  reader->reply(response(0, {0, 0, 0, 0}));
  EXPECT_EQ(val_dec(fd, 5), 0);
  // sent()[1] is the write; 38 characters are its 13 bytes without BCC, holding 5 - 5 = 0.
  EXPECT_EQ(sent()[1].substr(0, 38), "AA B6 00 09 80 00 00 01 85 00 00 00 00");
  // One more than the counter: -135 and nothing written.
  reader->clear();
  reader->reply(response(0, {5, 0, 0, 0}));
  // Only the read frame goes out, as the next line checks.
  EXPECT_EQ(val_dec(fd, 6), -135);
  EXPECT_EQ(sent().size(), 1u);
  // val_inc wraps at 32 bits and does not refuse it.
  reader->clear();
  // 0x7FFFFFFF plus 1 is written as 00 00 00 80.
  reader->reply(response(0, {0xFF, 0xFF, 0xFF, 0x7F}));
  reader->reply(response(0));
  reader->reply(response(0, {0x00, 0x00, 0x00, 0x80}));
  EXPECT_EQ(val_inc(fd, 1), 0);
  EXPECT_EQ(sent()[1].substr(0, 38), "AA B6 00 09 80 00 00 01 85 00 00 00 80");
  // A read-back that differs is -129.
  reader->clear();
  reader->reply(response(0, {1, 0, 0, 0}));
  reader->reply(response(0));
  reader->reply(response(0, {1, 0, 0, 0}));
  // The read-back still shows 1 where 2 was written.
  EXPECT_EQ(val_inc(fd, 1), -129);
#endif
}

}  // namespace
