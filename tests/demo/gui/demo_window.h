// The demo's window against the virtual reader in-process, on the ports of
// com_ports.h.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QPalette>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "demo/com_ports.h"
#include "main_window.h"

namespace demo {

using Lines = std::vector<std::string>;

// A desktop's dark palette, for the tests that look at the windows under it.
inline QPalette dark_palette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
  dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::AlternateBase, QColor(0x2d, 0x2d, 0x2d));
  dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
  dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x90, 0x90, 0x90));
  dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
  dark.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
  dark.setColor(QPalette::Highlight, QColor(0x3d, 0x8e, 0xe0));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  return dark;
}

// Once a top-level window of this name shows, fn runs on it (from the
// event loop a modal dialog's exec() or a menu runs).
inline void when_shown(const QString &name, std::function<void(QWidget *)> fn) {
  auto *timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, name, fn] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w->objectName() == name && w->isVisible()) {
        timer->stop();
        timer->deleteLater();
        fn(w);
        return;
      }
  });
  timer->start();
}

class DemoWindow : public ComPorts {
 protected:
  void TearDown() override {
    window_.reset();
    ComPorts::TearDown();
  }

  // A settings file that starts the window in serial mode on COM2 at 9600.
  void settings_serial_com2() {
    std::string img(6000, '\0');
    img.replace(1, 5, std::string("\0\1\3\0\1", 5));
    dir_.write("InitDemo.dat", img);
  }
  std::string settings_bytes() {
    std::ifstream in(dir_.file("InitDemo.dat"), std::ios::binary);
    std::string img((std::istreambuf_iterator<char>(in)), {});
    return img.size() == 6000 ? img.substr(1, 5) : "size " + std::to_string(img.size());
  }

  // The window, started and shown; its first connection still running.
  void open_window() {
    window_ = std::make_unique<MainWindow>(dir_.path());
    std::string err;
    ASSERT_TRUE(window_->start(&err)) << err;
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  // Waits until no worker runs and every report has arrived.
  bool settle(int ms = 30000) { return QTest::qWaitFor([this] { return window_->idle(); }, ms); }
  // The window with its first connection done and its status list empty.
  void open_connected() {
    open_window();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(window_->demo().connected()) << (lines().empty() ? "" : lines().back());
    clear_status();
  }

  // The window connected to a reader with this card in its slot, the card
  // type at index in the drop-down list ("atmel", "siemens" or "cpu")
  // chosen, and its page open and shown.
  template <class Page>
  Page *open_card_page(const std::string &card, const char *list, int index) {
    connect_with_card(card);
    return open_page_of<Page>(list, index);
  }
  // The window connected to a reader with this card in its slot.
  void connect_with_card(const std::string &card) {
    ktic::sim::Options o = options();
    o.card = card;
    start_on_com2(o);
    settings_serial_com2();
    open_connected();
  }
  // The card type chosen on the connected window and its page open.
  template <class Page>
  Page *open_page_of(const char *list, int index) {
    auto *box = find<QComboBox>(list);
    if (!box) return nullptr;
    box->setCurrentIndex(index);
    emit box->activated(index);
    click("cardOperation");
    auto *page = window_->findChild<Page *>();
    EXPECT_NE(page, nullptr) << list << " " << index;
    if (page) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(page));
    }
    return page;
  }

  template <class W>
  W *find(const char *name) {
    W *w = window_->findChild<W *>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void click(const char *name) {
    auto *b = find<QAbstractButton>(name);
    if (b) QTest::mouseClick(b, Qt::LeftButton);
  }
  // The text field of a named entry: a line edit, or a spin box's own.
  QLineEdit *entry(const char *name) {
    if (auto *spin = window_->findChild<QSpinBox *>(name)) return spin->findChild<QLineEdit *>();
    return find<QLineEdit>(name);
  }
  std::string label(const char *name) { return find<QLabel>(name)->text().toStdString(); }
  Lines lines() {
    Lines out;
    auto *list = find<QListWidget>("status");
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }
  // A double click in the status list empties it.
  void clear_status() {
    QTest::mouseDClick(find<QListWidget>("status")->viewport(), Qt::LeftButton);
    ASSERT_TRUE(lines().empty());
  }

  std::unique_ptr<MainWindow> window_;
};

}  // namespace demo
