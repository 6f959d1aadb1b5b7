// The memory pages as a card engineer's tool under the offscreen platform,
// against the virtual reader: the grid labels rows and shows addresses and
// the selection in absolute hexadecimal, goes to an address and finds
// bytes or text, takes the usual keys of a hexadecimal editor and shows
// them in its menu, pastes the usual notations, keeps every byte readable
// (unread, read and written), scrolls to every row at twice the scale, and
// fits its menu; the code question says what it expects, masks it, shows
// the tries left and asks before the last one, modal to its page only; the
// pages show card issuing while it is on; the icons and the form read under
// a dark palette.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <fstream>

#include "cpu_page_dialog.h"
#include "issue_dialog.h"
#include "issue_by_replay.h"
#include "memory_page_window.h"
#include "password_dialog.h"

namespace demo {
namespace {

using Runs = std::vector<Run>;

// The pixels of an image that stand out from a background by at least a
// contrast ratio.
int standing_out(const QImage &img, const QColor &background, double ratio) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.alpha() > 128 && HexGrid::contrast(c, background) >= ratio) ++n;
    }
  return n;
}

class EngineerTools : public PageWindow {
 protected:
  QString label_text(const char *name) { return page_->findChild<QLabel *>(name)->text(); }
};

TEST_F(EngineerTools, AddressesAreAbsoluteHexadecimalAndTheSelectionIsShown) {
  open_page("AT88SC1604");
  EXPECT_EQ(grid_->row_label(0), "0000");
  EXPECT_EQ(grid_->row_label(15), "00f0");
  QTest::keyClick(grid_, Qt::Key_PageDown);
  // Page 2: its rows, the address and the page display agree.
  EXPECT_EQ(grid_->row_label(0), "0100");
  EXPECT_EQ(grid_->row_label(2), "0120");
  click_cell(0x20, Area::Hex);
  EXPECT_EQ(label_text("address"), "0x0120");
  EXPECT_EQ(label_text("page"), "1");
  EXPECT_EQ(label_text("selection"), "选区: 无");
  for (int i = 0; i < 3; ++i) QTest::keyClick(grid_, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(label_text("selection"), "选区: 0x0120 – 0x0121，共 2 字节");
  // Home and End: the row; with Ctrl: the card; with Shift: a selection.
  QTest::keyClick(grid_, Qt::Key_End);
  EXPECT_EQ(page_->page().address(), 0x12Fu);
  QTest::keyClick(grid_, Qt::Key_Home, Qt::ShiftModifier);
  EXPECT_EQ(grid_->selection().size(), 16u);
  QTest::keyClick(grid_, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(page_->page().address(), 2006u);
  EXPECT_EQ(label_text("page"), "7");
  QTest::keyClick(grid_, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(page_->page().address(), 0u);
  QTest::keyClick(grid_, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(grid_->selection().size(), 2007u);
  EXPECT_EQ(label_text("selection"), "选区: 0x0000 – 0x07d6，共 2007 字节");
}

TEST_F(EngineerTools, CtrlGGoesToAnAddressAndCtrlFFindsBytesOrText) {
  open_page("AT24C64");
  click_cell(0, Area::Hex);
  QGuiApplication::clipboard()->setText("KTIC");
  page_->page().go_to(0x1234);
  grid_->paste();
  page_->page().go_to(0x0100);
  grid_->paste();
  page_->page().go_to(0);
  status();  // the pastes' lines are in

  QTest::keyClick(grid_, Qt::Key_G, Qt::ControlModifier);
  auto *address = page_->findChild<QLineEdit *>("goToAddress");
  ASSERT_TRUE(address->isVisible());
  address->setText("1ff0");
  QTest::keyClick(address, Qt::Key_Return);
  EXPECT_EQ(page_->page().address(), 0x1FF0u);
  EXPECT_EQ(label_text("page"), "31");
  EXPECT_FALSE(address->isVisible());
  // An address past the card: said, and the caret stays.
  QTest::keyClick(grid_, Qt::Key_G, Qt::ControlModifier);
  address->setText("0x2000");
  QTest::keyClick(address, Qt::Key_Return);
  EXPECT_EQ(page_->page().address(), 0x1FF0u);
  EXPECT_EQ(status().back(), line<Text::GoToBad>(0x1FFFu));
  // Escape in the bar closes the bar, not the page.
  QTest::keyClick(address, Qt::Key_Escape);
  EXPECT_FALSE(address->isVisible());
  EXPECT_TRUE(page_->isVisible());

  // Text, from the caret on and round the card's end.
  QTest::keyClick(grid_, Qt::Key_F, Qt::ControlModifier);
  auto *find = page_->findChild<QLineEdit *>("findText");
  auto *mode = page_->findChild<QComboBox *>("findMode");
  ASSERT_TRUE(find->isVisible());
  mode->setCurrentIndex(1);
  find->setText("KTIC");
  page_->page().go_to(0x1300);
  QTest::keyClick(find, Qt::Key_Return);
  EXPECT_EQ(grid_->selection(), (std::vector<unsigned>{0x100, 0x101, 0x102, 0x103}));
  EXPECT_EQ(status().back(), text(Text::FindWrapped));
  QTest::keyClick(find, Qt::Key_Return);
  EXPECT_EQ(grid_->selection().front(), 0x1234u);
  EXPECT_EQ(label_text("page"), "18");
  EXPECT_EQ(label_text("address"), "0x1234");
  // Bytes, in any of the notations.
  mode->setCurrentIndex(0);
  find->setText("0x49, 0x43");
  QTest::mouseClick(page_->findChild<QAbstractButton *>("findNext"), Qt::LeftButton);
  EXPECT_EQ(grid_->selection(), (std::vector<unsigned>{0x1236, 0x1237}));
  find->setText("4b 4b");
  QTest::keyClick(find, Qt::Key_Return);
  EXPECT_EQ(status().back(), line<Text::FindNotFound>(std::string("4b 4b")));
  find->setText("KK");
  QTest::keyClick(find, Qt::Key_Return);
  EXPECT_EQ(status().back(), text(Text::FindBadHex));
}

TEST_F(EngineerTools, KeysOfAHexEditorAndTheirMenu) {
  open_page("AT24C02");
  press("read");
  click_cell(0x10, Area::Hex);
  type("12");
  // The caret shows in both panes: the character cell of the caret's byte
  // is drawn otherwise than when the caret is elsewhere.
  const QRect char_cell = grid_->cell_rect(0x11, Area::Char);
  const QImage with = grid_->grab(char_cell).toImage();
  click_cell(0x30, Area::Hex);
  const QImage without = grid_->grab(char_cell).toImage();
  EXPECT_NE(with, without);
  // Tab and Shift+Tab switch the panes.
  QTest::keyClick(grid_, Qt::Key_Tab);
  EXPECT_EQ(page_->page().area(), Area::Char);
  QTest::keyClick(grid_, Qt::Key_Backtab);
  EXPECT_EQ(page_->page().area(), Area::Hex);

  // Undo a byte at a time; redo by Ctrl+Y and Ctrl+Shift+Z.
  type("34");
  QTest::keyClick(grid_, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(page_->page().byte(0x30), 0xFF);
  EXPECT_EQ(page_->page().byte(0x10), 0x12);
  QTest::keyClick(grid_, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(page_->page().byte(0x10), 0xFF);
  QTest::keyClick(grid_, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(page_->page().byte(0x10), 0x12);
  QTest::keyClick(grid_, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(page_->page().byte(0x30), 0x34);

  // The grid's menu names each item's keys.
  QMap<QString, QString> keys;
  when_shown("gridMenu", [&keys](QWidget *w) {
    for (QAction *a : w->actions())
      if (!a->isSeparator()) keys[a->text()] = a->shortcut().toString();
    static_cast<QMenu *>(w)->close();
  });
  QContextMenuEvent menu(QContextMenuEvent::Mouse, grid_->cell_rect(0, Area::Hex).center(),
                         grid_->mapToGlobal(grid_->cell_rect(0, Area::Hex).center()));
  QApplication::sendEvent(grid_, &menu);
  EXPECT_EQ(keys[qtext(Text::GridUndo)], "Ctrl+Z");
  EXPECT_EQ(keys[qtext(Text::GridRedo)], "Ctrl+Y");
  EXPECT_EQ(keys[qtext(Text::GridPaste)], "Ctrl+V");
  EXPECT_EQ(keys[qtext(Text::GridSelectAll)], "Ctrl+A");
  EXPECT_EQ(keys[qtext(Text::GridGoTo)], "Ctrl+G");
  EXPECT_EQ(keys[qtext(Text::GridFind)], "Ctrl+F");

  // A paste of "0x41, 0x42" into the hexadecimal pane is two bytes, and
  // the page says how it took it; text is taken as text, and said.
  click_cell(0x50, Area::Hex);
  QGuiApplication::clipboard()->setText("0x41, 0x42");
  QTest::keyClick(grid_, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(page_->page().byte(0x50), 0x41);
  EXPECT_EQ(page_->page().byte(0x51), 0x42);
  EXPECT_EQ(status().back(), line<Text::PastedHex>(size_t{2}));
  QGuiApplication::clipboard()->setText("41:42:43");
  grid_->paste();
  EXPECT_EQ(page_->page().byte(0x54), 0x43);
  QGuiApplication::clipboard()->setText("card 1");
  grid_->paste();
  EXPECT_EQ(page_->page().byte(0x59), ' ');
  EXPECT_EQ(status().back(), line<Text::PastedText>(size_t{6}));
}

// Every byte reads: 4.5:1 at least, before the first read (the page's
// blank image, set apart but not faded out), after a read, and after a
// write (the bytes written stay readable, and the page says they were not
// read back), under a light and a dark palette.
TEST_F(EngineerTools, EveryByteReadsUnreadReadAndWritten) {
  open_page("SLE4442");
  const QPalette palettes[] = {QApplication::palette(), dark_palette()};
  auto all_read = [this](const char *when) {
    for (unsigned a = 0; a < page_->page().size(); ++a) {
      const double c = HexGrid::contrast(grid_->text_colour(a), grid_->cell_colour(a));
      if (c < HexGrid::kMinContrast) {
        ADD_FAILURE() << when << ": byte " << a << " at " << c << ":1";
        return;
      }
    }
  };
  for (const QPalette &pal : palettes) {
    grid_->setPalette(pal);
    all_read("unread");
    // Unread bytes are set apart from read ones.
    EXPECT_NE(grid_->text_colour(0x40), pal.color(QPalette::Text));
  }
  press("read");
  click_cell(0x40, Area::Hex);
  type("5a");
  for (const QPalette &pal : palettes) {
    grid_->setPalette(pal);
    all_read("read");
    EXPECT_EQ(page_->page().state(0x41), ByteState::Read);
  }
  menu_action(Text::MenuVerifyUser)->trigger();
  PasswordDialog *d = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (d = page_->findChild<PasswordDialog *>()) != nullptr; }));
  d->findChild<QLineEdit *>("passwordEntry")->setText("ffffff");
  QTest::mouseClick(d->findChild<QAbstractButton *>("confirm"), Qt::LeftButton);
  ASSERT_TRUE(page_idle());
  press("write");
  EXPECT_EQ(status().back(), text(Text::WrittenNotReadBack));
  EXPECT_EQ(page_->page().state(0x40), ByteState::Written);
  for (const QPalette &pal : palettes) {
    grid_->setPalette(pal);
    all_read("written");
    EXPECT_GE(HexGrid::contrast(grid_->text_colour(0x40), grid_->cell_colour(0x40)), HexGrid::kMinContrast);
  }
}

// At twice the scale on a 1600 x 1000 screen the page has 800 x 500 to
// itself: it fits, every row of the grid can be scrolled to, and each
// page's menu shows whole without an overflow button.
TEST_F(EngineerTools, ThePageFitsTwiceTheScaleAndEveryRowCanBeReached) {
  open_page("AT88SC1604");
  EXPECT_LE(page_->minimumSizeHint().width(), 800);
  EXPECT_LE(page_->minimumSizeHint().height(), 500);
  page_->resize(800, 500);
  QTest::qWait(50);
  QScrollArea *area = page_->grid_area();
  ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the grid is taller than its place: it scrolls";
  QTest::keyClick(grid_, Qt::Key_End, Qt::ControlModifier);
  QTest::qWait(50);
  const QRect last = grid_->cell_rect(page_->page().offset(), Area::Hex);
  const QRect seen(grid_->mapFrom(area->viewport(), QPoint(0, 0)), area->viewport()->size());
  EXPECT_TRUE(seen.contains(last)) << "the last row is in view";
  QTest::keyClick(grid_, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(area->verticalScrollBar()->value(), 0);

  size_t count = 0;
  const CardRow *rows = card_rows(&count);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(card_name(rows[i].card));
    MemoryPageDialog page(window_->demo(), rows[i], nullptr, window_.get());
    page.resize(800, 500);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto *more = page.findChild<QMenuBar *>("menu")->findChild<QToolButton *>("qt_menubar_ext_button");
    EXPECT_TRUE(!more || !more->isVisible()) << "the menu overflows";
  }
}

TEST_F(EngineerTools, TheCodeQuestionSaysWhatItTakesAndAsksBeforeTheLastTry) {
  open_page("SLE4442");
  auto question = [this] {
    PasswordDialog *d = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (d = page_->findChild<PasswordDialog *>("passwordDialog")) != nullptr; }));
    return d;
  };
  menu_action(Text::MenuVerifyUser)->trigger();
  PasswordDialog *d = question();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QAbstractButton *>("confirm")->text(), "确定");
  bool says_digits = false;
  for (QLabel *l : d->findChildren<QLabel *>()) says_digits |= l->text().contains(QStringLiteral("6位十六进制"));
  EXPECT_TRUE(says_digits);
  EXPECT_EQ(d->findChild<QLabel *>("triesLeft")->text(), "剩余尝试次数: 3");
  // Modal to the page only: the main window takes clicks meanwhile.
  EXPECT_EQ(d->windowModality(), Qt::WindowModal);
  EXPECT_EQ(d->parentWidget(), page_);
  clear_status();
  click("autoCardTest");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(lines().empty());
  // Masked on request.
  auto *entry = d->findChild<QLineEdit *>("passwordEntry");
  EXPECT_EQ(entry->echoMode(), QLineEdit::Normal);
  d->findChild<QCheckBox *>("maskEntry")->setChecked(true);
  EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
  entry->setText("123456");
  QTest::mouseClick(d->findChild<QAbstractButton *>("confirm"), Qt::LeftButton);
  ASSERT_TRUE(page_idle());
  menu_action(Text::MenuVerifyUser)->trigger();
  d = question();
  d->findChild<QLineEdit *>("passwordEntry")->setText("123456");
  QTest::mouseClick(d->findChild<QAbstractButton *>("confirm"), Qt::LeftButton);
  ASSERT_TRUE(page_idle());
  EXPECT_EQ(status().back(), text(Text::LastTryLeft));

  // The last try: the question warns, then a confirmation, modal to the
  // page, whose "取消" sends nothing.
  menu_action(Text::MenuVerifyUser)->trigger();
  d = question();
  ASSERT_NE(d->findChild<QLabel *>("lastTry"), nullptr);
  d->findChild<QLineEdit *>("passwordEntry")->setText("ffffff");
  QTest::mouseClick(d->findChild<QAbstractButton *>("confirm"), Qt::LeftButton);
  QMessageBox *box = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (box = page_->findChild<QMessageBox *>("lastTryQuestion")) != nullptr; }));
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->button(QMessageBox::Ok)->text(), "确定");
  QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
  ASSERT_TRUE(page_idle());
  EXPECT_EQ(status().back(), text(Text::PresentationCancelled));
  EXPECT_EQ(sim().with_reader([](ktic::sim::Reader &r) { return r.card()->save().at("memory").at(256); }), 0x01)
      << "one try left on the card";
}

TEST_F(EngineerTools, PagesShowRecordingAndIssuingAndTheDialogKeepsTheFileAndCount) {
  open_page("AT24C02");
  const QString title = page_->windowTitle();
  auto *banner = page_->findChild<QLabel *>("banner");
  EXPECT_FALSE(banner->isVisible());
  const std::string dst = dir_.file("cards.dst");
  ASSERT_EQ(issuing().confirm(IssueMode::Record, dst, window_->demo(), page_->issue_lines(), {}),
            IssueResult::RecordingOn);
  EXPECT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, 5000));
  EXPECT_EQ(banner->text().toStdString(), line<Text::BannerRecording>(dst));
  EXPECT_EQ(page_->windowTitle(), title + qtext(Text::TitleRecording));
  click_cell(0, Area::Hex);
  type("c0de");
  press("write");
  ASSERT_EQ(issuing().confirm(IssueMode::EndRecord, dst, window_->demo(), page_->issue_lines(), {}),
            IssueResult::RecordingOff);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !banner->isVisible(); }, 5000));
  EXPECT_EQ(page_->windowTitle(), title);

  // The dialog: the number of cards and the feeder, and the file name it
  // was last given, kept for the next start of the program.
  {
    IssueDialog d(issuing(), window_->demo(), page_->issue_lines(), page_);
    EXPECT_EQ(d.findChild<QSpinBox *>("cardCount")->value(), 0);
    EXPECT_EQ(d.findChild<QSpinBox *>("cardCount")->minimum(), 0);
    d.findChild<QComboBox *>("fileName")->setEditText(QString::fromStdString(dst));
    d.findChild<QRadioButton *>("mode2")->setChecked(true);
    d.findChild<QSpinBox *>("cardCount")->setValue(2);
    ASSERT_TRUE(sim().insert_card("AT24C02"));
    QTest::mouseClick(d.findChild<QAbstractButton *>("ok"), Qt::LeftButton);
    EXPECT_EQ(d.result(), IssueResult::IssuingStarted);
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return banner->text().contains(QStringLiteral("已发 1 / 2 张")); }, 10000))
      << banner->text().toStdString();
  EXPECT_EQ(page_->windowTitle(), title + qtext(Text::TitleIssuing));
  issuing().stop_and_wait();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !banner->isVisible(); }, 5000));
  EXPECT_EQ(window_->demo().recent_issue_files().front(), dst);
  IssueDialog again(issuing(), window_->demo(), page_->issue_lines(), page_);
  EXPECT_EQ(again.findChild<QComboBox *>("fileName")->currentText().toStdString(), dst);
  EXPECT_EQ(again.findChild<QSpinBox *>("cardCount")->value(), 2);
  issuing().set_card_count(0);  // the state is the process's: as the other tests expect it
}

// Under a dark palette the pages' icons are drawn in its text colour, and
// the main form (light grey whatever the desktop) tells a checked radio
// button from an unchecked one.
TEST_F(EngineerTools, IconsAndRadioButtonsReadUnderADarkPalette) {
  // The desktop's palette is dark from the start.
  const QPalette light = QApplication::palette();
  QApplication::setPalette(dark_palette());
  open_page("AT24C02");
  QTest::qWait(50);
  for (const char *name : {"help", "issue"}) {
    auto *b = page_->findChild<QToolButton *>(name);
    const QImage icon = b->icon().pixmap(b->iconSize()).toImage();
    EXPECT_GT(standing_out(icon, b->palette().color(QPalette::Button), 4.5), b->iconSize().width()) << name;
  }
  auto *checked = find<QRadioButton>("serialMode");
  auto *unchecked = find<QRadioButton>("parallelMode");
  ASSERT_TRUE(checked->isChecked());
  ASSERT_FALSE(unchecked->isChecked());
  const QImage a = checked->grab().toImage(), b = unchecked->grab().toImage();
  const QColor form(0xc0, 0xc0, 0xc0);
  // The mark of the checked one: pixels that differ and stand out.
  int mark = 0;
  for (int y = 0; y < std::min(a.height(), b.height()); ++y)
    for (int x = 0; x < std::min(a.width(), b.width()) && x < a.height(); ++x)
      if (a.pixelColor(x, y) != b.pixelColor(x, y) && HexGrid::contrast(a.pixelColor(x, y), b.pixelColor(x, y)) >= 3)
        ++mark;
  EXPECT_GT(mark, 4);
  EXPECT_GE(HexGrid::contrast(checked->palette().color(QPalette::WindowText), form), 4.5);
  QApplication::setPalette(light);
}

TEST_F(EngineerTools, EscapeOnAnEmptyCpuCommandClosesTheCpuPage) {
  connect_with_card("cpu");
  auto *cpu = open_page_of<CpuPageDialog>("cpu", 0);
  ASSERT_NE(cpu, nullptr);
  cpu->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(cpu));
  QTest::keyClick(cpu, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([this] { return window_->findChild<CpuPageDialog *>() == nullptr; }));
}

// Pictures for a person to look at, under a real display (xvfb-run):
// KTIC_DEMO_TOOL_SHOTS names their folder. The SLE4442 page after a read,
// after a wrong code and after a write; the AT88SC1604 page maximised
// (run under QT_SCALE_FACTOR=2 on a 1600 x 1000 screen for the picture at
// twice the scale); the main window under a dark palette.
TEST_F(EngineerTools, Screenshots) {
  const char *dir = std::getenv("KTIC_DEMO_TOOL_SHOTS");
  if (!dir) GTEST_SKIP() << "KTIC_DEMO_TOOL_SHOTS names the directory for the pictures";
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
  auto shot = [&](QWidget *w, const QString &name) {
    QTest::qWait(300);
    EXPECT_TRUE(w->grab().save(QString("%1/%2-x%3.png").arg(dir, name, scale)));
  };
  // The main window on a desktop whose palette is dark from the start.
  const QPalette light = QApplication::palette();
  QApplication::setPalette(dark_palette());
  connect_with_card("SLE4442");
  window_->resize(1000, 700);
  shot(window_.get(), "main-dark");
  QApplication::setPalette(light);

  open_card("SLE4442");
  press("read");
  shot(page_, "sle4442-read");
  menu_action(Text::MenuVerifyUser)->trigger();
  PasswordDialog *d = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (d = page_->findChild<PasswordDialog *>()) != nullptr; }));
  d->findChild<QLineEdit *>("passwordEntry")->setText("123456");
  QTest::mouseClick(d->findChild<QAbstractButton *>("confirm"), Qt::LeftButton);
  ASSERT_TRUE(page_idle());
  shot(page_, "sle4442-wrong-code");
  menu_action(Text::MenuVerifyUser)->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return (d = page_->findChild<PasswordDialog *>()) != nullptr; }));
  shot(d, "sle4442-code-question");
  d->findChild<QLineEdit *>("passwordEntry")->setText("ffffff");
  QTest::mouseClick(d->findChild<QAbstractButton *>("confirm"), Qt::LeftButton);
  ASSERT_TRUE(page_idle());
  click_cell(0x40, Area::Char);
  type("KTIC card");
  press("write");
  click_cell(0x60, Area::Hex);
  type("5");
  shot(page_, "sle4442-written");

  press("back");
  ASSERT_TRUE(QTest::qWaitFor([this] { return window_->findChild<MemoryPageDialog *>("memoryPage") == nullptr; }));
  ASSERT_TRUE(sim().insert_card("AT88SC1604"));
  open_card("AT88SC1604");
  page_->showMaximized();
  press("read");
  QTest::keyClick(grid_, Qt::Key_End, Qt::ControlModifier);
  shot(page_, "at88sc1604-maximised");
}

}  // namespace
}  // namespace demo
