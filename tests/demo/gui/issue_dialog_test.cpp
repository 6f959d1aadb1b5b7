// The issue dialog and the overwrite dialog under the offscreen platform:
// their texts, "确定" with no name, the overwrite question answered both
// ways, the CPU page's first icon recording its reset and exchange, and a
// memory page's first icon recording a write and issuing it.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <functional>

#include "cards/cpu_card.h"
#include "cpu_page_dialog.h"
#include "demo.h"
#include "demo_window.h"
#include "hex_grid.h"
#include "issue_dialog.h"
#include "memory_page_dialog.h"
#include "texts_qt.h"

namespace demo {
namespace {

void press(QWidget *in, const char *name) {
  auto *b = in->findChild<QAbstractButton *>(name);
  ASSERT_NE(b, nullptr) << name;
  QTest::mouseClick(b, Qt::LeftButton);
}

// Fills the issue dialog when it shows and presses "确定".
void fill_and_confirm(const QString &file, int mode) {
  when_shown("issueDialog", [file, mode](QWidget *d) {
    d->findChild<QComboBox *>("fileName")->setEditText(file);
    d->findChild<QRadioButton *>(QString("mode%1").arg(mode))->setChecked(true);
    press(d, "ok");
  });
}

std::string contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Kept : IssueLines {
  void issue_line(const std::string &l) override { lines.push_back(l); }
  Lines lines;
};

struct NoWindow : DemoEvents {
  void status_line(const std::string &) override {}
  void repaint() override {}
  void line_speed_changed() override {}
};

class IssueDialogs : public DemoWindow {
 protected:
  Demo &demo() {
    if (!demo_) demo_ = std::make_unique<Demo>(no_window_, dir_.path());
    return *demo_;
  }
  NoWindow no_window_;
  std::unique_ptr<Demo> demo_;
  Issuing issuing_;
  Kept kept_;
};

TEST_F(IssueDialogs, TheDialogsSayWhatTheyAre) {
  IssueDialog d(issuing_, demo(), kept_);
  EXPECT_EQ(d.windowTitle(), "卡片发行操作");
  Lines radios;
  for (int m = 0; m < 4; ++m)
    radios.push_back(d.findChild<QRadioButton *>(QString("mode%1").arg(m))->text().toStdString());
  EXPECT_EQ(radios, (Lines{"开始记录", "结束记录", "开始发卡", "结束发卡"}));
  EXPECT_EQ(d.findChild<QAbstractButton *>("browse")->text(), "浏览");
  EXPECT_EQ(d.findChild<QAbstractButton *>("ok")->text(), "确定");
  EXPECT_EQ(d.findChild<QAbstractButton *>("cancel")->text(), "取消");
  EXPECT_EQ(d.findChild<QComboBox *>("fileName")->lineEdit()->maxLength(), 128);

  OverwriteDialog w;
  EXPECT_EQ(w.windowTitle(), "警告");
  Lines texts;
  for (QLabel *l : w.findChildren<QLabel *>()) texts.push_back(l->text().toStdString());
  EXPECT_EQ(texts, (Lines{"文件已存在", "另建文件请按[取消]按钮", "覆盖该文件请按[确定]按钮"}));

  // KTIC_DEMO_ISSUE_SCREENSHOTS names a folder for pictures of the two.
  if (const char *dir = std::getenv("KTIC_DEMO_ISSUE_SCREENSHOTS")) {
    d.show();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(d.grab().save(QString(dir) + "/issue.png"));
    EXPECT_TRUE(w.grab().save(QString(dir) + "/overwrite.png"));
  }
}

TEST_F(IssueDialogs, NoNameKeepsTheDialogOpen) {
  IssueDialog d(issuing_, demo(), kept_);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  d.findChild<QComboBox *>("fileName")->setEditText("");
  press(&d, "ok");
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.result(), IssueResult::Nothing);
  EXPECT_TRUE(kept_.lines.empty());
}

TEST_F(IssueDialogs, TheOverwriteQuestionAnsweredBothWays) {
  const std::string path = dir_.file("card.dst");
  dir_.write("card.dst", "keep");
  // Cancel: another file is to be made; nothing is recorded.
  fill_and_confirm(QString::fromStdString(path), 0);
  when_shown("overwriteDialog", [](QWidget *w) { press(w, "cancel"); });
  EXPECT_EQ(open_issue_dialog(issuing_, demo(), kept_, nullptr), IssueResult::Cancelled);
  EXPECT_FALSE(issuing_.recording());
  EXPECT_EQ(contents(path), "keep");

  // OK: the file is made again and the recording starts.
  fill_and_confirm(QString::fromStdString(path), 0);
  when_shown("overwriteDialog", [](QWidget *w) { press(w, "ok"); });
  EXPECT_EQ(open_issue_dialog(issuing_, demo(), kept_, nullptr), IssueResult::RecordingOn);
  EXPECT_TRUE(issuing_.recording());
  EXPECT_EQ(contents(path), "");
  EXPECT_EQ(kept_.lines, Lines{"开始发卡记录"});
}

TEST_F(IssueDialogs, TheCpuPageIconRecordsItsResetAndExchange) {
  auto *page = open_card_page<CpuPageDialog>("cpu", "cpu", 0);
  ASSERT_NE(page, nullptr);

  const std::string path = dir_.file("cpu.dst");
  fill_and_confirm(QString::fromStdString(path), 0);
  press(page, "issue");
  ASSERT_TRUE(issuing().recording());
  // The page's title says so while it lasts.
  EXPECT_TRUE(QTest::qWaitFor([page] { return page->windowTitle().endsWith(qtext(Text::TitleRecording)); }, 5000));
  press(page, "reset");
  ASSERT_TRUE(QTest::qWaitFor([page] { return page->idle(); }, 30000));
  page->findChild<QLineEdit *>("command0")->setText("0084");
  page->findChild<QLineEdit *>("command1")->setText("0000");
  page->findChild<QLineEdit *>("command2")->setText("08");
  press(page, "send");
  ASSERT_TRUE(QTest::qWaitFor([page] { return page->idle(); }, 30000));
  fill_and_confirm(QString::fromStdString(path), 1);
  press(page, "issue");
  EXPECT_FALSE(issuing().recording());

  const std::string text = contents(path);
  EXPECT_EQ(text.rfind("cpu_reset(icdev);\r\n\r\ncpu_transmit(icdev,sw=9000,*);\r\n{0x00,0x84,0x00,0x00,0x08};", 0), 0u) << text;
  Lines results;
  auto *list = page->findChild<QListWidget *>("results");
  ASSERT_TRUE(QTest::qWaitFor([list] { return list->count() >= 4; }, 5000));
  for (int i = 0; i < list->count(); ++i) results.push_back(list->item(i)->text().toStdString());
  EXPECT_EQ(results.front(), "开始发卡记录");
  EXPECT_EQ(results.back(), "结束发卡记录");
}

TEST_F(IssueDialogs, AMemoryPageRecordsItsWriteAndIssuesItFromItsIcon) {
  auto *page = open_card_page<MemoryPageDialog>("at24c02", "atmel", 1);  // AT24C02
  ASSERT_NE(page, nullptr);
  auto idle = [page] { return QTest::qWaitFor([page] { return page->idle(); }, 30000); };
  Lines shown;
  auto status = [page, &shown] {
    QCoreApplication::processEvents();
    shown.clear();
    auto *list = page->findChild<QListWidget *>("status");
    for (int i = 0; i < list->count(); ++i) shown.push_back(list->item(i)->text().toStdString());
    return shown;
  };

  const std::string path = dir_.file("page.dst");
  fill_and_confirm(QString::fromStdString(path), 0);
  press(page, "issue");
  ASSERT_TRUE(issuing().recording());
  page->grid()->setFocus();
  QTest::keyClicks(page->grid(), "c0de");
  press(page, "write");
  ASSERT_TRUE(idle());
  fill_and_confirm(QString::fromStdString(path), 1);
  press(page, "issue");
  EXPECT_EQ(contents(path), "swr_24c02(icdev,0x0,0x2,*);\r\n{0xc0,0xde};\r\n\r\n");

  // A blank card in the slot is issued from the same page, then the run is
  // stopped from it while it waits for the next card.
  ASSERT_TRUE(sim().insert_card("at24c02"));
  const long long first = issuing().counter();
  fill_and_confirm(QString::fromStdString(path), 2);
  press(page, "issue");
  const std::string issued = "发卡数量：" + std::to_string(first);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        status();
        return std::find(shown.begin(), shown.end(), issued) != shown.end();
      },
      10000))
      << ::testing::PrintToString(shown);
  fill_and_confirm(QString::fromStdString(path), 3);
  press(page, "issue");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !status().empty() && shown.back() == "发卡结束"; }, 10000))
      << ::testing::PrintToString(shown);
  EXPECT_EQ(issuing().counter(), first + 1);
}

}  // namespace
}  // namespace demo
