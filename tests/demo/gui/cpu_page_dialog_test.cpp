// The CPU card page under the offscreen platform, opened from the main
// window against the virtual reader's CPU card: reset shows the answer to
// reset, typed digits move from box to box and are sent, Esc clears the
// command without closing the page, DES fills the result boxes. Under a
// real display (xvfb-run) KTIC_DEMO_CPU_SCREENSHOT names a PNG to save the
// page to after a reset and a send.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include "cards/cpu_card.h"
#include "cpu_page_dialog.h"
#include "demo_window.h"
#include "hex.h"
#include "texts_qt.h"

namespace demo {
namespace {

class CpuPageWindow : public DemoWindow {
 protected:
  // The main window connected to a reader with a CPU card, CPU CARD chosen
  // and its page open.
  void open_page() {
    page_ = open_card_page<CpuPageDialog>("cpu", "cpu", 0);
    ASSERT_NE(page_, nullptr);
    page_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page_));
  }
  bool page_idle() { return QTest::qWaitFor([this] { return page_->idle(); }, 30000); }
  void press(const char *name) {
    auto *b = page_->findChild<QAbstractButton *>(name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  QLineEdit *box(const QString &name) {
    auto *e = page_->findChild<QLineEdit *>(name);
    EXPECT_NE(e, nullptr) << name.toStdString();
    return e;
  }
  // Keys typed where the focus is, as a person types them.
  void type(const std::string &keys) {
    for (char c : keys) QTest::keyClick(QApplication::focusWidget(), c);
  }
  Lines results() {
    Lines out;
    auto *list = page_->findChild<QListWidget *>("results");
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }

  CpuPageDialog *page_ = nullptr;
};

TEST_F(CpuPageWindow, ResetShowsTheAtrAndSendShowsTheReply) {
  open_page();
  EXPECT_EQ(page_->windowTitle().toStdString(), std::string(text(Text::Title)) + std::string(25, ' ') + "CPU Card");
  press("reset");
  ASSERT_TRUE(page_idle());
  const std::vector<uint8_t> answer = ktic::sim::t1_atr("KTIC");
  const std::string atr = bytes_to_hex(answer.data(), answer.size());
  ASSERT_EQ(results().size(), 1u);
  EXPECT_EQ(QString::fromStdString(results()[0]).trimmed().toStdString(), atr);

  // The fourth digit moves the focus on: the whole command typed from the
  // first box lands four digits to a box.
  box("command0")->setFocus();
  type("00a40000023f00");
  EXPECT_EQ(box("command0")->text(), "00a4");
  EXPECT_EQ(box("command2")->text(), "023f");
  EXPECT_EQ(box("command3")->text(), "00");
  EXPECT_EQ(box("len")->text(), "14");
  press("send");
  ASSERT_TRUE(page_idle());
  ASSERT_EQ(results().size(), 2u);
  EXPECT_EQ(results()[1].substr(10), "14   9000    6f0a84023f00850400001000");

  if (const char *png = std::getenv("KTIC_DEMO_CPU_SCREENSHOT")) {
    // A long reply too, to show its continuation line.
    box("command0")->setFocus();
    QTest::keyClick(page_, Qt::Key_Escape);
    type("80ca9f7f2d");
    press("send");
    ASSERT_TRUE(page_idle());
    // And a triple-DES cryptogram.
    box("key0")->setFocus();
    type("0123456789abcdeffedcba9876543210");
    box("data0")->setFocus();
    type("0123456789abcdef0123456789abcdef");
    press("desEncrypt");
    EXPECT_TRUE(page_->grab().save(png));
  }
}

TEST_F(CpuPageWindow, EscClearsTheCommandAndKeepsThePageOpen) {
  open_page();
  box("command0")->setFocus();
  type("0084000008");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);  // slot 1
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(page_->isVisible());
  EXPECT_EQ(box("command0")->text(), "");
  EXPECT_EQ(box("command2")->text(), "");
  EXPECT_EQ(box("len")->text(), "0");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
  EXPECT_EQ(box("command2")->text(), "08");
  EXPECT_EQ(box("len")->text(), "10");
  // Sent before any reset: the card is not active and the code says so.
  press("send");
  ASSERT_TRUE(page_idle());
  EXPECT_EQ(results(), Lines{line<Text::CpuSendFailed>(-0x93)});
  press("back");
  EXPECT_TRUE(QTest::qWaitFor([this] { return window_->findChild<CpuPageDialog *>("cpuPage") == nullptr; }));
}

TEST_F(CpuPageWindow, DesFillsTheResultBoxesOrSaysWhatIsWrong) {
  open_page();
  box("key0")->setFocus();
  type("0123456789abcdeffedcba9876543210");  // 28 digits in the boxes, 4 in the free box
  EXPECT_EQ(box("keyFree")->text(), "3210");
  box("data0")->setFocus();
  type("0123456789abcdef");
  press("desEncrypt");
  EXPECT_EQ(box("result0")->text(), "1a4d");
  EXPECT_EQ(box("result3")->text(), "b335");
  EXPECT_EQ(box("result4")->text(), "");
  box("keyFree")->clear();
  press("desEncrypt");
  EXPECT_EQ(results(), Lines{text(Text::KeyDigitCount)});
}

}  // namespace
}  // namespace demo
