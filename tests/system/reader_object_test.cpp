// The reader object interface end to end against the virtual reader: each
// family of operations, what a chip cannot do, buffers too small, bad input
// and a closed reader.
#include <cerrno>
#include <cstring>
#include <functional>

#include "security_sys.h"
#include "support/guarded.h"

using namespace systest;
using testing_support::Guarded;

namespace {

class ReaderObject : public SecuritySystem {
 protected:
  void TearDown() override {
    if (r_) ktic_close(r_);
    r_ = nullptr;
    SecuritySystem::TearDown();
  }
  // Starts the virtual reader with a card of this kind and opens it as an object.
  void start_object(const std::string &kind, const ktic_options *opts = nullptr) {
    ktic::sim::Options o = options();
    o.state_file.clear();
    o.card = kind;
    start(o);
    ASSERT_EQ(ktic_open(device().c_str(), opts, &r_), 0);
  }
  std::string device() {
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
    ::setenv("KTIC_COM7", link_path().c_str(), 1);
    return "COM7";
#else
    return link_path();
#endif
  }
  ktic_error last_error() {
    ktic_error e;
    std::memset(&e, 0, sizeof e);
    e.size = sizeof e;
    EXPECT_EQ(ktic_reader_error(r_, &e), 0);
    return e;
  }

  ktic_reader *r_ = nullptr;
};

const unsigned char kFresh4442[3] = {0xFF, 0xFF, 0xFF};

TEST_F(ReaderObject, ReaderServices) {
  start_object("none");
  char version[19];
  ASSERT_EQ(ktic_version(r_, version, sizeof version), 0);
  EXPECT_STREQ(version, ktic::sim::kDefaultVersion);
  unsigned char snr[16];
  ASSERT_EQ(ktic_serial_number(r_, snr, sizeof snr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(snr), 16), "KTSIM00000000001");

  int state = -1;
  ASSERT_EQ(ktic_status(r_, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(ktic_eject(r_), -0x86);  // no card to eject
  ASSERT_TRUE(sim().insert_card("sle4442"));
  ASSERT_EQ(ktic_status(r_, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(ktic_power(r_, 1), 0);
  EXPECT_EQ(ktic_power(r_, 0), 0);
  EXPECT_EQ(ktic_beep(r_, 5), 0);
  EXPECT_EQ(sim().beeps(), 1u);
  EXPECT_EQ(ktic_beep(r_, 256), KT_ERR_ARGUMENT);
  EXPECT_EQ(ktic_eject(r_), 0);
  EXPECT_EQ(sim().card_kind(), "none");

  Bytes data = pattern(300, 4);
  ASSERT_EQ(ktic_memory_write(r_, 10, data.data(), data.size()), 0);
  Bytes back(300);
  ASSERT_EQ(ktic_memory_read(r_, 10, back.data(), back.size()), 0);
  EXPECT_EQ(back, data);

  int32_t value = -1;
  ASSERT_EQ(ktic_counter_set(r_, 1000), 0);
  if (ktic::kUnix) {
    ASSERT_EQ(ktic_counter_add(r_, 25), 0);
    ASSERT_EQ(ktic_counter_add(r_, -5), 0);
    EXPECT_EQ(ktic_counter_add(r_, -2000), KT_ERR_NEGATIVE);
  } else {
    EXPECT_EQ(ktic_counter_add(r_, 20), KT_ERR_UNSUPPORTED);
  }
  ASSERT_EQ(ktic_counter_read(r_, &value), 0);
  EXPECT_EQ(value, ktic::kUnix ? 1020 : 1000);

  const unsigned char pw[3] = {1, 2, 3};
  unsigned char got[3];
  ASSERT_EQ(ktic_password_change(r_, pw, 3), 0);
  ASSERT_EQ(ktic_password_read(r_, got, sizeof got), 0);
  EXPECT_EQ(Bytes(got, got + 3), Bytes(pw, pw + 3));
  EXPECT_EQ(ktic_password_present(r_, pw, 3), 0);
  EXPECT_EQ(ktic_password_present(r_, pw, 2), KT_ERR_LENGTH);
}

TEST_F(ReaderObject, Sle4442ThroughTheCardFamily) {
  start_object("sle4442");
  Bytes before(256);
  ASSERT_EQ(ktic_card_read(r_, "sle4442", 0, 0, 256, before.data(), before.size()), 0);
  const Bytes mem = card_memory();
  EXPECT_EQ(before, Bytes(mem.begin(), mem.begin() + 256));

  const unsigned char wrong[3] = {1, 2, 3};
  int tries = -1;
  EXPECT_EQ(ktic_card_present_code(r_, "sle4442", KTIC_CODE_SECURITY, 0, wrong, 3), kWrongCode);
  ASSERT_EQ(ktic_card_error_counter(r_, "sle4442", KTIC_CODE_SECURITY, 0, &tries), 0);
  EXPECT_EQ(tries, 2);
  ASSERT_EQ(ktic_card_present_code(r_, "SLE4442", KTIC_CODE_SECURITY, 0, kFresh4442, 3), 0);

  const Bytes data = pattern(100, 1);
  ASSERT_EQ(ktic_card_write(r_, "4442", 0, 100, data.data(), data.size()), 0);
  const Bytes after = card_memory();
  EXPECT_EQ(Bytes(after.begin() + 100, after.begin() + 200), data);

  unsigned char code[3];
  size_t len = 0;
  ASSERT_EQ(ktic_card_read_code(r_, "sle4442", KTIC_CODE_SECURITY, 0, code, sizeof code, &len), 0);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(Bytes(code, code + 3), Bytes(kFresh4442, kFresh4442 + 3));

  unsigned char bits[4];
  ASSERT_EQ(ktic_card_read_protection(r_, "sle4442", bits, sizeof bits), 0);
  EXPECT_EQ(ktic_card_check(r_, "sle4442"), 0);
  EXPECT_LT(ktic_card_check(r_, "sle4428"), 0);
  char name[8];
  ASSERT_EQ(ktic_card_detect(r_, name, sizeof name), 0);
  EXPECT_STREQ(name, "4442");
}

TEST_F(ReaderObject, ZonesAreasWordsAndPages) {
  start_object("at88sc102");
  unsigned char zone1[10];
  ASSERT_EQ(ktic_card_read(r_, "at88sc102", 1, 0, sizeof zone1, zone1, sizeof zone1), 0);
  const Bytes mem = card_memory();
  EXPECT_EQ(Bytes(zone1, zone1 + 10), Bytes(mem.begin() + 22, mem.begin() + 32));
  EXPECT_EQ(ktic_card_read(r_, "at88sc102", 3, 0, 1, zone1, 1), KT_ERR_ADDRESS);
  // A chip without zones takes only zone 0.
  EXPECT_EQ(ktic_card_read(r_, "24c02", 1, 0, 1, zone1, 1), KT_ERR_ARGUMENT);

  sim().insert_card("at93c46a");
  Bytes words = pattern(8, 7);
  // The length is the bytes given; half a word is refused before the wire.
  EXPECT_EQ(ktic_card_write(r_, "93c46a", 0, 4, words.data(), 7), KT_ERR_ARGUMENT);
  ASSERT_EQ(ktic_card_write(r_, "93c46a", 0, 4, words.data(), words.size()), 0);
  Bytes back(8);
  ASSERT_EQ(ktic_card_read(r_, "93c46a", 0, 4, 4, back.data(), back.size()), 0);
  EXPECT_EQ(back, words);
  ASSERT_EQ(ktic_card_erase(r_, "93c46a", 0, 0, 0), 0);
  ASSERT_EQ(ktic_card_read(r_, "93c46a", 0, 4, 4, back.data(), back.size()), 0);
  EXPECT_EQ(back, Bytes(8, 0xFF));
  EXPECT_EQ(ktic_card_erase(r_, "93c46a", 0, 4, 2), KT_ERR_ARGUMENT);  // only the whole chip

  sim().insert_card("at45d041");
  Bytes page = pattern(300, 9);
  ASSERT_EQ(ktic_card_write(r_, "45d041", 7, 200, page.data(), page.size()), 0);
  Bytes flash(300);
  ASSERT_EQ(ktic_card_read(r_, "45d041", 7, 200, flash.size(), flash.data(), flash.size()), 0);
  EXPECT_EQ(flash, page);
  unsigned char status = 0;
  ASSERT_EQ(ktic_card_flash_status(r_, "45d041", &status), 0);
  EXPECT_NE(status & 0x80, 0);  // ready
}

TEST_F(ReaderObject, CpuCardResetAndApdu) {
  start_object("cpu");
  unsigned char atr[KT_ATR_MAX];
  size_t atr_len = 0;
  ASSERT_EQ(ktic_reset(r_, KTIC_SLOT_CARD, atr, sizeof atr, &atr_len), 0);
  EXPECT_GT(atr_len, 2u);
  EXPECT_EQ(atr[0], 0x3B);
  const unsigned char challenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
  unsigned char reply[64];
  size_t n = 0;
  ASSERT_EQ(ktic_transmit(r_, KTIC_SLOT_CARD, challenge, sizeof challenge, reply, sizeof reply, &n), 0);
  ASSERT_EQ(n, 10u);
  EXPECT_EQ(reply[8], 0x90);
  EXPECT_EQ(reply[9], 0x00);
}

// What the chip does not have, and names that are no memory card.
TEST_F(ReaderObject, WhatAChipCannotDoHasItsOwnCode) {
  start_object("at24c02");
  const unsigned char code[3] = {0xFF, 0xFF, 0xFF};
  unsigned char b[4];
  int n;
  struct Row {
    const char *what;
    int rc;
    int want;
  } rows[] = {
      {"24c02 code", ktic_card_present_code(r_, "24c02", KTIC_CODE_SECURITY, 0, code, 3), KT_ERR_UNSUPPORTED},
      {"4442 erase code", ktic_card_present_code(r_, "4442", KTIC_CODE_ERASE, 0, code, 4), KT_ERR_UNSUPPORTED},
      {"4432 code", ktic_card_error_counter(r_, "sle4432", KTIC_CODE_SECURITY, 0, &n), KT_ERR_UNSUPPORTED},
      {"24c02 protection", ktic_card_read_protection(r_, "24c02", b, sizeof b), KT_ERR_UNSUPPORTED},
      {"4442 erase", ktic_card_erase(r_, "4442", 0, 0, 1), KT_ERR_UNSUPPORTED},
      {"4442 fuse", ktic_card_fuse(r_, "4442", 1), KT_ERR_UNSUPPORTED},
      {"24c64 write all", ktic_card_write_all(r_, "24c64"), KT_ERR_UNSUPPORTED},
      {"cpu read", ktic_card_read(r_, "cpu", 0, 0, 1, b, 1), KT_ERR_CARD},
      {"unknown", ktic_card_read(r_, "sle9999", 0, 0, 1, b, 1), KT_ERR_CARD},
      {"no name", ktic_card_read(r_, nullptr, 0, 0, 1, b, 1), KT_ERR_ARGUMENT},
      {"bad which", ktic_card_present_code(r_, "4442", 7, 0, code, 3), KT_ERR_ARGUMENT},
      {"bad flag", ktic_card_clear_flag(r_, "102", 1, 2), KT_ERR_ARGUMENT},
      {"bad slot", ktic_reset(r_, 2, b, sizeof b, nullptr), KT_ERR_ARGUMENT},
  };
  for (const Row &row : rows) EXPECT_EQ(row.rc, row.want) << row.what;
  // Nothing of these reached the reader.
  EXPECT_EQ(sim().counters().answered, 0u);

  ktic_card_info info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  ASSERT_EQ(ktic_card_get_info("SLE4442", &info), 0);
  EXPECT_STREQ(info.name, "4442");
  EXPECT_EQ(info.capacity, 256u);
  EXPECT_EQ(info.code_size, 3u);
  EXPECT_EQ(info.operations & (KTIC_CARD_CODE | KTIC_CARD_PROTECTION), KTIC_CARD_CODE | KTIC_CARD_PROTECTION);
  EXPECT_EQ(info.operations & KTIC_CARD_ERASE_CODE, 0u);
  ASSERT_EQ(ktic_card_get_info("at88sc1604", &info), 0);
  EXPECT_EQ(info.areas, 5u);
  info.size = 3;
  EXPECT_EQ(ktic_card_get_info("4442", &info), KT_ERR_OPTIONS);
}

// A buffer smaller than the answer: refused, and not a byte written to it
// or past it.
TEST_F(ReaderObject, BuffersTooSmallAreLeftUntouched) {
  start_object("sle4428");
  struct Row {
    const char *what;
    size_t size;
    std::function<int(unsigned char *, size_t)> call;
  } rows[] = {
      {"card read", 9, [&](unsigned char *b, size_t s) { return ktic_card_read(r_, "4428", 0, 0, 10, b, s); }},
      {"with protection", 19,
       [&](unsigned char *b, size_t s) { return ktic_card_read_with_protection(r_, "4428", 0, 10, b, s); }},
      {"code", 1,
       [&](unsigned char *b, size_t s) {
         size_t n = 0;
         return ktic_card_read_code(r_, "4428", KTIC_CODE_SECURITY, 0, b, s, &n);
       }},
      {"serial", 15, [&](unsigned char *b, size_t s) { return ktic_serial_number(r_, b, s); }},
      {"version", 5, [&](unsigned char *b, size_t s) { return ktic_version(r_, reinterpret_cast<char *>(b), s); }},
      {"password", 2, [&](unsigned char *b, size_t s) { return ktic_password_read(r_, b, s); }},
      {"detect", 4, [&](unsigned char *b, size_t s) { return ktic_card_detect(r_, reinterpret_cast<char *>(b), s); }},
  };
  for (const Row &row : rows) {
    Guarded buf(row.size);
    std::memset(buf.data(), Guarded::kFill, row.size);
    EXPECT_EQ(row.call(buf.data(), row.size), KT_ERR_BUFFER) << row.what;
    EXPECT_TRUE(buf.intact()) << row.what;
    EXPECT_EQ(Bytes(buf.data(), buf.data() + row.size), Bytes(row.size, Guarded::kFill)) << row.what;
  }
}

TEST_F(ReaderObject, ApduReplyLongerThanTheBuffer) {
  start_object("cpu");
  unsigned char atr[KT_ATR_MAX];
  size_t n = 99;
  Guarded small(2);
  EXPECT_EQ(ktic_reset(r_, KTIC_SLOT_CARD, small.data(), 2, &n), KT_ERR_BUFFER);
  EXPECT_TRUE(small.intact());
  ASSERT_EQ(ktic_reset(r_, KTIC_SLOT_CARD, atr, sizeof atr, &n), 0);
  const unsigned char challenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
  Guarded reply(9);
  std::memset(reply.data(), Guarded::kFill, 9);
  EXPECT_EQ(ktic_transmit(r_, KTIC_SLOT_CARD, challenge, 5, reply.data(), 9, &n), KT_ERR_BUFFER);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(reply.intact());
  EXPECT_EQ(Bytes(reply.data(), reply.data() + 9), Bytes(9, Guarded::kFill));
}

TEST_F(ReaderObject, TheLastFailureSaysWhatFailed) {
  start_object("sle4442");
  ktic_error e = last_error();
  EXPECT_EQ(e.code, 0);
  unsigned char b[4];
  EXPECT_EQ(ktic_card_read(r_, "sle4442", 0, 250, 10, b, 10), KT_ERR_LENGTH);
  e = last_error();
  EXPECT_EQ(e.code, KT_ERR_LENGTH);
  EXPECT_STREQ(e.step, "card_read");
  EXPECT_STREQ(e.text, ktic_strerror(KT_ERR_LENGTH));
  e.size = 1;
  EXPECT_EQ(ktic_reader_error(r_, &e), KT_ERR_OPTIONS);
}

TEST_F(ReaderObject, OwnWaitsAndTrace) {
  ktic_options o;
  std::memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.first_ms = 150;
  start_object("none", &o);
  std::vector<int> directions;
  auto fn = [](int dir, const unsigned char *, int, void *ctx) { static_cast<std::vector<int> *>(ctx)->push_back(dir); };
  ASSERT_EQ(ktic_set_reader_trace(r_, fn, &directions), 0);
  int state;
  ASSERT_EQ(ktic_status(r_, &state), 0);
  EXPECT_EQ(directions, (std::vector<int>{0, 1}));
  ASSERT_EQ(ktic_set_reader_trace(r_, nullptr, nullptr), 0);

  // A silent reader: the status call's four attempts each wait 150 ms.
  add_faults("silence,times=8");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ktic_status(r_, &state), KT_ERR_TIMEOUT);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 2500);
  EXPECT_EQ(directions.size(), 2u);  // no longer traced
}

TEST_F(SystemTest, OpeningRefusesBadOptionsAndSaysWhyItFailed) {
  start();
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
  ::setenv("KTIC_COM7", link_path().c_str(), 1);
  const std::string device = "COM7";
#else
  const std::string device = link_path();
#endif
  ktic_options o;
  std::memset(&o, 0, sizeof o);
  ktic_reader *r = reinterpret_cast<ktic_reader *>(1);
  for (uint32_t size : {0u, uint32_t(sizeof o - 4), uint32_t(sizeof o + 8)}) {
    o.size = size;
    EXPECT_EQ(ktic_open(device.c_str(), &o, &r), KT_ERR_OPTIONS) << size;
    EXPECT_EQ(r, nullptr);
  }
  o.size = sizeof o;
  o.byte_ms = -1;
  EXPECT_EQ(ktic_open(device.c_str(), &o, &r), KT_ERR_OPTIONS);
  o.byte_ms = 0;
  EXPECT_EQ(ktic_open(device.c_str(), &o, nullptr), KT_ERR_ARGUMENT);
  EXPECT_EQ(ktic_open(nullptr, &o, &r), KT_ERR_ARGUMENT);

  ktic_error e;
  std::memset(&e, 0, sizeof e);
  e.size = sizeof e;
#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
  EXPECT_LT(ktic_open(dir_.file("no-such-device").c_str(), nullptr, &r), 0);
  ASSERT_EQ(ktic_open_error(&e), 0);
  EXPECT_STREQ(e.step, "open");
  EXPECT_EQ(e.sys_errno, ENOENT);
  EXPECT_STREQ(e.sys_text, std::strerror(ENOENT));
#endif

  // The device is one reader's alone.
  ASSERT_EQ(ktic_open(device.c_str(), &o, &r), 0);
  ktic_reader *second = nullptr;
  EXPECT_EQ(ktic_open(device.c_str(), &o, &second), KT_ERR_BUSY);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(ktic_close(r), 0);
}

// Every call on a closed reader, or on a value never opened, gives the
// closed code; nothing reaches another reader that took its place.
TEST_F(ReaderObject, AClosedReaderGivesItsCodeToEveryCall) {
  start_object("sle4442");
  ktic_reader *closed = r_;
  ASSERT_EQ(ktic_close(closed), 0);
  r_ = nullptr;
  ASSERT_EQ(ktic_open(device().c_str(), nullptr, &r_), 0);  // the same device again, maybe the same descriptor
  EXPECT_NE(r_, closed);
  const unsigned long answered = sim().counters().answered;

  unsigned char b[32];
  size_t n;
  int i;
  int32_t v;
  ktic_error e;
  std::memset(&e, 0, sizeof e);
  e.size = sizeof e;
  for (ktic_reader *gone : {closed, reinterpret_cast<ktic_reader *>(uintptr_t(0xDEAD)), static_cast<ktic_reader *>(nullptr)}) {
    const std::vector<int> rcs = {
        ktic_cancel(gone), ktic_begin(gone), ktic_end(gone), ktic_set_reader_trace(gone, nullptr, nullptr),
        ktic_reader_error(gone, &e), ktic_status(gone, &i), ktic_version(gone, reinterpret_cast<char *>(b), 32),
        ktic_counter_read(gone, &v), ktic_memory_read(gone, 0, b, 4), ktic_card_read(gone, "4442", 0, 0, 4, b, 4),
        ktic_card_write(gone, "4442", 0, 40, b, 1),
        ktic_card_present_code(gone, "4442", KTIC_CODE_SECURITY, 0, kFresh4442, 3),
        ktic_reset(gone, KTIC_SLOT_CARD, b, sizeof b, &n), ktic_transmit(gone, KTIC_SLOT_CARD, b, 5, b, 32, &n),
        ktic_set_idcodes(gone, "4442", 0, nullptr, 0)};
    for (size_t k = 0; k < rcs.size(); ++k)
      EXPECT_EQ(rcs[k], gone ? KT_ERR_CLOSED : (rcs[k] == KT_ERR_ARGUMENT ? KT_ERR_ARGUMENT : KT_ERR_CLOSED))
          << "call " << k;
    EXPECT_EQ(ktic_close(gone), gone ? KT_ERR_CLOSED : KT_ERR_ARGUMENT);
  }
  EXPECT_EQ(sim().counters().answered, answered);
  int state;
  EXPECT_EQ(ktic_status(r_, &state), 0);  // the reader that took its place is untouched
}

// Extra identification codes: a card whose identification bytes are not
// the chip's own passes the type test once this reader registers them, and
// fails again when the list is emptied.
// A card whose identification bytes are 12 34 56 78 whatever is read.
class ForeignIdCard : public ktic::sim::CardModel {
 public:
  std::string kind() const override { return "foreign"; }
  ktic::sim::Reply handle(const ktic::Request &) override { return {0x00, {0x12, 0x34, 0x56, 0x78}, false}; }
  ktic::sim::Blobs save() const override { return {}; }
  bool load(const ktic::sim::Blobs &) override { return true; }
};

TEST_F(ReaderObject, IdentificationCodesOfTheReader) {
  start_object("none");
  sim().insert_card(std::make_unique<ForeignIdCard>());
  EXPECT_EQ(ktic_card_check(r_, "sle4428"), KT_ERR_BCC);

  const unsigned char codes[8] = {0x55, 0x66, 0x77, 0x88, 0x12, 0x34, 0x56, 0x78};
  ASSERT_EQ(ktic_set_idcodes(r_, "sle4428", 2, codes, 8), 0);
  EXPECT_EQ(ktic_card_check(r_, "sle4428"), 0);
  EXPECT_EQ(ktic_card_check(r_, "sle4442"), KT_ERR_BCC);  // registered for the SLE4428 only
  ASSERT_EQ(ktic_set_idcodes(r_, "sle4428", 0, nullptr, 0), 0);
  EXPECT_EQ(ktic_card_check(r_, "sle4428"), KT_ERR_BCC);

  EXPECT_EQ(ktic_set_idcodes(r_, "sle4442", 2, codes, 8), KT_ERR_LENGTH);  // 2-byte codes
  EXPECT_EQ(ktic_set_idcodes(r_, "sle4442", 21, codes, 42), KT_ERR_LENGTH);
  for (const char *never_looked_at : {"24c02", "sle4432", "sle4418"})
    EXPECT_EQ(ktic_set_idcodes(r_, never_looked_at, 1, codes, 2), KT_ERR_UNSUPPORTED) << never_looked_at;
}

}  // namespace
