// The CPU and SAM card page: key, data and result fields with the DES
// buttons, the command boxes with NAD, PCB and their length, reset, send,
// eject and back, and the result list, over the page's logic (CpuPage).
//
// Reset, send and eject run on the page's own worker; their result lines
// come back as queued signals, so a card or reader that does not answer
// holds the worker, never the window.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "cpu_des.h"
#include "cpu_page.h"
#include "issue_dialog.h"
#include "workers.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace demo {

class Demo;

class CpuPageDialog : public QDialog {
  Q_OBJECT
 public:
  CpuPageDialog(Demo &demo, CpuTarget target, QWidget *parent = nullptr);
  ~CpuPageDialog() override;

  // No worker is running and no result line is on its way.
  bool idle() const { return workers_.idle(); }
  CpuPage &page() { return *page_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void reject() override;

 private:
  // A row of small boxes of four digits and a free box, under objectName
  // prefix ("key0".."key6", "keyFree").
  std::vector<QLineEdit *> field(const char *prefix, Text caption, size_t small_boxes, QWidget *parent);
  QPushButton *button(Text t, const char *name, void (CpuPageDialog::*slot)());
  void run(std::function<void()> work);

  void open_issue();
  void des(DesDirection dir);
  void des_encrypt() { des(DesDirection::Encrypt); }
  void des_decrypt() { des(DesDirection::Decrypt); }
  void reset_card();
  void send();
  void eject();
  void back();
  void key(CpuKey k);
  void open_help();
  void show_command(const std::string &digits);
  void count_command();
  void add_result(const QString &line);

  // Result lines from the page, queued to this dialog's thread.
  class QueuedLines : public CpuPageEvents {
   public:
    explicit QueuedLines(CpuPageDialog *to) : to_(to) {}
    void result_line(const std::string &line) override;

   private:
    CpuPageDialog *to_;
  };
  QueuedLines events_{this};
  Demo &demo_;
  std::unique_ptr<CpuPage> page_;
  // Recording and issuing lines go to the result list as the page's own.
  QueuedIssueLines issue_lines_;
  Workers workers_{this, 1};

  std::vector<QLineEdit *> key_, data_, result_, command_;
  QLineEdit *nad_ = nullptr;
  QLineEdit *pcb_ = nullptr;
  QLineEdit *len_ = nullptr;
  QListWidget *results_ = nullptr;
  QPointer<QDialog> help_;
};

}  // namespace demo
