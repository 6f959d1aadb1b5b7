// The CPU and SAM card page's logic: its fields, the block it sends, the
// result lines, DES, the command slots and history in the settings file,
// and reset, send and eject against the virtual reader's CPU card and SAM.
#include <gtest/gtest.h>

#include <mutex>

#include "cards/cpu_card.h"
#include "cards/sam.h"
#include "cpu_des.h"
#include "cpu_page.h"
#include "demo_reader.h"
#include "hex.h"
#include "texts.h"

namespace demo {
namespace {

using Bytes = std::vector<uint8_t>;

class PageLines : public CpuPageEvents {
 public:
  void result_line(const std::string &l) override {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(l);
  }
  Lines take() {
    std::lock_guard<std::mutex> g(mu_);
    Lines out;
    out.swap(lines_);
    return out;
  }

 private:
  std::mutex mu_;
  Lines lines_;
};

std::string hex(const Bytes &b) { return bytes_to_hex(b.data(), b.size()); }
std::string blanks_to_data() { return std::string(std::string(text(Text::ResultsHeading)).find("Data"), ' '); }

// ---- fields, block, lines ----

TEST(CpuFields, DigitsGoFourToABoxAndTheRestToTheFreeBox) {
  std::string digits;
  for (int i = 0; i < 16; ++i) digits += "0123456789abcdef"[i] + std::string("a0f");  // 64 digits
  digits += "123456";
  const auto boxes = spread_digits(digits, kCommandBoxes);
  ASSERT_EQ(boxes.size(), kCommandBoxes + 1);
  EXPECT_EQ(boxes[0], "0a0f");
  EXPECT_EQ(boxes[14], "ea0f");
  EXPECT_EQ(boxes[15], "fa0f123456");  // what the fifteen boxes of four leave
  EXPECT_EQ(join_boxes(boxes), digits);
  const auto short_one = spread_digits("00a400", kCommandBoxes);
  EXPECT_EQ(short_one[1], "00");
  EXPECT_EQ(short_one[2], "");
  EXPECT_EQ(short_one[15], "");
}

TEST(CpuFields, SelectGoesOutAsOneBlockWithItsLrc) {
  EXPECT_EQ(t1_block(0x00, 0x00, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}),
            (Bytes{0x00, 0x00, 0x07, 0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x9E}));
  EXPECT_EQ(t1_block(0x12, 0x40, {}), (Bytes{0x12, 0x40, 0x00, 0x52}));
}

// Columns line up under "Nad  Pcb  Len  SW1SW2  Data"; data beyond 30 bytes
// go on over lines of 28.
TEST(CpuFields, ReplyLinesFollowTheHeadingAndGoOnOverLinesOf28Bytes) {
  const std::string heading = text(Text::ResultsHeading);
  Bytes reply{0x00, 0x40, 61};
  for (int i = 0; i < 59; ++i) reply.push_back(static_cast<uint8_t>(i));
  reply.insert(reply.end(), {0x90, 0x00, 0x5A, 0xFF, 0xFF});
  const Lines lines = reply_lines(reply.data(), reply.size());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(heading.find("Nad"), 2), "00");
  EXPECT_EQ(lines[0].substr(heading.find("Pcb"), 2), "40");
  EXPECT_EQ(lines[0].substr(heading.find("Len"), 3), "61 ");
  EXPECT_EQ(lines[0].substr(heading.find("SW1SW2"), 4), "9000");
  const size_t data = heading.find("Data");
  Bytes first(reply.begin() + 3, reply.begin() + 33), second(reply.begin() + 33, reply.begin() + 61),
      third(reply.begin() + 61, reply.begin() + 62);
  EXPECT_EQ(lines[0].substr(data), hex(first));
  EXPECT_EQ(lines[1], std::string(data, ' ') + hex(second));
  EXPECT_EQ(lines[2], std::string(data, ' ') + hex(third));

  // A block without SW (an R-block), and one shorter than its LEN says.
  const Bytes r_block{0x00, 0x81, 0x00, 0x81};
  EXPECT_EQ(reply_lines(r_block.data(), r_block.size()), Lines{"00   81   0            "});
  const Bytes cut{0x00, 0x00, 0x20, 0x6A, 0x82};
  EXPECT_EQ(reply_lines(cut.data(), cut.size()), Lines{"00   00   32   6a82    "});
}

TEST(CpuFields, ResetLineEndsAtThreeFillerBytesOrThirtyBytes) {
  Bytes atr{0x3B, 0x02, 0xFF, 0xFF, 0x14, 0xFF, 0xFF, 0xFF, 0x50};
  EXPECT_EQ(reset_line(atr.data(), atr.size()), blanks_to_data() + "3b02ffff14");
  Bytes long_atr(40, 0x11);
  EXPECT_EQ(reset_line(long_atr.data(), long_atr.size()), blanks_to_data() + std::string(60, '1'));
}

// ---- DES ----

TEST(CpuDes, ChecksComeInTheOrderKeyCountKeyDigitsDataCountDataDigits) {
  const std::string key16 = "133457799BBCDFF1", data16 = "0123456789ABCDEF";
  struct {
    const char *what;
    std::string key, data;
    Text error;
  } rows[] = {
      {"24-digit key", key16 + "01234567", data16, Text::KeyDigitCount},
      {"empty key", "", data16, Text::KeyDigitCount},
      {"key not hex", "133457799BBCDFG1", data16, Text::InputNotHex},
      {"12 data digits", key16, "0123456789AB", Text::DataDigitCount},
      {"17 data digits", key16, data16 + "0", Text::DataDigitCount},
      {"data not hex", key16, "0123456789ABCDEX", Text::InputNotHex},
  };
  for (const auto &row : rows) {
    for (DesDirection dir : {DesDirection::Encrypt, DesDirection::Decrypt}) {
      const DesResult r = des_digits(dir, row.key, row.data);
      EXPECT_FALSE(r.ok) << row.what;
      EXPECT_EQ(r.error, row.error) << row.what;
    }
  }
}

TEST(CpuDes, SingleAndTripleDesAgreeWithPublishedValues) {
  // FIPS 46 worked example; two-key triple DES (E K1, D K2, E K1).
  DesResult single = des_digits(DesDirection::Encrypt, "133457799BBCDFF1", "0123456789ABCDEF0123456789abcdef");
  ASSERT_TRUE(single.ok);
  EXPECT_EQ(single.digits, "85e813540f0ab40585e813540f0ab405");
  DesResult triple =
      des_digits(DesDirection::Encrypt, "0123456789ABCDEFFEDCBA9876543210", "0123456789ABCDEF");
  ASSERT_TRUE(triple.ok);
  EXPECT_EQ(triple.digits, "1a4d672dca6cb335");
  EXPECT_EQ(des_digits(DesDirection::Decrypt, "0123456789ABCDEFFEDCBA9876543210", triple.digits).digits,
            "0123456789abcdef");
  EXPECT_EQ(des_digits(DesDirection::Decrypt, "133457799BBCDFF1", "85e813540f0ab405").digits, "0123456789abcdef");
  // Equal halves are single DES with the first half.
  EXPECT_EQ(des_digits(DesDirection::Encrypt, "133457799BBCDFF1133457799BBCDFF1", "0123456789ABCDEF").digits,
            "85e813540f0ab405");
  EXPECT_EQ(des_digits(DesDirection::Decrypt, "133457799BBCDFF1133457799BBCDFF1", "85e813540f0ab405").digits,
            "0123456789abcdef");
}

// ---- slots, history, keys ----

class CpuPageFile : public DemoReader {
 protected:
  void SetUp() override {
    DemoReader::SetUp();
    std::string err;
    ASSERT_TRUE(demo_->open_settings(&err)) << err;
    page_ = std::make_unique<CpuPage>(*demo_, lines_, CpuTarget::Card);
  }
  Bytes entry(size_t offset) {
    Bytes e(CpuPage::kEntrySize);
    EXPECT_TRUE(demo_->settings_file()->read(offset, e.data(), e.size()));
    return Bytes(e.begin() + 1, e.begin() + 1 + e[0]);
  }
  PageLines lines_;
  std::unique_ptr<CpuPage> page_;
};

TEST_F(CpuPageFile, ThirteenF12sOverwriteTheFirstHistoryEntry) {
  for (uint8_t i = 1; i <= 13; ++i) page_->key(CpuKey::F12, "00a4" + bytes_to_hex(&i, 1));
  EXPECT_EQ(entry(history_offset(0)), (Bytes{0x00, 0xA4, 13}));
  EXPECT_EQ(entry(history_offset(1)), (Bytes{0x00, 0xA4, 2}));
  EXPECT_EQ(entry(history_offset(11)), (Bytes{0x00, 0xA4, 12}));
  EXPECT_EQ(page_->write_index(), 1);

  // Page Up from 0 wraps to 11, Page Down comes back; both move the write
  // index along.
  EXPECT_EQ(page_->key(CpuKey::PageUp, ""), "00a40c");
  EXPECT_EQ(page_->read_index(), 11);
  EXPECT_EQ(page_->write_index(), 11);
  EXPECT_EQ(page_->key(CpuKey::PageDown, ""), "00a40d");
  EXPECT_EQ(page_->read_index(), 0);
  EXPECT_TRUE(lines_.take().empty());
}

TEST_F(CpuPageFile, SlotsAndHistorySurviveARestart) {
  const std::string select = "00a40000023f00";
  page_->key(CpuKey::F2, select);
  page_->key(CpuKey::F5, "0084000008");
  page_->key(CpuKey::F12, "80ca9f7f2d");
  EXPECT_EQ(entry(slot_offset(1)), (Bytes{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}));
  EXPECT_EQ(entry(slot_offset(4)), (Bytes{0x00, 0x84, 0x00, 0x00, 0x08}));
  // The connection settings at offsets 1-5 are not touched.
  const ConnectionSettings before = demo_->settings_file()->load();

  page_.reset();
  demo_ = std::make_unique<Demo>(rec_, dir_.path());
  std::string err;
  ASSERT_TRUE(demo_->open_settings(&err)) << err;
  CpuPage again(*demo_, lines_, CpuTarget::Sam);
  EXPECT_EQ(again.key(CpuKey::F6, ""), select);
  EXPECT_EQ(again.key(CpuKey::F9, ""), "0084000008");
  EXPECT_EQ(again.key(CpuKey::F7, ""), "");  // never stored
  EXPECT_EQ(again.key(CpuKey::PageDown, ""), "");
  EXPECT_EQ(again.key(CpuKey::PageUp, ""), "80ca9f7f2d");
  EXPECT_EQ(again.key(CpuKey::Escape, "0084"), "");
  EXPECT_EQ(demo_->settings_file()->load().mode, before.mode);
}

TEST_F(CpuPageFile, ABadCommandIsNotStored) {
  page_->key(CpuKey::F2, "00a40000023f00");
  const struct {
    const char *what;
    std::string digits;
    std::string line;
  } rows[] = {
      {"not hex", "00g4", text(Text::InputNotHex)},
      {"odd digits", "00a", text(Text::InputNotHex)},
      {"more than a length byte counts", std::string(2 * 256, 'a'), line<Text::CommandTooLong>(255)},
  };
  for (const auto &row : rows) {
    page_->key(CpuKey::F2, row.digits);
    page_->key(CpuKey::F12, row.digits);
    EXPECT_EQ(lines_.take(), (Lines{row.line, row.line})) << row.what;
    EXPECT_EQ(page_->key(CpuKey::F6, ""), "00a40000023f00") << row.what;
    EXPECT_EQ(page_->write_index(), 0) << row.what;
  }
}

// ---- against the virtual reader ----

class CpuPageReader : public CpuPageFile {
 protected:
  void SetUp() override {
    CpuPageFile::SetUp();
    ktic::sim::Options o = options();
    o.card = "cpu";
    start_on_com2(o);
    use(Mode::Serial);
    ASSERT_TRUE(demo_->connect());
    ASSERT_TRUE(demo_->connected());
  }
  void put_sam() {
    sim().with_reader([](ktic::sim::Reader &r) { r.insert_sam(ktic::sim::make_sam("", nullptr)); });
  }
};

TEST_F(CpuPageReader, ResetShowsTheAnswerToReset) {
  ASSERT_TRUE(page_->reset());
  EXPECT_EQ(lines_.take(), Lines{blanks_to_data() + hex(ktic::sim::t1_atr("KTIC"))});
}

// SELECT is answered 61 0E and GET DATA in two parts: the page shows the
// whole merged reply, a long one over a second line. With the PCB left
// empty the library chooses the blocks: APDUs in a row keep their turn
// (the strict card refuses a repeated N(S)), and a reply longer than one
// block is chained.
TEST_F(CpuPageReader, SendShowsTheWholeReplyAfterTheFollowUps) {
  ASSERT_TRUE(page_->reset());
  lines_.take();
  ASSERT_TRUE(page_->send("00", "00", "00A40000023F00"));
  const Lines select = lines_.take();
  ASSERT_EQ(select.size(), 1u);
  EXPECT_EQ(select[0].substr(0, 5), "00   ");
  EXPECT_EQ(select[0].substr(10), "14   9000    6f0a84023f00850400001000");

  Bytes data;
  for (int i = 0; i < 45; ++i) data.push_back(static_cast<uint8_t>(0xA0 + i));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(page_->send("00", "", "80ca9f7f2d"));
    const Lines get_data = lines_.take();
    ASSERT_EQ(get_data.size(), 2u) << i;
    EXPECT_EQ(get_data[0], "00   --   47   9000    " + hex(Bytes(data.begin(), data.begin() + 30))) << i;
    EXPECT_EQ(get_data[1], blanks_to_data() + hex(Bytes(data.begin() + 30, data.end()))) << i;
  }
  ASSERT_TRUE(page_->send("00", "", "00EE0000"));
  EXPECT_EQ(lines_.take(), Lines{"00   --   2    6d00    "});
}

TEST_F(CpuPageReader, BadInputSendsNothingAndCardErrorsShowTheirCode) {
  const struct {
    const char *what;
    std::string nad, pcb, command;
    Lines said;
  } rows[] = {
      {"empty command", "00", "00", "", {}},
      {"NAD of one digit", "0", "00", "0084000008", {text(Text::InputNotHex)}},
      {"PCB not hex", "00", "0x", "0084000008", {text(Text::InputNotHex)}},
      {"command not hex", "00", "00", "0084 00008", {text(Text::InputNotHex)}},
      {"odd command", "00", "00", "008400000", {text(Text::InputNotHex)}},
      // Without a reset the card is not active: the reader says so.
      {"no reset", "00", "00", "0084000008", {line<Text::CpuSendFailed>(-0x93)}},
      // More than a block's frame can carry: the library's code.
      {"too long", "00", "00", std::string(2 * 250, '0'), {line<Text::CpuSendFailed>(KT_ERR_LENGTH)}},
  };
  for (const auto &row : rows) {
    ASSERT_TRUE(page_->send(row.nad, row.pcb, row.command)) << row.what;
    EXPECT_EQ(lines_.take(), row.said) << row.what;
  }
  // No card in the slot: the reset's error code.
  ASSERT_TRUE(sim().remove_card());
  ASSERT_TRUE(page_->reset());
  const Lines reset = lines_.take();
  ASSERT_EQ(reset.size(), 1u);
  const std::string failed = line<Text::CpuResetFailed>(0);
  EXPECT_EQ(reset[0].substr(0, failed.size() - 1) + "|" + reset[0].substr(failed.size() - 1, 1),
            failed.substr(0, failed.size() - 1) + "|-")
      << reset[0];
}

TEST_F(CpuPageReader, TheSamAnswersThroughTheSamPage) {
  CpuPage sam(*demo_, lines_, CpuTarget::Sam);
  ASSERT_TRUE(sam.reset());
  EXPECT_EQ(lines_.take(), Lines{line<Text::CpuResetFailed>(-0x89)});  // the socket is empty
  put_sam();
  ASSERT_TRUE(sam.reset());
  EXPECT_EQ(lines_.take(), Lines{blanks_to_data() + hex(ktic::sim::t1_atr("KSAM"))});
  ASSERT_TRUE(sam.send("00", "00", "0084000008"));
  const Lines said = lines_.take();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "00   00   10   9000    a1a2a3a4a5a6a7a8");
  EXPECT_EQ(sam.title(), std::string(text(Text::Title)) + std::string(25, ' ') + "SAM Card");
}

// A busy card-operation lock drops the request: nothing reaches the card,
// nothing is said, and the next request goes through.
TEST_F(CpuPageReader, ABusyLockDropsTheRequest) {
  {
    std::unique_lock<std::mutex> held = demo_->try_card_operation();
    ASSERT_TRUE(held.owns_lock());
    EXPECT_FALSE(page_->reset());
    EXPECT_FALSE(page_->send("00", "00", "0084000008"));
    EXPECT_FALSE(page_->eject());
    EXPECT_TRUE(lines_.take().empty());
  }
  ASSERT_TRUE(page_->reset());
  EXPECT_EQ(lines_.take().size(), 1u);
  ASSERT_TRUE(page_->eject());
  EXPECT_EQ(lines_.take(), Lines{text(Text::EjectDone)});
}

TEST_F(CpuPageReader, ARecordingGetsTheResetAndTheCommand) {
  struct Calls : CallRecorder {
    void record(const CardCall &c) override { calls.push_back(c); }
    std::vector<CardCall> calls;
  } recorder;
  page_->set_recorder(&recorder);
  ASSERT_TRUE(page_->send("00", "00", "0084000008"));  // fails: not recorded
  ASSERT_TRUE(page_->reset());
  ASSERT_TRUE(page_->send("00", "00", "0084000008"));
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[0].name, "cpu_reset");
  EXPECT_TRUE(recorder.calls[0].args.empty());
  EXPECT_EQ(recorder.calls[1].name, "cpu_transmit");
  EXPECT_TRUE(recorder.calls[1].args.empty());
  EXPECT_EQ(recorder.calls[1].data, (Bytes{0x00, 0x84, 0x00, 0x00, 0x08}));
  EXPECT_EQ(recorder.calls[1].sw, "9000");
}

}  // namespace
}  // namespace demo
