// The memory-card pages under the offscreen platform, opened from the main
// window against the virtual reader: keys typed into the grid reach the
// card through "写卡", locked zones refuse them, each page family shows its
// buttons, "返回" waits for the card operation, and a menu command takes
// its password from the entry dialog. Under a real display (xvfb-run)
// KTIC_DEMO_PAGE_SCREENSHOTS names a directory to save the SLE4442,
// SLE4404 and AT88SC1604 pages to after a read.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include "help_window.h"
#include "memory_page_window.h"
#include "password_dialog.h"

namespace demo {
namespace {

using Runs = std::vector<demo::Run>;

class MemoryPageWindow : public PageWindow {
 protected:
  void clear_page_status() {
    QTest::mouseDClick(page_->findChild<QListWidget *>("status")->viewport(), Qt::LeftButton);
    ASSERT_TRUE(status().empty());
  }
  std::vector<uint8_t> card_bytes(ReadFn read, unsigned length) {
    std::vector<uint8_t> b(length);
    EXPECT_EQ(read(window_->demo().handle(), 0, static_cast<kt_int>(length), b.data()), 0);
    return b;
  }
};

TEST_F(MemoryPageWindow, KeysTypedIntoTheGridAreWrittenToTheCard) {
  open_page("AT24C02");
  EXPECT_EQ(page_->windowTitle().toStdString(), std::string(text(Text::Title)) + std::string(25, ' ') + "AT24C02");
  press("read");
  EXPECT_EQ(status(), (Lines{"正在读卡，请等待...", "读卡正确"}));
  clear_page_status();

  // Two digits on byte 0x13, then, in the character area, "Hi K" from
  // 0x20 (a space is a character there).
  click_cell(0x13, Area::Hex);
  EXPECT_EQ(page_->findChild<QLabel *>("address")->text().toStdString(), "0x0013");
  type("5a");
  click_cell(0x20, Area::Char);
  type("Hi K");
  EXPECT_EQ(page_->page().runs(), (Runs{{0x13, 1}, {0x20, 4}}));
  EXPECT_EQ(page_->findChild<QLabel *>("address")->text().toStdString(), "0x0024");
  // Tab goes back to the hexadecimal area; Space there types nothing.
  QTest::keyClick(grid_, Qt::Key_Tab);
  EXPECT_EQ(page_->page().area(), Area::Hex);
  QTest::keyClick(grid_, Qt::Key_Space);
  EXPECT_EQ(page_->page().runs(), (Runs{{0x13, 1}, {0x20, 4}}));
  EXPECT_TRUE(page_->isVisible());

  press("write");
  EXPECT_EQ(status(), (Lines{"正在写卡，请等待...", "写卡正确", text(Text::WrittenNotReadBack)}));
  const std::vector<uint8_t> card = card_bytes(srd_24c02, 256);
  EXPECT_EQ(card[0x13], 0x5A);
  EXPECT_EQ(std::string(card.begin() + 0x20, card.begin() + 0x24), "Hi K");

  // Escape closes the page as "返回" does; a fresh page reads the same
  // bytes back.
  QTest::keyClick(grid_, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([this] { return window_->findChild<MemoryPageDialog *>("memoryPage") == nullptr; }));
  click("cardOperation");
  page_ = window_->findChild<MemoryPageDialog *>("memoryPage");
  ASSERT_NE(page_, nullptr);
  EXPECT_EQ(page_->page().byte(0x13), 0xFF);
  press("read");
  EXPECT_EQ(page_->page().byte(0x13), 0x5A);
  EXPECT_EQ(page_->page().byte(0x21), 'i');
}

TEST_F(MemoryPageWindow, ALockedZoneRefusesTypingTheCardsEndTakesNoClickAndTheBitViewTakesBits) {
  open_page("AT88SC1604");
  press("read");
  clear_page_status();
  // Address 10 is the user password: the caret moves on, nothing changes.
  click_cell(10, Area::Hex);
  const uint8_t before = page_->page().byte(10);
  type("12");
  EXPECT_EQ(page_->page().byte(10), before);
  EXPECT_TRUE(page_->page().runs().empty());
  EXPECT_EQ(page_->page().address(), 11u);
  EXPECT_FALSE(status().empty());  // the zone's name

  // Page Down to the last page (2007 bytes: 215 on page 8): cells past the
  // card's end take no click, and F1 opens the help over the page.
  for (int i = 0; i < 9; ++i) QTest::keyClick(grid_, Qt::Key_PageDown);
  EXPECT_EQ(page_->findChild<QLabel *>("page")->text().toStdString(), "7");
  click_cell(3, Area::Hex);
  EXPECT_EQ(page_->page().address(), 7 * 256u + 3);
  click_cell(215, Area::Hex);
  click_cell(255, Area::Char);
  EXPECT_EQ(page_->page().address(), 7 * 256u + 3);
  EXPECT_EQ(page_->page().area(), Area::Hex);
  QTest::keyClick(grid_, Qt::Key_F1);
  auto *help = page_->findChild<HelpWindow *>();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  help->close();

  // The SLE4404 page's bit view: "1" sets a bit, anything else clears it.
  press("back");
  ASSERT_TRUE(QTest::qWaitFor([this] { return window_->findChild<MemoryPageDialog *>("memoryPage") == nullptr; }));
  ASSERT_TRUE(sim().insert_card("SLE4404"));
  open_card("SLE4404");
  EXPECT_TRUE(grid_->cell_rect(0, Area::Char).isEmpty());
  EXPECT_EQ(grid_->rows(), 13u);  // 52 bytes, four to a row
  const unsigned addr = 20;
  click_cell(addr, Area::Bits, 0);
  type("10100101");
  EXPECT_EQ(page_->page().byte(addr), 0xA5);
  EXPECT_EQ(page_->page().runs(), (Runs{{addr, 1}}));
}

TEST_F(MemoryPageWindow, EachPageShowsTheButtonsAndDisplaysOfItsRow) {
  start_on_com2();
  settings_serial_com2();
  open_connected();
  // The AT93C46 page writes the whole card too (its action table has the
  // call), so it shows "全写" with "擦卡".
  const struct {
    PageKind page;
    bool write_all, erase;
  } want[] = {
      {PageKind::At24c, true, false},  {PageKind::At93c46, true, true}, {PageKind::At45d041, true, false},
      {PageKind::At88sc, true, true},  {PageKind::Sle4404, false, true}, {PageKind::Sle4428, false, false},
      {PageKind::Sle4442, true, false},
  };
  size_t count = 0;
  const CardRow *rows = card_rows(&count);
  for (size_t i = 0; i < count; ++i) {
    const CardRow &row = rows[i];
    SCOPED_TRACE(card_name(row.card));
    MemoryPageDialog page(window_->demo(), row, nullptr, window_.get());
    for (const auto &w : want) {
      if (w.page != row.page) continue;
      for (const char *always : {"read", "write", "eject", "back", "issue", "help"})
        EXPECT_NE(page.findChild<QAbstractButton *>(always), nullptr) << always;
      EXPECT_EQ(page.findChild<QAbstractButton *>("writeAll") != nullptr, w.write_all);
      EXPECT_EQ(page.findChild<QAbstractButton *>("erase") != nullptr, w.erase);
    }
    // The AT45D041 page takes a page index; the others show the page.
    const bool flash = row.page == PageKind::At45d041;
    EXPECT_EQ(page.findChild<QLineEdit *>("pageIndex") != nullptr, flash);
    EXPECT_EQ(page.findChild<QLabel *>("page") != nullptr, !flash);
    // Every page has the images menu; a card's own menu follows it.
    ASSERT_NE(page.findChild<QMenuBar *>("menu"), nullptr);
    EXPECT_EQ(page.findChild<QMenuBar *>("menu")->actions().size() > 1, row.menu.count > 0);
    // 16 rows of 16, the AT45D041's 264 bytes in 17, the bit view four bytes a row.
    const unsigned in_page = std::min(row.size, row.page_length);
    EXPECT_EQ(page.grid()->rows(), row.bit_view ? (in_page + 3) / 4 : flash ? 17u : (in_page + 15) / 16);
    // The first icon asks for the card-issuing dialog, the second opens the help.
    QSignalSpy issue(&page, &MemoryPageDialog::issueRequested);
    QTest::mouseClick(page.findChild<QAbstractButton *>("issue"), Qt::LeftButton);
    EXPECT_EQ(issue.count(), 1);
    QTest::mouseClick(page.findChild<QAbstractButton *>("help"), Qt::LeftButton);
    EXPECT_NE(page.findChild<HelpWindow *>(), nullptr);
    if (flash) {
      auto *index = page.findChild<QLineEdit *>("pageIndex");
      index->setText("5000");
      emit index->returnPressed();
      EXPECT_EQ(index->text(), "2047");
      EXPECT_EQ(page.page().page(), 2048u);
    }
  }
}

TEST_F(MemoryPageWindow, BackIsRefusedAndMenuCommandsDroppedWhileACardOperationRuns) {
  open_page("SLE4442");
  {
    // Another card operation holds the reader: "读卡" waits for it (its
    // "读卡正确" below shows it waited rather than gave up), and the page is
    // busy until it has.
    std::unique_lock<std::mutex> held = window_->demo().card_operation();
    QTest::mouseClick(page_->findChild<QAbstractButton *>("read"), Qt::LeftButton);
    EXPECT_FALSE(page_->idle());
    QTest::mouseClick(page_->findChild<QAbstractButton *>("back"), Qt::LeftButton);
    QTest::keyClick(page_, Qt::Key_Escape);
    EXPECT_TRUE(page_->isVisible());
    // Dropped, not queued: a command queued behind the read (the page has
    // one worker) would ask for its password once the read is done, and
    // the page would not come back idle without an answer.
    menu_action(Text::MenuVerifyUser)->trigger();
  }
  ASSERT_TRUE(page_idle());
  EXPECT_EQ(page_->findChild<PasswordDialog *>(), nullptr);
  Lines l = status();
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[1], "读卡正确");
  press("back");
  EXPECT_TRUE(QTest::qWaitFor([this] { return window_->findChild<MemoryPageDialog *>("memoryPage") == nullptr; }));
}

TEST_F(MemoryPageWindow, AMenuCommandTakesItsPasswordFromTheEntryDialog) {
  open_page("SLE4442");
  clear_page_status();
  auto password_dialog = [this] {
    PasswordDialog *d = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (d = page_->findChild<PasswordDialog *>("passwordDialog")) != nullptr; }));
    return d;
  };
  auto answer = [](PasswordDialog *d, const char *entry) {
    d->findChild<QLineEdit *>("passwordEntry")->setText(entry);
    QTest::mouseClick(d->findChild<QAbstractButton *>("confirm"), Qt::LeftButton);
  };

  // Too few digits: a warning, the entry stays open and nothing is sent.
  menu_action(Text::MenuVerifyUser)->trigger();
  PasswordDialog *d = password_dialog();
  ASSERT_NE(d, nullptr);
  answer(d, "1234");
  auto *problem = d->findChild<QMessageBox *>("passwordProblem");
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->text().toStdString(), line<Text::PasswordDigitCount>(6));
  EXPECT_EQ(problem->windowTitle(), qtext(Text::ErrorWarning));
  problem->accept();
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(page_->idle());
  // A wrong code counts the error counter down; the card's code unlocks.
  answer(d, "123456");
  ASSERT_TRUE(page_idle());
  EXPECT_EQ(status(), (Lines{"核对密码错误", "剩余尝试次数: 2"}));
  menu_action(Text::MenuVerifyUser)->trigger();
  answer(password_dialog(), "ffffff");
  ASSERT_TRUE(page_idle());
  EXPECT_EQ(status(), (Lines{"核对密码错误", "剩余尝试次数: 2", "核对密码正确", "剩余尝试次数: 3"}));
  press("read");
  ASSERT_EQ(status().size(), 8u);
  EXPECT_EQ(status()[6], "密码为: ffffff");
  EXPECT_EQ(status()[7], "错误计数为: 3");

  // Cancelled: nothing is sent, the page is free again.
  menu_action(Text::MenuChangeUser)->trigger();
  QTest::mouseClick(password_dialog()->findChild<QAbstractButton *>("cancel"), Qt::LeftButton);
  ASSERT_TRUE(page_idle());
  EXPECT_EQ(status().size(), 8u);
}

TEST_F(MemoryPageWindow, ClosingWithAPasswordQuestionOpenEndsTheWorker) {
  open_page("SLE4442");
  menu_action(Text::MenuVerifyUser)->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return page_->findChild<PasswordDialog *>() != nullptr; }));
  // The main window goes, and the page with it, while the worker waits for
  // the answer.
  window_.reset();
  SUCCEED();
}

TEST_F(MemoryPageWindow, Screenshots) {
  const char *dir = std::getenv("KTIC_DEMO_PAGE_SCREENSHOTS");
  if (!dir) GTEST_SKIP() << "KTIC_DEMO_PAGE_SCREENSHOTS names the directory for the pages' pictures";
  for (const char *card : {"SLE4442", "SLE4404", "AT88SC1604"}) {
    if (!window_) {
      open_page(card);
    } else {
      press("back");
      ASSERT_TRUE(QTest::qWaitFor([this] { return window_->findChild<MemoryPageDialog *>("memoryPage") == nullptr; }));
      ASSERT_TRUE(sim().insert_card(card));
      open_card(card);
    }
    press("read");
    click_cell(0x21, Area::Hex);
    type("7");
    QTest::qWait(100);
    EXPECT_TRUE(page_->grab().save(QString("%1/%2.png").arg(dir, card)));
  }
}

}  // namespace
}  // namespace demo
