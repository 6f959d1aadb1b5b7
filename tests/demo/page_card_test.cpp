// The memory-card pages against the virtual reader: read, edit, write and
// read back for every page family, the calls as the card takes them, the
// change list after a failed write, erase, locked zones and the menus.
#include <gtest/gtest.h>

#include <cstring>

#include "card_named.h"
#include "demo_reader.h"
#include "page_model.h"

namespace demo {
namespace {

using Runs = std::vector<Run>;

// What follows "写卡正确": the bytes written are not read back.
const std::string kWritten = text(Text::WrittenNotReadBack);

// Keeps every call a page offers.
struct Calls : CallRecorder {
  void record(const CardCall &c) override { calls.push_back(c); }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const CardCall &c : calls) v.push_back(c.name);
    return v;
  }
  std::vector<CardCall> calls;
};

class PageCard : public DemoReader {
 protected:
  // Connected, with this card in the slot and its page open.
  PageModel &open(const std::string &card) {
    connect_com2();
    EXPECT_TRUE(sim().insert_card(card));
    return reopen(card);
  }
  // A fresh page (image of 0xFF) of the card.
  PageModel &reopen(const std::string &card) {
    page_ = std::make_unique<PageModel>(*card_row(card_named(card)), *demo_, rec_, &calls_);
    rec_.clear();
    calls_.calls.clear();
    return *page_;
  }
  void go(unsigned addr, Area area = Area::Hex) {
    page_->set_page_index(addr / page_->page_length());
    ASSERT_TRUE(page_->click(addr % page_->page_length(), area));
  }
  void type(const std::string &keys) {
    for (char c : keys) page_->key(c);
  }
  // A menu command of the page by its text (in the submenu given, or the
  // first item of that text), the password typed as given; a last try is
  // confirmed.
  bool menu(Text item, const std::string &password = "", Text group = Text::Title) {
    const Menu &m = page_->row().menu;
    for (size_t i = 0; i < m.count; ++i)
      if (m.items[i].text == item && (group == Text::Title || m.items[i].group == group))
        return page_->run(
            m.items[i], [&](const CodeQuestion &) { return std::optional<std::string>(password); },
            [](const std::string &) { return true; });
    ADD_FAILURE() << "no such menu item";
    return false;
  }
  Lines last_lines(size_t n) {
    const Lines l = rec_.lines();
    return Lines(l.end() - static_cast<long>(std::min(n, l.size())), l.end());
  }
  Lines lines_then_clear() {
    Lines l = rec_.lines();
    rec_.clear();
    return l;
  }

  Calls calls_;
  std::unique_ptr<PageModel> page_;
};

struct Family_ {
  const char *card;
  const char *password;  // presented first; "" none
  unsigned addr;         // a byte the user may change
};

class PageFamilies : public PageCard, public ::testing::WithParamInterface<Family_> {};

TEST_P(PageFamilies, ReadEditWriteAndReadBack) {
  const Family_ &f = GetParam();
  PageModel &p = open(f.card);
  if (*f.password) {
    ASSERT_TRUE(menu(Text::MenuVerifyUser, f.password));
    ASSERT_EQ(lines_then_clear().front(), "核对密码正确");
  }
  p.read();
  Lines l = lines_then_clear();
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(Lines(l.begin(), l.begin() + 2), (Lines{"正在读卡，请等待...", "读卡正确"}));
  EXPECT_TRUE(p.data_read());
  // Nothing changed yet: nothing to write.
  p.write();
  EXPECT_EQ(lines_then_clear(), Lines{"请先输入数据"});

  go(f.addr);
  const uint8_t want = static_cast<uint8_t>(p.byte(f.addr) ^ 0x5A);
  char keys[3];
  std::snprintf(keys, sizeof keys, "%02x", want);
  type(keys);
  ASSERT_EQ(p.runs(), (Runs{{f.addr, 1}}));
  rec_.clear();
  p.write();
  EXPECT_EQ(rec_.lines(), (Lines{"正在写卡，请等待...", "写卡正确", kWritten}));
  EXPECT_TRUE(p.runs().empty());
  EXPECT_FALSE(p.data_read());
  ASSERT_FALSE(calls_.calls.empty());
  EXPECT_EQ(calls_.calls.back().name.substr(0, 4), "swr_");

  PageModel &again = reopen(f.card);
  again.set_page_index(f.addr / again.page_length());
  again.read();
  EXPECT_EQ(again.byte(f.addr), want);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageFamilies,
                         ::testing::Values(Family_{"AT24C02", "", 7}, Family_{"AT24C64", "", 5000},
                                           Family_{"AT93C46", "", 9}, Family_{"AT93C46A", "", 9},
                                           Family_{"AT45D041", "", 5 * 264 + 263},
                                           Family_{"AT88SC102", "F0F0", 30},
                                           Family_{"AT88SC1604", "F0F0", 1230},
                                           Family_{"AT88SC1604B", "F0F0", 600}, Family_{"SLE4404", "FFFF", 20},
                                           Family_{"SLE4418", "", 100}, Family_{"SLE4428", "FFFF", 100},
                                           Family_{"SLE4432", "", 40}, Family_{"SLE4442", "FFFFFF", 40}),
                         [](const auto &p) { return std::string(p.param.card); });

TEST_F(PageCard, RunsBecomeTheCallsTheCardTakes) {
  // AT93C46A: 16-bit words; run (3, 2) is words 1 and 2, from byte 2.
  PageModel &p = open("AT93C46A");
  go(3);
  type("abcd");
  p.write();
  ASSERT_EQ(calls_.names(), std::vector<std::string>{"swr_93c46a"});
  EXPECT_EQ(calls_.calls[0].args, (std::vector<long>{1, 2}));
  EXPECT_EQ(calls_.calls[0].data, (std::vector<uint8_t>{0xFF, 0xAB, 0xCD, 0xFF}));

  // AT88SC1604: address 1230 is zone 2, offset 3.
  PageModel &q = open("AT88SC1604");
  ASSERT_TRUE(menu(Text::MenuVerifyUser, "F0F0"));
  go(1230);
  type("11");
  calls_.calls.clear();
  q.write();
  ASSERT_EQ(calls_.names(), std::vector<std::string>{"swr_1604"});
  EXPECT_EQ(calls_.calls[0].args, (std::vector<long>{2, 3, 1}));

  // AT88SC102: a run across the end of zone 0 is cut into one call per zone.
  PageModel &r = open("AT88SC102");
  ASSERT_TRUE(menu(Text::MenuVerifyUser, "F0F0"));
  go(20);
  type("a1a2a3a4");
  calls_.calls.clear();
  rec_.clear();
  r.write();
  EXPECT_EQ(rec_.lines(), (Lines{"正在写卡，请等待...", "写卡正确", kWritten}));
  ASSERT_EQ(calls_.calls.size(), 2u);
  EXPECT_EQ(calls_.calls[0].args, (std::vector<long>{0, 20, 2}));
  EXPECT_EQ(calls_.calls[1].args, (std::vector<long>{1, 0, 2}));
  EXPECT_EQ(calls_.calls[1].data, (std::vector<uint8_t>{0xA3, 0xA4}));
}

TEST_F(PageCard, WriteAllCoversWhatThePageSays) {
  PageModel &p = open("SLE4442");
  ASSERT_TRUE(menu(Text::MenuVerifyUser, "FFFFFF"));
  p.read();
  go(3);
  type("00");  // outside what "全写" writes: still listed after it
  go(40);
  type("42");
  calls_.calls.clear();
  rec_.clear();
  p.write_all();
  EXPECT_EQ(rec_.lines(), (Lines{"正在写卡，请等待...", "写卡正确", kWritten}));
  ASSERT_EQ(calls_.names(), std::vector<std::string>{"swr_4442"});
  EXPECT_EQ(calls_.calls[0].args, (std::vector<long>{32, 224}));
  EXPECT_EQ(p.runs(), (Runs{{3, 1}}));

  PageModel &q = open("AT88SC1604B");
  ASSERT_TRUE(menu(Text::MenuVerifyUser, "F0F0"));
  q.read();
  calls_.calls.clear();
  q.write_all();
  ASSERT_EQ(calls_.calls.size(), 4u);
  EXPECT_EQ(calls_.calls[0].args, (std::vector<long>{1, 1, 511}));
  EXPECT_EQ(calls_.calls[3].args, (std::vector<long>{4, 0, 457}));
}

TEST_F(PageCard, AFailedWriteKeepsTheChangeListForTheNextWrite) {
  PageModel &p = open("AT24C02");
  go(4);
  type("1234");
  ASSERT_TRUE(sim().remove_card());
  rec_.clear();
  p.write();
  EXPECT_EQ(rec_.lines(), (Lines{"正在写卡，请等待...", "写卡失败"}));
  EXPECT_EQ(p.runs(), (Runs{{4, 2}}));
  p.read();  // a failed read keeps the edits too
  EXPECT_EQ(p.byte(4), 0x12);
  EXPECT_EQ(p.runs(), (Runs{{4, 2}}));
  // A card of another type in the slot takes nothing either.
  ASSERT_TRUE(sim().insert_card("SLE4442"));
  rec_.clear();
  p.write();
  EXPECT_EQ(rec_.lines(), (Lines{"正在写卡，请等待...", "写卡失败"}));
  EXPECT_EQ(p.runs(), (Runs{{4, 2}}));
  ASSERT_TRUE(sim().insert_card("AT24C02"));
  rec_.clear();
  p.write();
  EXPECT_EQ(rec_.lines(), (Lines{"正在写卡，请等待...", "写卡正确", kWritten}));
  EXPECT_TRUE(p.runs().empty());
}

TEST_F(PageCard, EraseWholeCardOrChangedRuns) {
  PageModel &p = open("AT93C46");
  go(0);
  type("00");
  p.write();
  rec_.clear();
  p.erase();
  EXPECT_EQ(rec_.lines(), Lines{"擦卡正确"});
  p.read();
  EXPECT_EQ(p.byte(0), 0xFF);

  // The SLE4404 erases each changed run; the list stays for a write.
  PageModel &q = open("SLE4404");
  ASSERT_TRUE(menu(Text::MenuVerifyUser, "FFFF"));
  ASSERT_TRUE(q.click(11, Area::Hex));
  type("00");
  q.write();
  q.erase();
  EXPECT_EQ(lines_then_clear(), (Lines{"核对密码正确", "剩余尝试次数: 4", "备注区", "正在写卡，请等待...", "写卡正确",
                                       kWritten, "正在擦卡，请等待...", "请先输入数据"}));
  type("00");  // the cursor moved on to 12
  q.erase();
  EXPECT_EQ(lines_then_clear(), (Lines{"正在擦卡，请等待...", "擦卡正确"}));
  EXPECT_EQ(q.runs(), (Runs{{12, 1}}));
  EXPECT_EQ(calls_.calls.back().name, "ser_4404");
}

// The SLE4442's code and counter as they are: a code the card hides until
// it is presented is never shown as digits, the tries left follow every
// presentation, the last try is spent only when confirmed, and a card with
// none left is sent nothing.
TEST_F(PageCard, SecurityCodeMenusCountDownAndUnlock) {
  PageModel &p = open("SLE4442");
  p.read();
  EXPECT_EQ(lines_then_clear(), (Lines{"正在读卡，请等待...", "读卡正确", text(Text::CodeNotVerified), "错误计数为: 3"}));
  EXPECT_TRUE(menu(Text::MenuVerifyUser, "123456"));
  EXPECT_EQ(lines_then_clear(), (Lines{"核对密码错误", "剩余尝试次数: 2"}));
  EXPECT_TRUE(menu(Text::MenuVerifyUser, "ffffff"));
  EXPECT_EQ(lines_then_clear(), (Lines{"核对密码正确", "剩余尝试次数: 3"}));
  p.read();
  EXPECT_EQ(lines_then_clear(), (Lines{"正在读卡，请等待...", "读卡正确", "密码为: ffffff", "错误计数为: 3"}));
  // A new code, then the old one no longer fits.
  EXPECT_TRUE(menu(Text::MenuChangeUser, "123456"));
  EXPECT_EQ(lines_then_clear(), Lines{"修改密码正确"});
  EXPECT_EQ(calls_.calls.back().name, "wsc_4442");
  EXPECT_EQ(calls_.calls.back().data, (std::vector<uint8_t>{0x12, 0x34, 0x56}));
  sim().power_cycle();
  EXPECT_TRUE(menu(Text::MenuVerifyUser, "FFFFFF"));
  EXPECT_EQ(lines_then_clear(), (Lines{"核对密码错误", "剩余尝试次数: 2"}));
  // After the power cycle the card hides its code again: a read does not
  // show the code set before as the code now.
  p.read();
  EXPECT_EQ(lines_then_clear()[2], text(Text::CodeNotVerified));

  // A cancelled entry sends nothing; the question says the tries left.
  const MenuItem &verify = p.row().menu.items[0];
  calls_.calls.clear();
  EXPECT_FALSE(p.run(verify, [](const CodeQuestion &q) {
    EXPECT_EQ(q.digits, 6);
    EXPECT_EQ(q.tries, 2);
    return std::optional<std::string>();
  }));
  EXPECT_EQ(calls_.names(), std::vector<std::string>{"rsct_4442"});
  EXPECT_TRUE(rec_.lines().empty());

  EXPECT_TRUE(menu(Text::MenuVerifyUser, "FFFFFF"));
  EXPECT_EQ(lines_then_clear(), (Lines{"核对密码错误", "剩余尝试次数: 1", text(Text::LastTryLeft)}));
  // The last try: asked to confirm; "no" sends nothing and spends nothing.
  calls_.calls.clear();
  std::string asked;
  EXPECT_FALSE(p.run(
      verify, [](const CodeQuestion &q) { return std::optional<std::string>(q.tries == 1 ? "ffffff" : ""); },
      [&](const std::string &question) {
        asked = question;
        return false;
      }));
  EXPECT_EQ(asked, text(Text::LastTryQuestion));
  EXPECT_EQ(rec_.lines(), Lines{text(Text::PresentationCancelled)});
  EXPECT_EQ(calls_.names(), std::vector<std::string>{"rsct_4442"});
  rec_.clear();
  // Confirmed and wrong: the card is locked; it is sent no further code.
  EXPECT_TRUE(menu(Text::MenuVerifyUser, "FFFFFF"));
  EXPECT_EQ(lines_then_clear(), (Lines{"核对密码错误", "剩余尝试次数: 0", text(Text::CodeLocked)}));
  calls_.calls.clear();
  bool questioned = false;
  EXPECT_FALSE(p.run(verify, [&](const CodeQuestion &) {
    questioned = true;
    return std::optional<std::string>("123456");
  }));
  EXPECT_FALSE(questioned);
  EXPECT_EQ(calls_.names(), std::vector<std::string>{"rsct_4442"});
  EXPECT_EQ(rec_.lines(), Lines{text(Text::CodeLocked)});
}

// Counters of the other cards follow a presentation too, per zone where
// the card counts per zone.
TEST_F(PageCard, TriesLeftFollowEveryPresentation) {
  open("AT88SC1604B");
  EXPECT_TRUE(menu(Text::MenuVerifyZone2, "1234"));
  EXPECT_EQ(lines_then_clear(), (Lines{"核对密码错误", "剩余尝试次数: 7"}));
  EXPECT_TRUE(menu(Text::MenuVerifyUser, "F0F0"));
  EXPECT_EQ(lines_then_clear(), (Lines{"核对密码正确", "剩余尝试次数: 8"}));
  open("SLE4428");
  EXPECT_TRUE(menu(Text::MenuVerifyUser, "0000"));
  EXPECT_EQ(lines_then_clear(), (Lines{"核对密码错误", "剩余尝试次数: 7"}));
}

// "读卡失败" says why: an empty slot, or a card of another type.
TEST_F(PageCard, AFailedReadSaysWhy) {
  PageModel &p = open("SLE4442");
  ASSERT_TRUE(sim().remove_card());
  p.read();
  EXPECT_EQ(lines_then_clear(), (Lines{"正在读卡，请等待...", "读卡失败", text(Text::NoCardInSlot)}));
  ASSERT_TRUE(sim().insert_card("AT24C02"));
  p.read();
  EXPECT_EQ(lines_then_clear(),
            (Lines{"正在读卡，请等待...", "读卡失败", line<Text::NotThisCard>(std::string("SLE4442"))}));
}

TEST_F(PageCard, At88sc102EraseCodesTakeTheirOwnLength) {
  open("AT88SC102");
  int asked = 0;
  const Menu &m = page_->row().menu;
  for (size_t i = 0; i < m.count; ++i)
    if (m.items[i].group == Text::MenuVerify && m.items[i].text == Text::ZoneErasePassword1)
      page_->run(m.items[i], [&](const CodeQuestion &q) {
        asked = q.digits;
        return std::optional<std::string>("0123456789ab");
      });
  EXPECT_EQ(asked, 12);
  ASSERT_EQ(calls_.calls.size() + rec_.lines().size(), 1u);  // one result line, a call only if it succeeded
  EXPECT_EQ(rec_.lines()[0].substr(0, 6), "核对");
}

TEST_F(PageCard, ProtectionBitsLockBytesOnThePage) {
  PageModel &p = open("SLE4442");
  ASSERT_TRUE(menu(Text::MenuVerifyUser, "FFFFFF"));
  p.read();
  EXPECT_FALSE(p.locked(0));  // a read allows every byte until the bits are read
  // The write-protection command with nothing changed.
  rec_.clear();
  EXPECT_TRUE(menu(Text::MenuWriteProtection));
  EXPECT_EQ(rec_.lines(), Lines{"请先输入数据"});
  // The virtual card leaves the factory with 0-7 protected.
  EXPECT_TRUE(menu(Text::MenuReadProtection));
  EXPECT_TRUE(p.locked(0));
  EXPECT_TRUE(p.locked(7));
  EXPECT_FALSE(p.locked(8));
  go(0);
  type("00");
  EXPECT_TRUE(p.runs().empty());
  // Protecting byte 9 with what it holds.
  go(9);
  char keys[3];
  std::snprintf(keys, sizeof keys, "%02x", p.byte(9));
  type(keys);
  rec_.clear();
  EXPECT_TRUE(menu(Text::MenuWriteProtection));
  EXPECT_EQ(rec_.lines(), (Lines{"正在写卡，请等待...", "写卡正确", kWritten}));
  EXPECT_TRUE(p.locked(9));
  p.read();
  EXPECT_FALSE(p.locked(9));
  EXPECT_TRUE(menu(Text::MenuReadProtection));
  EXPECT_TRUE(p.locked(9));
  EXPECT_FALSE(p.locked(10));

  // SLE4428: the read with protection bits fills both planes.
  PageModel &q = open("SLE4428");
  rec_.clear();
  EXPECT_TRUE(menu(Text::MenuReadWithProtection));
  EXPECT_EQ(rec_.lines(), (Lines{"正在读卡，请等待...", "读卡正确"}));
  EXPECT_TRUE(q.locked(0));    // factory-protected
  EXPECT_FALSE(q.locked(100));
  EXPECT_EQ(q.byte(0), 0x92);  // the card's identification
}

TEST_F(PageCard, PersonalisationNeedsEachZonesOwnCodeAfterwards) {
  PageModel &p = open("AT88SC1604");
  ASSERT_TRUE(menu(Text::MenuVerifyUser, "F0F0"));
  go(1230);
  type("11");
  p.write();
  EXPECT_EQ(last_lines(2), (Lines{"写卡正确", kWritten}));
  EXPECT_TRUE(menu(Text::MenuPersonalise));
  EXPECT_EQ(rec_.lines().back(), "个人化正确");
  sim().power_cycle();
  ASSERT_TRUE(menu(Text::MenuVerifyUser, "F0F0"));
  go(1230);
  type("22");
  p.write();
  EXPECT_EQ(rec_.lines().back(), "写卡失败");
  EXPECT_EQ(p.runs(), (Runs{{1230, 1}}));
}

// "模拟熔断" simulates the blown fuse (the library's flag 1) and "取消模拟"
// cancels it (flag 0): with the fuse blown the issuer zone takes no write.
TEST_F(PageCard, TheSimulatedFuseClosesTheIssuerZoneUntilCancelled) {
  PageModel &p = open("AT88SC102");
  ASSERT_TRUE(menu(Text::MenuVerifyUser, "F0F0"));
  EXPECT_TRUE(menu(Text::MenuFuse));
  EXPECT_EQ(rec_.lines().back(), "模拟熔断正确");
  EXPECT_EQ(calls_.calls.back().args, std::vector<long>{1});
  go(2);
  type("33");
  p.write();
  EXPECT_EQ(rec_.lines().back(), "写卡失败");
  EXPECT_TRUE(menu(Text::MenuUnfuse));
  EXPECT_EQ(rec_.lines().back(), "取消模拟熔断正确");
  EXPECT_EQ(calls_.calls.back().args, std::vector<long>{0});
  p.write();
  EXPECT_EQ(last_lines(2), (Lines{"写卡正确", kWritten}));
}

TEST_F(PageCard, ABusyCardOperationDropsMenusAndKeepsThePageOpen) {
  PageModel &p = open("SLE4442");
  {
    std::unique_lock<std::mutex> other = demo_->card_operation();
    EXPECT_FALSE(p.can_close());
    // The card is asked for its tries left first: a busy reader drops the
    // command before any question is put.
    bool asked = false;
    EXPECT_FALSE(p.run(p.row().menu.items[0], [&](const CodeQuestion &) {
      asked = true;
      return std::optional<std::string>("FFFFFF");
    }));
    EXPECT_FALSE(asked);
  }
  EXPECT_TRUE(calls_.names().empty());
  // While the question is open the reader is free for everyone else.
  bool free_while_asked = false;
  EXPECT_TRUE(p.run(p.row().menu.items[0], [&](const CodeQuestion &) {
    free_while_asked = demo_->try_card_operation().owns_lock();
    return std::optional<std::string>("FFFFFF");
  }));
  EXPECT_TRUE(free_while_asked);
  rec_.clear();
  calls_.calls.clear();
  EXPECT_TRUE(p.can_close());
  p.eject();
  EXPECT_EQ(rec_.lines(), Lines{"自动弹卡正确"});
  EXPECT_EQ(calls_.names(), std::vector<std::string>{"auto_pull"});
}

}  // namespace
}  // namespace demo
