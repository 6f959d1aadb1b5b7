// A memory card's page: the grid, the buttons the card's row offers, the
// address and page displays, the status list and the card's menu, over the
// page's logic (PageModel). One class serves every memory card type; the
// CardRow says what it shows.
//
// Read, write, write all, erase, eject and the menu commands run on the
// page's own worker; status lines and repaints come back queued, so a
// reader that does not answer holds the worker, never the window. A menu
// command's password is asked for on the window's thread while the worker
// waits for the answer; closing the page answers any question still open
// with "cancelled", so the worker always ends.
#pragma once

#include <QDialog>
#include <QPointer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "events.h"
#include "issue_dialog.h"
#include "page_model.h"
#include "qt_events.h"
#include "workers.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace demo {

class Demo;
class HexGrid;

class MemoryPageDialog : public QDialog {
  Q_OBJECT
 public:
  MemoryPageDialog(Demo &demo, const CardRow &row, CallRecorder *recorder = nullptr, QWidget *parent = nullptr);
  ~MemoryPageDialog() override;

  // No worker is running and no report is on its way.
  bool idle() const { return workers_.idle(); }
  PageModel &page() { return *page_; }
  HexGrid *grid() { return grid_; }
  // Where card issuing's lines for this page go (its status list).
  IssueLines &issue_lines() { return issue_lines_; }

 signals:
  // The first icon: the card-issuing dialog is wanted.
  void issueRequested();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void reject() override;

 private:
  QPushButton *button(Text t, const char *name, void (MemoryPageDialog::*slot)());
  void build_menu();
  void run(std::function<void()> work);

  void read() { run([this] { page_->read(); }); }
  void write() { run([this] { page_->write(); }); }
  void write_all() { run([this] { page_->write_all(); }); }
  void erase() { run([this] { page_->erase(); }); }
  void eject() { run([this] { page_->eject(); }); }
  void back() { reject(); }
  void menu_command(const MenuItem &item);
  void open_help();
  void show_displays();
  void page_index_entered();
  void add_status(const QString &line);

  // On the worker: asks on the window's thread and waits for the answer.
  std::optional<std::string> ask_password(int digits);

  // A password question the worker waits on.
  struct Question {
    std::mutex mu;
    std::condition_variable cv;
    bool answered = false;
    std::optional<std::string> answer;
    void give(std::optional<std::string> a);
  };

  QtDemoEvents *events_;  // a child, queued to this dialog's thread: it outlives page_
  std::unique_ptr<PageModel> page_;
  QueuedIssueLines issue_lines_;
  Workers workers_{this, 1};

  std::mutex questions_mu_;
  std::vector<std::shared_ptr<Question>> questions_;
  bool closing_ = false;

  HexGrid *grid_ = nullptr;
  QLabel *address_ = nullptr;
  QLabel *page_label_ = nullptr;       // every page but the AT45D041's
  QLineEdit *page_index_ = nullptr;    // the AT45D041 page
  QListWidget *status_ = nullptr;
  QPointer<QWidget> help_;
};

}  // namespace demo
