// The reader-settings actions of the main form against the virtual reader:
// what reaches the reader and the lines the form shows.
#include <gtest/gtest.h>

#include "demo_reader.h"

namespace demo {
namespace {

std::vector<uint8_t> reader_bytes(ktic::sim::VirtualReader &sim, unsigned at, unsigned n) {
  auto m = sim.memory();
  return std::vector<uint8_t>(m.begin() + at, m.begin() + at + n);
}

TEST(ReaderSettings, PasswordEntryRules) {
  struct Case {
    std::string entry;
    std::vector<uint8_t> bytes;  // empty: refused
    std::vector<std::string> why;
  };
  const Case cases[] = {
      {"abc", {'a', 'b', 'c'}, {}},
      {"12aBfF", {0x12, 0xAB, 0xFF}, {}},
      {"12aBfG", {}, {"输入的不是十六进制数"}},
      {"1234", {}, {"请输入三位字符，", "    或六位十六进制数"}},
      {"", {}, {"请输入三位字符，", "    或六位十六进制数"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    uint8_t out[3] = {};
    std::vector<std::string> why;
    bool ok = Demo::password_bytes(c.entry, out, &why);
    EXPECT_EQ(ok, !c.bytes.empty());
    if (ok) {
      EXPECT_EQ(std::vector<uint8_t>(out, out + 3), c.bytes);
    }
    EXPECT_EQ(why, c.why);
  }
}

TEST(ReaderSettings, NoteRecordIsCutTo382BytesAndEndsInItsMarker) {
  auto rec = Demo::note_record(std::string(400, 'n'));
  ASSERT_EQ(rec.size(), 384u);
  EXPECT_EQ(rec[381], 'n');
  EXPECT_EQ(rec[382], 0x11);
  EXPECT_EQ(rec[383], 0x12);
  // A character is never cut in half: "备" is three bytes.
  std::string text(380, 'n');
  text += "备";
  rec = Demo::note_record(text);
  EXPECT_EQ(rec.size(), 382u);
  // Reading takes what lies before the first marker, at most 382 bytes.
  const uint8_t with_marker[] = {'h', 'i', 0x11, 0x12, 'x', 0x11, 0x12};
  EXPECT_EQ(Demo::note_text(with_marker, sizeof with_marker), "hi");
  std::vector<uint8_t> none(384, 'z');
  EXPECT_EQ(Demo::note_text(none.data(), none.size()), std::string(382, 'z'));
}

TEST_F(DemoReader, CountIsSetAndReadBack) {
  connect_com2();
  demo_->change_count("");
  EXPECT_TRUE(rec_.lines().empty());
  demo_->change_count("123456");
  EXPECT_EQ(rec_.lines(), Lines{"更改发卡计数成功"});
  EXPECT_EQ(demo_->issue_count(), 123456);
  EXPECT_EQ(reader_bytes(sim(), ktic::reader_map::kCounter, 4), (std::vector<uint8_t>{0x40, 0xE2, 0x01, 0x00}));
}

TEST_F(DemoReader, BeepWithinItsRangeReachesTheReader) {
  connect_com2();
  unsigned before = sim().beeps();
  demo_->beep("256");  // out of range: nothing sent
  demo_->beep("");
  EXPECT_EQ(sim().beeps(), before);
  demo_->beep("10");
  EXPECT_EQ(sim().beeps(), before + 1);
  EXPECT_TRUE(rec_.lines().empty());
}

TEST_F(DemoReader, PasswordChangeReadCompareAndMode) {
  connect_com2();
  demo_->change_password("k&t");
  EXPECT_EQ(reader_bytes(sim(), ktic::reader_map::kPassword, 3), (std::vector<uint8_t>{'k', '&', 't'}));
  EXPECT_EQ(demo_->read_password(), "6b2674");
  demo_->change_password("12x");
  demo_->change_password("0a0b0c");
  EXPECT_EQ(reader_bytes(sim(), ktic::reader_map::kPassword, 3), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C}));
  EXPECT_EQ(rec_.lines(), (Lines{"更改设备密码正确", "读设备密码正确", "更改设备密码正确", "更改设备密码正确"}));

  // Into effect: the line and the notice to read it out at once.
  rec_.clear();
  EXPECT_TRUE(demo_->set_password_mode(true));
  EXPECT_EQ(rec_.lines(), Lines{"设备密码更改为有效方式"});
  EXPECT_EQ(rec_.notices(), Lines{"    设备密码已更改为有效方式，\r\n请马上读出密码并记住!"});
  EXPECT_EQ(sim().memory()[ktic::reader_map::kPasswordSwitch], ktic::reader_map::kPasswordOn);

  // After a power cycle the reader is locked: the box stays on until a
  // compare, which brings the device texts back.
  sim().power_cycle();
  ASSERT_TRUE(demo_->connect());
  ASSERT_TRUE(demo_->password_locked());
  rec_.clear();
  EXPECT_TRUE(demo_->set_password_mode(false));
  EXPECT_EQ(rec_.lines(), Lines{"请先比较设备密码"});
  rec_.clear();
  demo_->compare_password("0a0b0d");
  EXPECT_EQ(rec_.lines(), Lines{"比较设备密码出错"});
  EXPECT_TRUE(demo_->password_locked());
  rec_.clear();
  int repaints = rec_.repaints();
  demo_->compare_password("0A0B0C");
  EXPECT_EQ(rec_.lines(), Lines{"比较设备密码正确"});
  EXPECT_FALSE(demo_->password_locked());
  EXPECT_FALSE(demo_->device_texts().hardware.empty());
  EXPECT_EQ(rec_.repaints(), repaints + 1);

  rec_.clear();
  EXPECT_FALSE(demo_->set_password_mode(false));
  EXPECT_EQ(rec_.lines(), Lines{"设备密码更改为无效方式"});
  EXPECT_EQ(sim().memory()[ktic::reader_map::kPasswordSwitch], ktic::reader_map::kPasswordOff);
}

TEST_F(DemoReader, NoteOf400CharactersIsStoredAs382AndItsMarker) {
  connect_com2();
  demo_->write_note(std::string(400, 'a'));
  EXPECT_EQ(rec_.lines(), Lines{"写入备注成功"});
  auto stored = reader_bytes(sim(), 0, 384);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 382), std::vector<uint8_t>(382, 'a'));
  EXPECT_EQ(stored[382], 0x11);
  EXPECT_EQ(stored[383], 0x12);

  rec_.clear();
  demo_->write_note("第一行\r\nline 2");
  auto back = demo_->read_note();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "第一行\r\nline 2\r\n");
  EXPECT_EQ(rec_.lines(), (Lines{"写入备注成功", "读出备注成功"}));
}

TEST_F(DemoReader, EjectAndEveryActionWithoutAReaderSayTheyFailed) {
  connect_com2();
  ASSERT_TRUE(sim().insert_card("SLE4442"));
  demo_->eject();
  EXPECT_EQ(rec_.lines(), Lines{"自动弹卡正确"});

  // The reader stops answering: one failure line each, and no action hangs.
  rec_.clear();
  sim().add_faults("silence,always");
  auto t0 = std::chrono::steady_clock::now();
  demo_->eject();
  demo_->change_count("5");
  demo_->beep("1");
  EXPECT_EQ(demo_->read_password(), "");
  demo_->change_password("abc");
  demo_->compare_password("abc");
  demo_->set_password_mode(true);
  demo_->set_password_mode(false);
  demo_->write_note("x");
  EXPECT_FALSE(demo_->read_note());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  EXPECT_EQ(rec_.lines(), (Lines{"自动弹卡出错", "更改发卡计数出错", "执行设备蜂鸣出错", "读设备密码出错",
                                 "更改设备密码出错", "比较设备密码出错", "密码更改为有效方式出错",
                                 "密码更改为无效方式出错", "写入备注失败", "读出备注失败"}));
}

TEST_F(DemoReader, ActionsWithNoPortOpenFailAtOnce) {
  auto t0 = std::chrono::steady_clock::now();
  demo_->eject();
  demo_->write_note("x");
  EXPECT_EQ(rec_.lines(), (Lines{"自动弹卡出错", "写入备注失败"}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

}  // namespace
}  // namespace demo
