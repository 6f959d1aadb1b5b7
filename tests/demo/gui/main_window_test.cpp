// The demo's window as a person uses it: clicks, the lines of its status
// list, its lists and texts, against the virtual reader.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>

#include <QTextBrowser>

#include "demo_window.h"
#include "help_window.h"
#include "id_code_dialog.h"
#include "memory_page_dialog.h"

namespace demo {
namespace {

TEST_F(DemoWindow, StartUpFindsTheReaderOnCom2PastABusyCom1AndKeepsItAtExit) {
  ktic::sim::Options o = options();
  o.speed = 19200;
  start_on_com2(o);
  hold_com(1);
  open_window();
  // A new settings file: automatic detection.
  EXPECT_TRUE(find<QRadioButton>("automaticMode")->isChecked());
  ASSERT_TRUE(settle());
  EXPECT_EQ(lines(), (Lines{"1. 正在检测串口1", "串口1被占用", "2. 正在检测串口2", "当前接口：串口2,19200"}));
  // The form now shows what detection found.
  EXPECT_TRUE(find<QRadioButton>("serialMode")->isChecked());
  EXPECT_EQ(find<QComboBox>("comPort")->currentText(), "COM2");
  EXPECT_EQ(find<QComboBox>("lineSpeed")->currentText(), "19200");
  EXPECT_EQ(label("software"), "KTIC-DEMOAPP-V1.00A");
  EXPECT_EQ(label("hardware").rfind("KTSIM-V1.00A", 0), 0u) << label("hardware");
  EXPECT_FALSE(label("serial").empty());
  EXPECT_EQ(find<QSpinBox>("count")->value(), 0);
  EXPECT_EQ(find<QListWidget>("status")->currentRow(), 3);

  window_->close();
  window_.reset();
  EXPECT_EQ(settings_bytes(), std::string("\0\1\4\0\1", 5));  // serial, COM2, 19200
}

TEST_F(DemoWindow, ConnectAndChangeConnectionByClicks) {
  start_on_com2();
  settings_serial_com2();
  open_connected();
  click("connect");
  ASSERT_TRUE(settle());
  EXPECT_EQ(lines(), Lines{"当前接口：串口2,9600"});
  EXPECT_EQ(label("hardware").rfind("KTSIM-V1.00A", 0), 0u) << label("hardware");

  // A new line speed: the reader takes it and the window connects again.
  auto *speed = find<QComboBox>("lineSpeed");
  speed->setCurrentIndex(4);
  emit speed->activated(4);
  click("changeConnection");
  ASSERT_TRUE(settle());
  EXPECT_EQ(lines(), (Lines{"当前接口：串口2,9600", "当前接口：串口2,19200"}));
  EXPECT_EQ(sim().line_speed(), 19200);

  // Parallel mode chosen while connected on COM2: the reader's transfer mode
  // changes over the present link, and the window says so.
  clear_status();
  click("parallelMode");
  auto *transfer = find<QComboBox>("transfer");
  transfer->setCurrentIndex(0);
  emit transfer->activated(0);
  click("changeConnection");
  ASSERT_TRUE(settle());
  EXPECT_EQ(lines(), (Lines{"读写器并口通讯方式改变成功", "当前接口：0x378,全字节方式"}));
  EXPECT_TRUE(find<QRadioButton>("parallelMode")->isChecked());
}

TEST_F(DemoWindow, ASilentReaderNeverHoldsTheWindow) {
  ktic::sim::Options o = options();
  o.faults = "silence,times=0";
  start_on_com2(o);
  settings_serial_com2();
  // A timer that notes the longest time the event loop left it waiting.
  QElapsedTimer since_tick, elapsed;
  qint64 longest_gap = 0;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    longest_gap = std::max(longest_gap, since_tick.restart());
    ++ticks;
  });
  since_tick.start();
  elapsed.start();
  timer.start(20);
  open_window();

  // While the connection waits for the reader, the window answers clicks.
  QTest::qWait(300);
  ASSERT_FALSE(window_->idle());
  find<QSpinBox>("count")->stepUp();
  QTest::keyClick(find<QSpinBox>("count"), Qt::Key_Up);
  EXPECT_EQ(find<QSpinBox>("count")->value(), 2);

  ASSERT_TRUE(settle());
  EXPECT_EQ(lines(), failed(com(2)));
  EXPECT_GE(elapsed.elapsed(), 1500);  // the reader's first byte is waited for 2 s
  // The loop never stopped for that wait: no gap comes near it.
  EXPECT_GE(ticks, 10);
  EXPECT_LT(longest_gap, 1000);
}

TEST_F(DemoWindow, ReaderSettingsByClicks) {
  start_on_com2();
  settings_serial_com2();
  open_connected();

  struct Case {
    const char *entry;  // the field the button reads, or nullptr
    const char *text;
    const char *button;
    Lines expected;
  };
  const Case cases[] = {
      {"count", "1234", "changeCount", {"更改发卡计数成功"}},
      {"count", "", "changeCount", {}},
      {"beepValue", "300", "beep", {}},
      {"password", "abcd", "changePassword", {"请输入三位字符，", "    或六位十六进制数"}},
      {"password", "12345g", "comparePassword", {"输入的不是十六进制数"}},
      {"password", "a1b", "changePassword", {"更改设备密码正确"}},
      {nullptr, nullptr, "readPassword", {"读设备密码正确"}},
      {nullptr, nullptr, "eject", {"自动弹卡出错"}},  // no card in the slot
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + (c.text ? c.text : ""));
    clear_status();
    if (c.entry) entry(c.entry)->setText(QString::fromUtf8(c.text));
    click(c.button);
    ASSERT_TRUE(settle());
    EXPECT_EQ(lines(), c.expected);
  }
  // Read back as six lowercase hexadecimal digits: "a1b" is 61 31 62.
  EXPECT_EQ(find<QLineEdit>("password")->text(), "613162");
  kt_long count = 0;
  sim().with_reader([&](ktic::sim::Reader &r) {
    auto m = r.save().memory;
    count = m[ktic::reader_map::kCounter] | m[ktic::reader_map::kCounter + 1] << 8;
  });
  EXPECT_EQ(count, 1234);
  EXPECT_EQ(sim().beeps(), 0u);  // 300 is out of range: nothing sent
}

TEST_F(DemoWindow, TheNoteKeepsItsLinesAsTheReaderStoresThem) {
  start_on_com2();
  settings_serial_com2();
  open_connected();
  auto *note = find<QPlainTextEdit>("note");
  note->setPlainText(QString::fromUtf8("第一行\n第二行"));
  click("writeNote");
  ASSERT_TRUE(settle());
  // In the reader with Windows line ends, then the end marker.
  const std::string stored = std::string("第一行\r\n第二行") + "\x11\x12";
  auto mem = sim().memory();
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(mem.data()), stored.size()), stored);

  note->clear();
  click("readNote");
  ASSERT_TRUE(settle());
  EXPECT_EQ(note->toPlainText().toStdString(), "第一行\n第二行\n");
  EXPECT_EQ(lines(), (Lines{"写入备注成功", "读出备注成功"}));
}

TEST_F(DemoWindow, PasswordModeBoxFollowsTheReader) {
  start_on_com2();
  settings_serial_com2();
  open_connected();
  auto *box = find<QCheckBox>("passwordInEffect");
  ASSERT_FALSE(box->isChecked());
  click("passwordInEffect");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(lines(), Lines{"设备密码更改为有效方式"});
  // The notice comes as a message box that does not stop the window.
  QMessageBox *notice = window_->findChild<QMessageBox *>();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text().toStdString(), "    设备密码已更改为有效方式，\n请马上读出密码并记住!");
  notice->accept();

  // The next power-up finds the password in effect: the box stays on and
  // the device texts and counter stay empty.
  sim().power_cycle();
  clear_status();
  click("connect");
  ASSERT_TRUE(settle());
  EXPECT_EQ(lines(), (Lines{"当前接口：串口2,9600", "注意：设备密码有效"}));
  EXPECT_EQ(label("hardware"), "");
  EXPECT_EQ(label("serial"), "");
  EXPECT_EQ(find<QSpinBox>("count")->value(), 0);
  clear_status();
  click("passwordInEffect");  // clicked off, but the password was not compared
  ASSERT_TRUE(settle());
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(lines(), Lines{"请先比较设备密码"});
}

TEST_F(DemoWindow, AutomaticCardTestSelectsTheCardAndEmptiesTheOtherLists) {
  ktic::sim::Options o = options();
  o.card = "AT88SC1604";
  start_on_com2(o);
  settings_serial_com2();
  open_connected();
  auto *atmel = find<QComboBox>("atmel");
  auto *siemens = find<QComboBox>("siemens");
  auto *cpu = find<QComboBox>("cpu");
  click("autoCardTest");
  ASSERT_TRUE(settle());
  EXPECT_EQ(atmel->currentText(), "AT88SC1604");
  EXPECT_EQ(siemens->currentIndex(), -1);
  EXPECT_EQ(cpu->currentIndex(), -1);
  // The list, emptied for the result, says what was found.
  EXPECT_EQ(lines(), Lines{"自动测卡：卡座中是 AT88SC1604 卡"});

  // A choice in another list makes that family current.
  siemens->setCurrentIndex(5);
  emit siemens->activated(5);
  EXPECT_EQ(atmel->currentIndex(), -1);
  EXPECT_EQ(window_->demo().card_selection(), (CardSelection{Family::Siemens, 5}));
}

TEST_F(DemoWindow, IdentificationCodeEditorWritesTheKindsFile) {
  start_on_com2();
  settings_serial_com2();
  open_connected();
  click("idCodes");
  auto *dialog = window_->findChild<IdCodeDialog *>();
  ASSERT_NE(dialog, nullptr);
  auto *kind = dialog->findChild<QComboBox *>("kind");
  auto *entry = dialog->findChild<QLineEdit *>("entry");
  auto *codes = dialog->findChild<QListWidget *>("codes");
  kind->setCurrentIndex(6);  // SLE4428: 8 digits
  emit kind->activated(6);
  for (const char *typed : {"1234567", "12345678AB", "0000ffff"}) {
    entry->setText(typed);
    QTest::mouseClick(dialog->findChild<QAbstractButton *>("add"), Qt::LeftButton);
  }
  ASSERT_EQ(codes->count(), 2);  // too short: refused; too long: cut
  EXPECT_EQ(codes->item(0)->text(), "12345678");
  QTest::mouseClick(dialog->findChild<QAbstractButton *>("ok"), Qt::LeftButton);
  std::ifstream in(dir_.file("SLE4428.Code"), std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file, "2\r\n12345678\r\n0000ffff\r\n");
}

TEST_F(DemoWindow, F1OpensTheProgramsHelpAndCardOperationOpensTheCardsPage) {
  start_on_com2();
  settings_serial_com2();
  open_connected();
  QTest::keyClick(window_.get(), Qt::Key_F1);
  auto *help = window_->findChild<HelpWindow *>();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_TRUE(help->findChild<QTextBrowser *>("help")->toPlainText().contains(QString::fromUtf8("自动测试")));

  help->close();
  click("cardOperation");
  auto *page = window_->findChild<MemoryPageDialog *>("memoryPage");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->windowTitle().toStdString(), page->page().title());
  // The page is a window beside the main window, not modal to it: the
  // form takes clicks meanwhile, and "卡片操作" brings the open page back
  // rather than opening a second one.
  EXPECT_FALSE(page->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  click("autoCardTest");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(lines().empty());
  click("cardOperation");
  EXPECT_EQ(window_->findChildren<MemoryPageDialog *>().size(), 1);
  // F1 on the page opens the page's own help at its card, not the
  // program's.
  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page));
  QTest::keyClick(page, Qt::Key_F1);
  ASSERT_NE(page->help(), nullptr);
  EXPECT_TRUE(page->help()->isVisible());
  const QString section = QString::fromUtf8(card_name(page->page().row().card)).toLower();
  EXPECT_TRUE(page->help()->source().endsWith(QStringLiteral("memory.html#") + section))
      << page->help()->source().toStdString();
  EXPECT_TRUE(page->help()->findChild<QTextBrowser *>("help")->toPlainText().contains(QStringLiteral("Ctrl+G")));
}

// Every caption, label and button shows its whole text at the window's
// first size, with a CJK font or without one. Under a real display
// (xvfb-run) KTIC_DEMO_SCREENSHOT names a PNG to save the window to.
TEST_F(DemoWindow, EveryTextFitsItsWidget) {
  ktic::sim::Options o = options();
  o.card = "SLE4442";
  start_on_com2(o);
  settings_serial_com2();
  open_connected();
  click("autoCardTest");
  ASSERT_TRUE(settle());
  click("connect");
  ASSERT_TRUE(settle());
  ASSERT_EQ(find<QComboBox>("siemens")->currentText(), "SLE4442");
  int checked = 0;
  for (QWidget *w : window_->findChildren<QWidget *>()) {
    auto *button = qobject_cast<QAbstractButton *>(w);
    const bool has_text = qobject_cast<QLabel *>(w) || (button && !button->text().isEmpty()) ||
                          qobject_cast<QGroupBox *>(w) || qobject_cast<QComboBox *>(w);
    if (!w->isVisible() || !has_text) continue;
    ++checked;
    const QSize need = w->minimumSizeHint();
    EXPECT_TRUE(w->width() >= need.width() && w->height() >= need.height())
        << w->metaObject()->className() << " " << w->objectName().toStdString() << ": " << w->width() << "x"
        << w->height() << " < " << need.width() << "x" << need.height();
  }
  EXPECT_GT(checked, 40);
  if (const char *png = std::getenv("KTIC_DEMO_SCREENSHOT")) {
    EXPECT_TRUE(window_->grab().save(png));
  }
}

}  // namespace
}  // namespace demo
