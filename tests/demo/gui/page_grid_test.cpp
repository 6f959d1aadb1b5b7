// A memory page's grid and menu under the offscreen platform, against the
// virtual reader: the reader is free while a password is being asked for,
// cells are found by arithmetic and sized by the font, a key repaints only
// the bytes it touched, the selection goes to the system clipboard, a paste
// goes into the change list, undo and redo walk it, and every cell reads
// under a light and a dark palette. Under a real display KTIC_DEMO_GRID_SHOTS
// names a directory for pictures of the grid in both palettes.
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPaintEvent>
#include <fstream>

#include "issue_by_replay.h"
#include "memory_page_window.h"
#include "password_dialog.h"

namespace demo {
namespace {

using Runs = std::vector<Run>;

TEST_F(PageWindow, AMenuCommandLeavesTheReaderFreeWhileItAsksForThePassword) {
  open_page("SLE4442");
  menu_action(Text::MenuVerifyUser)->trigger();
  PasswordDialog *d = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (d = page_->findChild<PasswordDialog *>("passwordDialog")) != nullptr; }));
  // The question is open: the main window and the other pages can use the
  // reader meanwhile.
  EXPECT_TRUE(window_->demo().try_card_operation().owns_lock());
  d->findChild<QLineEdit *>("passwordEntry")->setText("ffffff");
  QTest::mouseClick(d->findChild<QAbstractButton *>("confirm"), Qt::LeftButton);
  ASSERT_TRUE(page_idle());
  EXPECT_EQ(status(), (Lines{"核对密码正确", "剩余尝试次数: 3"}));

  // Asked again, and the reader taken by another operation before the
  // answer: the command is dropped after the answer, nothing is sent.
  menu_action(Text::MenuVerifyUser)->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return (d = page_->findChild<PasswordDialog *>("passwordDialog")) != nullptr; }));
  {
    std::unique_lock<std::mutex> held = window_->demo().card_operation();
    d->findChild<QLineEdit *>("passwordEntry")->setText("ffffff");
    QTest::mouseClick(d->findChild<QAbstractButton *>("confirm"), Qt::LeftButton);
    ASSERT_TRUE(page_idle());
  }
  EXPECT_EQ(status(), (Lines{"核对密码正确", "剩余尝试次数: 3"}));
}

TEST_F(PageWindow, BackWhileCardsAreIssuedSaysWhy) {
  open_page("AT24C02");
  ASSERT_TRUE(sim().remove_card());
  const std::string dst = dir_.file("one.dst");
  std::ofstream(dst, std::ios::binary) << "swr_24c02(icdev,0x10,0x2,*);\r\n{0x12,0x34};\r\n\r\n";
  // No card: the issue run waits for one, holding the reader.
  ASSERT_EQ(issuing().confirm(IssueMode::Issue, dst, window_->demo(), page_->issue_lines(), {}),
            IssueResult::IssuingStarted);
  QTest::mouseClick(page_->findChild<QAbstractButton *>("back"), Qt::LeftButton);
  EXPECT_TRUE(page_->isVisible());
  const Lines l = status();
  EXPECT_NE(std::find(l.begin(), l.end(), text(Text::BackRefusedIssuing)), l.end());
  issuing().stop_and_wait();
  press("back");
  EXPECT_TRUE(QTest::qWaitFor([this] { return window_->findChild<MemoryPageDialog *>("memoryPage") == nullptr; }));
}

TEST_F(PageWindow, CellsAreFoundByArithmeticAndSizedByTheFont) {
  open_page("AT24C02");
  for (const std::string card : {"AT24C02", "SLE4404"}) {
    SCOPED_TRACE(card);
    if (card != "AT24C02") {
      press("back");
      ASSERT_TRUE(QTest::qWaitFor([this] { return window_->findChild<MemoryPageDialog *>("memoryPage") == nullptr; }));
      ASSERT_TRUE(sim().insert_card(card));
      open_card(card);
    }
    const bool bits = page_->page().row().bit_view;
    const unsigned n = std::min(page_->page().page_length(), page_->page().size());
    for (unsigned i = 0; i < n; ++i) {
      const std::vector<std::pair<Area, unsigned>> cells =
          bits ? std::vector<std::pair<Area, unsigned>>{{Area::Bits, 0}, {Area::Bits, 7}, {Area::Hex, 0}}
               : std::vector<std::pair<Area, unsigned>>{{Area::Hex, 0}, {Area::Char, 0}};
      for (const auto &[area, bit] : cells) {
        const QRect r = grid_->cell_rect(i, area, bit);
        for (const QPoint p : {r.center(), r.topLeft(), r.bottomRight()}) {
          const auto c = grid_->cell_at(p);
          ASSERT_TRUE(c) << i;
          EXPECT_EQ(c->offset, i);
          EXPECT_EQ(c->area, area);
          EXPECT_EQ(c->bit, bit);
        }
        // Between two cells there is no cell.
        EXPECT_FALSE(grid_->cell_at({r.right() + 1, r.center().y()})) << i;
      }
    }
    EXPECT_FALSE(grid_->cell_at({1, 1}));  // the address column
    EXPECT_FALSE(grid_->cell_at({grid_->cell_rect(0, Area::Hex).left(), grid_->sizeHint().height() + 50}));
  }

  // A fixed font, at the size the user gives the program's text.
  EXPECT_TRUE(QFontInfo(grid_->font()).fixedPitch()) << QFontInfo(grid_->font()).family().toStdString();
  const QFont app = QApplication::font();
  QFont bigger = app;
  bigger.setPointSizeF(app.pointSizeF() + 6);
  QApplication::setFont(bigger);
  EXPECT_TRUE(QTest::qWaitFor([&] { return grid_->font().pointSizeF() == bigger.pointSizeF(); }));
  QApplication::setFont(app);
  EXPECT_TRUE(QTest::qWaitFor([&] { return grid_->font().pointSizeF() == app.pointSizeF(); }));
  // Twice the font size: the grid grows with it (the cells' margins stay),
  // and every cell holds its digits.
  QFont f = grid_->font();
  const QSize before = grid_->sizeHint();
  f.setPointSizeF(f.pointSizeF() * 2);
  grid_->setFont(f);
  const QSize after = grid_->sizeHint();
  EXPECT_GT(after.width(), 1.4 * before.width());
  EXPECT_GT(after.height(), 1.4 * before.height());
  EXPECT_GE(grid_->cell_rect(0, Area::Hex).width(), grid_->fontMetrics().horizontalAdvance("00"));
  EXPECT_GE(grid_->cell_rect(0, Area::Hex).height(), grid_->fontMetrics().height());
}

// Records the regions the grid paints.
class PaintLog : public QObject {
 public:
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent *>(e)->region();
    return false;
  }
  QRegion painted;
};

TEST_F(PageWindow, AKeyRepaintsOnlyTheBytesItTouched) {
  open_page("AT24C02");
  press("read");
  click_cell(0x35, Area::Hex);
  QTest::qWait(50);
  PaintLog log;
  grid_->installEventFilter(&log);
  type("7");  // the high nibble: the byte changes, the caret moves to its low nibble
  QTest::qWait(50);
  type("e");  // the low nibble: the caret moves on to 0x36
  QTest::qWait(100);
  grid_->removeEventFilter(&log);
  EXPECT_EQ(page_->page().byte(0x35), 0x7E);
  QRegion allowed;
  for (unsigned i : {0x35u, 0x36u})
    for (Area a : {Area::Hex, Area::Char}) allowed += grid_->cell_rect(i, a);
  EXPECT_FALSE(log.painted.isEmpty());
  EXPECT_TRUE((log.painted - allowed).isEmpty()) << "painted beyond the two bytes";
}

TEST_F(PageWindow, TheSelectionGoesToTheClipboardAndPastesUndoAndRedoWalkTheChangeList) {
  open_page("AT24C02");
  press("read");
  // Four bytes with characters in them.
  click_cell(0x10, Area::Char);
  type("AB");
  click_cell(0x12, Area::Hex);
  type("7f");
  EXPECT_EQ(page_->page().runs(), (Runs{{0x10, 3}}));

  // Shift+arrows select from the caret; Ctrl+C copies in the view's form.
  click_cell(0x10, Area::Hex);
  for (int i = 0; i < 6; ++i) QTest::keyClick(grid_, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(grid_->selection(), (std::vector<unsigned>{0x10, 0x11, 0x12, 0x13}));
  QTest::keyClick(grid_, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "41 42 7f ff");
  grid_->copy_text();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "AB..");
  // A drag selects as well.
  const QRect from = grid_->cell_rect(0x20, Area::Hex), to = grid_->cell_rect(0x22, Area::Hex);
  QTest::mousePress(grid_, Qt::LeftButton, {}, from.center());
  QMouseEvent drag(QEvent::MouseMove, to.center(), grid_->mapToGlobal(to.center()), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(grid_, &drag);
  QTest::mouseRelease(grid_, Qt::LeftButton, {}, to.center());
  EXPECT_EQ(grid_->selection(), (std::vector<unsigned>{0x20, 0x21, 0x22}));

  // Paste: hexadecimal pairs in the hexadecimal view, characters in the
  // character view; each into the change list.
  click_cell(0x40, Area::Hex);
  QGuiApplication::clipboard()->setText("de ad\nbe ef");
  QTest::keyClick(grid_, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(page_->page().byte(0x40), 0xDE);
  EXPECT_EQ(page_->page().byte(0x43), 0xEF);
  EXPECT_EQ(page_->page().address(), 0x44u);
  click_cell(0x80, Area::Char);
  QGuiApplication::clipboard()->setText("de");
  grid_->paste();
  EXPECT_EQ(page_->page().byte(0x80), 'd');
  EXPECT_EQ(page_->page().runs(), (Runs{{0x10, 3}, {0x40, 4}, {0x80, 2}}));

  // Undo walks back step by step, bytes, list and caret; redo forward;
  // a new edit ends the redo.
  QTest::keyClick(grid_, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(page_->page().byte(0x80), 0xFF);
  EXPECT_EQ(page_->page().runs(), (Runs{{0x10, 3}, {0x40, 4}}));
  grid_->undo();
  EXPECT_EQ(page_->page().byte(0x40), 0xFF);
  EXPECT_EQ(page_->page().runs(), (Runs{{0x10, 3}}));
  EXPECT_EQ(page_->page().address(), 0x40u);
  grid_->redo();
  EXPECT_EQ(page_->page().byte(0x43), 0xEF);
  EXPECT_EQ(page_->page().runs(), (Runs{{0x10, 3}, {0x40, 4}}));
  // The paste, the byte 0x12 (its two digits one step), "B", "A", and two
  // more that find nothing left.
  for (int i = 0; i < 6; ++i) grid_->undo();
  EXPECT_EQ(page_->page().byte(0x10), 0xFF);
  EXPECT_TRUE(page_->page().runs().empty());
  grid_->redo();
  EXPECT_EQ(page_->page().byte(0x10), 'A');
  click_cell(0x50, Area::Hex);
  type("1");
  grid_->redo();  // nothing left to redo
  EXPECT_EQ(page_->page().byte(0x11), 0xFF);

  // "写卡" writes what the list holds; the history goes with the list.
  press("write");
  grid_->undo();
  EXPECT_EQ(page_->page().byte(0x50), 0x1F);
}

TEST_F(PageWindow, EveryCellReadsUnderALightAndADarkPalette) {
  open_page("AT88SC1604");  // many zones, with and without their own colours
  press("read");
  QPalette dark;
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::AlternateBase, QColor(0x2d, 0x2d, 0x2d));
  dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
  dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x90, 0x90, 0x90));
  dark.setColor(QPalette::Highlight, QColor(0x3d, 0x8e, 0xe0));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  const char *shots = std::getenv("KTIC_DEMO_GRID_SHOTS");
  const QPalette palettes[] = {QApplication::palette(), dark};
  for (const QPalette &pal : palettes) {
    grid_->setPalette(pal);
    const bool is_dark = &pal == &palettes[1];
    SCOPED_TRACE(is_dark ? "dark" : "light");
    for (unsigned a = 0; a < page_->page().page_length(); ++a) {
      const double c = HexGrid::contrast(grid_->text_colour(a), grid_->cell_colour(a));
      EXPECT_GE(c, HexGrid::kMinContrast) << a;  // the card's own zone pairs too
    }
    // A byte of no zone is painted in the palette's colours.
    const QImage img = grid_->grab().toImage();
    const qreal scale = img.devicePixelRatio();  // QT_SCALE_FACTOR
    const QRect cell = grid_->cell_rect(0xF0, Area::Hex);
    EXPECT_EQ(img.pixelColor((cell.topLeft() + QPoint(1, 1)) * scale), grid_->cell_colour(0xF0));
    EXPECT_EQ(img.pixelColor(QPoint(1, grid_->height() - 2) * scale), pal.color(QPalette::Base));
    if (shots) {
      EXPECT_TRUE(page_->grab().save(QString("%1/grid-%2.png").arg(shots, is_dark ? "dark" : "light")));
    }
  }
}

}  // namespace
}  // namespace demo
