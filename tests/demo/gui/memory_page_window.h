// The main window connected to the virtual reader with a card, and that
// card's memory page open: the fixture of the page tests.
#pragma once

#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "demo/card_named.h"
#include "demo_window.h"
#include "hex_grid.h"
#include "memory_page_dialog.h"
#include "texts_qt.h"

namespace demo {

class PageWindow : public DemoWindow {
 protected:
  void open_page(const std::string &card) {
    connect_with_card(card);
    open_card(card);
  }
  void open_card(const std::string &card) {
    const CardSelection s = card_named(card);
    page_ = open_page_of<MemoryPageDialog>(s.family == Family::Atmel ? "atmel" : "siemens", s.index);
    ASSERT_NE(page_, nullptr);
    focus_grid();
  }
  // The page active and its grid with the keyboard.
  void focus_grid() {
    page_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page_));
    grid_ = page_->grid();
    grid_->setFocus();
  }
  bool page_idle() { return QTest::qWaitFor([this] { return page_->idle(); }, 30000); }
  void press(const char *name) {
    auto *b = page_->findChild<QAbstractButton *>(name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(page_idle());
  }
  void click_cell(unsigned offset, Area area, unsigned bit = 0, Qt::KeyboardModifiers mods = {}) {
    const QRect r = grid_->cell_rect(offset, area, bit);
    ASSERT_FALSE(r.isEmpty());
    QTest::mouseClick(grid_, Qt::LeftButton, mods, r.center());
  }
  void type(const std::string &keys) {
    for (char c : keys) QTest::keyClick(grid_, c);
  }
  Lines status() {
    QCoreApplication::processEvents();
    Lines out;
    auto *list = page_->findChild<QListWidget *>("status");
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }
  // A menu item of the page by its text, in the menu bar or a submenu
  // (group: that submenu only).
  QAction *menu_action(Text t, Text group = Text::Title) {
    for (QAction *a : page_->findChild<QMenuBar *>("menu")->actions()) {
      if (group == Text::Title && a->text() == qtext(t)) return a;
      if (!a->menu() || (group != Text::Title && a->text() != qtext(group))) continue;
      for (QAction *in : a->menu()->actions())
        if (in->text() == qtext(t)) return in;
    }
    ADD_FAILURE() << text(t);
    return nullptr;
  }

  MemoryPageDialog *page_ = nullptr;
  HexGrid *grid_ = nullptr;
};

}  // namespace demo
