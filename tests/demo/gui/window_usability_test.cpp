// The windows as a keyboard and a screen reader meet them: every control of
// the main window, the memory and CPU pages, the issue dialog and the
// password entry has a name a screen reader speaks; the count is a spin box;
// Tab leaves the note field; Qt's own buttons speak Chinese. Under a real
// display KTIC_DEMO_SHOTS names a directory for pictures of the windows.
#include <QAccessible>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTranslator>

#include "cpu_page_dialog.h"
#include "issue_dialog.h"
#include "issue_by_replay.h"
#include "memory_page_window.h"
#include "password_dialog.h"
#include "qt_translation.h"

namespace demo {
namespace {

// The controls under w that take the keyboard or a click and have no name
// a screen reader could speak.
QStringList unnamed_controls(QWidget *w) {
  QStringList out;
  for (QWidget *c : w->findChildren<QWidget *>()) {
    if (!c->isVisibleTo(w) || c->focusPolicy() == Qt::NoFocus || c->focusProxy()) continue;
    // The parts Qt builds inside a spin box or a list speak for their owner.
    if (qobject_cast<QAbstractSpinBox *>(c->parentWidget()) || qobject_cast<QComboBox *>(c->parentWidget())) continue;
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(c);
    if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
      out << QString("%1 (%2)").arg(c->objectName(), c->metaObject()->className());
  }
  return out;
}

class Usability : public PageWindow {};

TEST_F(Usability, EveryControlHasANameAScreenReaderSpeaks) {
  open_page("AT45D041");  // the page with a page index entry
  EXPECT_EQ(unnamed_controls(window_.get()), QStringList());
  EXPECT_EQ(unnamed_controls(page_), QStringList());
  // The grid by its name, as a test driving the window finds it.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(grid_)->text(QAccessible::Name), qtext(Text::NameCardData));
  auto *count = find<QSpinBox>("count");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(count)->text(QAccessible::Name), qtext(Text::LabelCount));

  // The password entry, the issue dialog and the CPU page.
  PasswordDialog password(6, 3, page_);
  password.show();
  EXPECT_EQ(unnamed_controls(&password), QStringList());
  IssueDialog issue(issuing(), window_->demo(), page_->issue_lines(), page_);
  issue.show();
  EXPECT_EQ(unnamed_controls(&issue), QStringList());
  CpuPageDialog cpu(window_->demo(), CpuTarget::Card, window_.get());
  cpu.show();
  EXPECT_EQ(unnamed_controls(&cpu), QStringList());
}

TEST_F(Usability, TheCountIsASpinBoxAndTabLeavesTheNote) {
  start_on_com2();
  settings_serial_com2();
  open_connected();
  auto *count = find<QSpinBox>("count");
  EXPECT_EQ(count->minimum(), 0);
  EXPECT_EQ(count->maximum(), 200000000);
  count->setValue(0);
  count->stepDown();
  EXPECT_EQ(count->value(), 0);
  count->stepUp();
  count->stepUp();
  EXPECT_EQ(count->value(), 2);
  count->setValue(200000000);
  count->stepUp();
  EXPECT_EQ(count->value(), 200000000);

  auto *note = find<QPlainTextEdit>("note");
  note->setPlainText("line");
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  note->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return note->hasFocus(); }));
  QTest::keyClick(note, Qt::Key_Tab);
  EXPECT_FALSE(note->hasFocus());
  EXPECT_EQ(note->toPlainText(), "line");
}

// Pictures of the main window and the SLE4442 page (read, two bytes typed,
// three selected), in the application's palette and in a dark one; run once
// with QT_SCALE_FACTOR=2 as well.
TEST_F(Usability, Screenshots) {
  const char *dir = std::getenv("KTIC_DEMO_SHOTS");
  if (!dir) GTEST_SKIP() << "KTIC_DEMO_SHOTS names the directory for the windows' pictures";
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
  open_page("SLE4442");
  press("read");
  click_cell(0x21, Area::Hex);
  type("7a");
  for (int i = 0; i < 6; ++i) QTest::keyClick(grid_, Qt::Key_Right, Qt::ShiftModifier);
  const QPalette dark = dark_palette();
  const QPalette light = QApplication::palette();
  for (const char *look : {"light", "dark"}) {
    QApplication::setPalette(std::string(look) == "dark" ? dark : light);
    QTest::qWait(200);
    EXPECT_TRUE(window_->grab().save(QString("%1/main-%2-x%3.png").arg(dir, look, scale)));
    EXPECT_TRUE(page_->grab().save(QString("%1/sle4442-%2-x%3.png").arg(dir, look, scale)));
  }
  QApplication::setPalette(light);
}

TEST(QtTranslation, StandardButtonsSpeakChinese) {
  QTranslator *t = install_qt_translation(QCoreApplication::instance());
  ASSERT_NE(t, nullptr) << "Qt's catalogue qtbase_zh_CN.qm is missing (Debian: qt6-translations-l10n)";
  {
    QMessageBox box(QMessageBox::Information, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text().remove('&'), "确定");
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove('&'), "取消");
  }
  QCoreApplication::removeTranslator(t);
  delete t;
}

}  // namespace
}  // namespace demo
