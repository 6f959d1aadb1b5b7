// The reader object's calls on the wire: each sends exactly the frames of
// the classic call it stands for, and comes to the same result and the same
// bytes in the caller's buffer. Both run against the same scripted reader,
// which answers every request alike, so any difference is the library's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <ostream>

#include "common/flavour.h"
#include "ktic.h"
#include "support/scripted_reader.h"
#include "test_util.h"

using namespace testing_support;

namespace {

unsigned char g_buf[1024];  // what a call leaves in its buffer, compared too
const unsigned char kCode[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const unsigned char kData[300] = {0x11, 0x22, 0x33};

struct Case {
  const char *name;
  std::function<int(int)> classic;
  std::function<int(ktic_reader *)> object;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases() {
  static kt_int s;
  static kt_long v;
  static int si;
  static int32_t v32;
  static size_t n;
  std::vector<Case> all = {
      {"status", [](int fd) { return get_status(fd, &s); }, [](ktic_reader *r) { return ktic_status(r, &si); }},
      {"presence", [](int fd) { return get_status0(fd, &s); }, [](ktic_reader *r) { return ktic_presence(r, &si); }},
      {"beep", [](int fd) { return dv_beep(fd, 10); }, [](ktic_reader *r) { return ktic_beep(r, 10); }},
      {"eject", auto_pull, ktic_eject},
      {"power_on", turn_on, [](ktic_reader *r) { return ktic_power(r, 1); }},
      {"power_off", turn_off, [](ktic_reader *r) { return ktic_power(r, 0); }},
      {"serial", [](int fd) { return srd_snr(fd, 16, g_buf); },
       [](ktic_reader *r) { return ktic_serial_number(r, g_buf, 16); }},
      {"version", [](int fd) { return srd_ver(fd, 18, g_buf); },
       [](ktic_reader *r) { return ktic_version(r, reinterpret_cast<char *>(g_buf), 19); }},
      {"memory_read", [](int fd) { return srd_eeprom(fd, 0, 384, g_buf); },
       [](ktic_reader *r) { return ktic_memory_read(r, 0, g_buf, 384); }},
      {"memory_write", [](int fd) { return swr_eeprom(fd, 5, 10, kData); },
       [](ktic_reader *r) { return ktic_memory_write(r, 5, kData, 10); }},
      {"password_present", [](int fd) { return cmp_dvsc(fd, 3, kCode); },
       [](ktic_reader *r) { return ktic_password_present(r, kCode, 3); }},
      {"password_change", [](int fd) { return swr_dvsc(fd, 3, kCode); },
       [](ktic_reader *r) { return ktic_password_change(r, kCode, 3); }},
      {"password_read", [](int fd) { return srd_dvsc(fd, 3, g_buf); },
       [](ktic_reader *r) { return ktic_password_read(r, g_buf, 3); }},
      {"password_on", [](int fd) { return setsc_md(fd, 0); }, [](ktic_reader *r) { return ktic_password_mode(r, 1); }},
      {"password_off", [](int fd) { return setsc_md(fd, 1); }, [](ktic_reader *r) { return ktic_password_mode(r, 0); }},
      {"counter_read", [](int fd) { return val_read(fd, &v); }, [](ktic_reader *r) { return ktic_counter_read(r, &v32); }},
      {"counter_set", [](int fd) { return val_set(fd, 7); }, [](ktic_reader *r) { return ktic_counter_set(r, 7); }},
      // Memory cards.
      {"4442_read", [](int fd) { return srd_4442(fd, 0, 256, g_buf); },
       [](ktic_reader *r) { return ktic_card_read(r, "sle4442", 0, 0, 256, g_buf, 256); }},
      {"4442_write", [](int fd) { return swr_4442(fd, 32, 3, kData); },
       [](ktic_reader *r) { return ktic_card_write(r, "4442", 0, 32, kData, 3); }},
      {"4442_present", [](int fd) { return csc_4442(fd, 3, kCode); },
       [](ktic_reader *r) { return ktic_card_present_code(r, "SLE4442", KTIC_CODE_SECURITY, 0, kCode, 3); }},
      {"4442_change", [](int fd) { return wsc_4442(fd, 3, kCode); },
       [](ktic_reader *r) { return ktic_card_change_code(r, "sle4442", KTIC_CODE_SECURITY, 0, kCode, 3); }},
      {"4442_read_code", [](int fd) { return rsc_4442(fd, 3, g_buf); },
       [](ktic_reader *r) { return ktic_card_read_code(r, "sle4442", KTIC_CODE_SECURITY, 0, g_buf, 3, &n); }},
      {"4442_counter", [](int fd) { return rsct_4442(fd, &s); },
       [](ktic_reader *r) { return ktic_card_error_counter(r, "sle4442", KTIC_CODE_SECURITY, 0, &si); }},
      {"4442_protection", [](int fd) { return prd_4442(fd, 4, g_buf); },
       [](ktic_reader *r) { return ktic_card_read_protection(r, "sle4442", g_buf, 4); }},
      {"4442_protect", [](int fd) { return pwr_4442(fd, 0, 4, kData); },
       [](ktic_reader *r) { return ktic_card_protect(r, "sle4442", 0, kData, 4); }},
      {"4442_check", chk_4442, [](ktic_reader *r) { return ktic_card_check(r, "sle4442"); }},
      {"4428_read_pb", [](int fd) { return rdwpb_4428(fd, 10, 100, g_buf); },
       [](ktic_reader *r) { return ktic_card_read_with_protection(r, "sle4428", 10, 100, g_buf, 200); }},
      {"4418_write_pb", [](int fd) { return wrwpb_4418(fd, 10, 5, kData); },
       [](ktic_reader *r) { return ktic_card_write_with_protection(r, "sle4418", 10, kData, 5); }},
      {"4404_erase", [](int fd) { return ser_4404(fd, 40, 4); },
       [](ktic_reader *r) { return ktic_card_erase(r, "sle4404", 0, 40, 4); }},
      {"4404_erase_code", [](int fd) { return cesc_4404(fd, 4, kCode); },
       [](ktic_reader *r) { return ktic_card_present_code(r, "sle4404", KTIC_CODE_ERASE, 0, kCode, 4); }},
      {"4404_clear_read", clrrd_4404, [](ktic_reader *r) { return ktic_card_clear_flag(r, "4404", 0, KTIC_FLAG_READ); }},
      {"4404_fuse", [](int fd) { return fakefus_4404(fd, 1); }, [](ktic_reader *r) { return ktic_card_fuse(r, "4404", 1); }},
      {"4404_personalise", psnl_4404, [](ktic_reader *r) { return ktic_card_personalise(r, "4404"); }},
      {"4406_single", [](int fd) { return eswc_4406(fd, 9); }, [](ktic_reader *r) { return ktic_card_single(r, "4406", 9); }},
      {"102_zone_read", [](int fd) { return srd_102(fd, 1, 3, 10, g_buf); },
       [](ktic_reader *r) { return ktic_card_read(r, "at88sc102", 1, 3, 10, g_buf, 10); }},
      {"102_write_sc", [](int fd) { return swrSC_102(fd, 0, 10, 2, kData); },
       [](ktic_reader *r) { return ktic_card_write_sc(r, "102", 0, 10, kData, 2); }},
      {"102_erase_code_zone2", [](int fd) { return cesc_102(fd, 2, 4, kCode); },
       [](ktic_reader *r) { return ktic_card_present_code(r, "102", KTIC_CODE_ERASE, 2, kCode, 4); }},
      {"102_read_erase_code_zone1", [](int fd) { return resc_102(fd, 1, 6, g_buf); },
       [](ktic_reader *r) { return ktic_card_read_code(r, "102", KTIC_CODE_ERASE, 1, g_buf, 6, &n); }},
      {"102_clear_protect", [](int fd) { return clrpr_102(fd, 2); },
       [](ktic_reader *r) { return ktic_card_clear_flag(r, "102", 2, KTIC_FLAG_PROTECT); }},
      {"1604_present_zone3", [](int fd) { return csc_1604(fd, 3, 2, kCode); },
       [](ktic_reader *r) { return ktic_card_present_code(r, "at88sc1604", KTIC_CODE_SECURITY, 3, kCode, 2); }},
      {"1604b_counter_erase", [](int fd) { return resct_1604b(fd, 2, &s); },
       [](ktic_reader *r) { return ktic_card_error_counter(r, "1604b", KTIC_CODE_ERASE, 2, &si); }},
      {"1604b_area_read", [](int fd) { return srd_1604b(fd, 2, 0, 200, g_buf); },
       [](ktic_reader *r) { return ktic_card_read(r, "1604b", 2, 0, 200, g_buf, 200); }},
      {"24c64_read", [](int fd) { return srd_24c64(fd, 100, 300, g_buf); },
       [](ktic_reader *r) { return ktic_card_read(r, "24c64", 0, 100, 300, g_buf, 300); }},
      {"24c02_write", [](int fd) { return swr_24c02(fd, 0, 20, kData); },
       [](ktic_reader *r) { return ktic_card_write(r, "at24c02", 0, 0, kData, 20); }},
      {"93c46a_words", [](int fd) { return srd_93c46a(fd, 2, 10, g_buf); },
       [](ktic_reader *r) { return ktic_card_read(r, "93c46a", 0, 2, 10, g_buf, 20); }},
      {"93c57_erase_all", eral_93c57, [](ktic_reader *r) { return ktic_card_erase(r, "93c57", 0, 0, 0); }},
      {"93c66_write_all", wral_93c66, [](ktic_reader *r) { return ktic_card_write_all(r, "93c66"); }},
      {"45d041_read", [](int fd) { return srd_45d041(fd, 3, 10, 300, g_buf); },
       [](ktic_reader *r) { return ktic_card_read(r, "45d041", 3, 10, 300, g_buf, 300); }},
      {"45d041_status", [](int fd) { return rdstrg_45d041(fd, g_buf); },
       [](ktic_reader *r) { return ktic_card_flash_status(r, "45d041", g_buf); }},
      {"detect", chk_card, [](ktic_reader *r) { return ktic_card_detect(r, reinterpret_cast<char *>(g_buf), 8); }},
      // Microprocessor cards.
      {"cpu_reset", [](int fd) { return cpu_reset(fd, g_buf); },
       [](ktic_reader *r) { return ktic_reset(r, KTIC_SLOT_CARD, g_buf, KT_ATR_MAX, &n); }},
      {"cpu_transmit",
       [](int fd) {
         static const unsigned char apdu[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
         kt_int len = 0;
         return cpu_transmit(fd, apdu, 5, g_buf, 300, &len);
       },
       [](ktic_reader *r) {
         static const unsigned char apdu[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
         return ktic_transmit(r, KTIC_SLOT_CARD, apdu, 5, g_buf, 300, &n);
       }},
  };
#if KTIC_FLAVOUR != KTIC_FLAVOUR_WINDOWS
  all.push_back({"counter_add", [](int fd) { return val_inc(fd, 5); }, [](ktic_reader *r) { return ktic_counter_add(r, 5); }});
  all.push_back({"sam_power_on", sam_power_on, [](ktic_reader *r) { return ktic_sam_power(r, 1); }});
  all.push_back({"sam_power_off", sam_power_down, [](ktic_reader *r) { return ktic_sam_power(r, 0); }});
  all.push_back({"counter_sub", [](int fd) { return val_dec(fd, 5); }, [](ktic_reader *r) { return ktic_counter_add(r, -5); }});
#endif
  return all;
}

// What one call did: its result, the frames it sent, its buffer afterwards.
struct Seen {
  int rc;
  std::vector<std::string> frames;
  std::string buf;
};

class ReaderObjectWire : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // Every request gets the same good answer with more data than any
    // request asks for: both calls meet the same reader.
    reader_.set_responder([](const Bytes &) {
      Bytes data(144);
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x30 + i % 40);
      return Reply{response(0, data)};
    });
    ::setenv("KTIC_COM7", reader_.slave_path().c_str(), 1);
  }

  Seen seen(int rc) {
    Seen s{rc, {}, hex(g_buf, sizeof g_buf)};
    for (const Bytes &r : reader_.requests()) s.frames.push_back(hex(r));
    reader_.clear();
    std::memset(g_buf, 0xEE, sizeof g_buf);
    return s;
  }

  ScriptedReader reader_;
};

TEST_P(ReaderObjectWire, SameFramesResultAndBytesAsTheClassicCall) {
  const Case &c = GetParam();
  std::memset(g_buf, 0xEE, sizeof g_buf);
#if KTIC_FLAVOUR == KTIC_FLAVOUR_WINDOWS
  const int fd = ic_init(6, 9600);
  const char *device = "COM7";
#else
  const int fd = ic_init_dev(reader_.slave_path().c_str(), 9600);
  const char *device = reader_.slave_path().c_str();
#endif
  ASSERT_GE(fd, 0);
  reader_.clear();
  const Seen classic = seen(c.classic(fd));
  ASSERT_EQ(ic_exit(fd), 0);

  ktic_reader *r = nullptr;
  ASSERT_EQ(ktic_open(device, nullptr, &r), 0);
  reader_.clear();
  const Seen object = seen(c.object(r));
  EXPECT_EQ(ktic_close(r), 0);

  EXPECT_FALSE(classic.frames.empty());
  EXPECT_EQ(object.frames, classic.frames);
  const std::string name = c.name;
  // chk_card answers a number, ktic_card_detect a name.
  if (name != "detect") {
    EXPECT_EQ(object.rc, classic.rc);
  }
  // The version comes as text, the detected card as its name.
  if (name != "version" && name != "detect") {
    EXPECT_EQ(object.buf, classic.buf);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, ReaderObjectWire, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A reader on a terminal's printer port: every request byte goes out
// wrapped in the options' strings, and a string too long for the port is
// refused before anything opens.
TEST(ReaderObjectAux, OptionsWrapEveryByteOfARequest) {
  ktic_options o;
  std::memset(&o, 0, sizeof o);
  o.size = sizeof o;
  const std::string too_long(60, 'x');
  o.aux_on = too_long.c_str();
  ktic_reader *r = nullptr;
  EXPECT_EQ(ktic_open("/dev/null", &o, &r), KT_ERR_OPTIONS);
  if (ktic::kFlavour != ktic::Flavour::Linux) return;  // the SCO terminal answers on standard input

  ScriptedReader reader("<", ">");
  reader.reply(response(0, {1}));
  o.aux_on = "<";
  o.aux_off = ">";
  ASSERT_EQ(ktic_open(reader.slave_path().c_str(), &o, &r), 0);
  int state = -1;
  EXPECT_EQ(ktic_status(r, &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(ktic_close(r), 0);
  ASSERT_EQ(reader.requests().size(), 1u);
  EXPECT_EQ(hex(reader.requests()[0]), "AA B9 00 05 80 00 00 00 00 96");
  // The frame is whole once its BCC has arrived; the wrap after it may still
  // be on its way through the pty.
  reader.wait_raw(3 * 10u);
  const Bytes raw = reader.raw();
  EXPECT_EQ(raw.size(), 3 * 10u);
  EXPECT_EQ(raw.front(), '<');
  EXPECT_EQ(raw.back(), '>');
}

}  // namespace
