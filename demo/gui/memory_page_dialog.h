// A memory card's page: the grid in a scroll area, the buttons the card's
// row offers, the address, page and selection displays, the status list,
// the card images menu and the card's menu, over the page's logic
// (PageModel). One class serves every memory card type; the CardRow says
// what it shows.
//
// The page is a window of its own beside the main window (not modal to
// it); Escape or "返回" closes it. Read, write, write all, erase, eject, the
// menu commands and the image files run on the page's own worker; status
// lines and repaints come back queued, so a reader that does not answer
// holds the worker, never the window. A menu command's code (and, before a
// card's last try, a confirmation) is asked for on the window's thread,
// modal to this page only, while the worker waits for the answer; closing
// the page answers any question still open with "cancelled", so the worker
// always ends.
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

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;

namespace demo {

class Demo;
class HexGrid;
class HelpWindow;

class MemoryPageDialog : public QDialog {
  Q_OBJECT
 public:
  MemoryPageDialog(Demo &demo, const CardRow &row, CallRecorder *recorder = nullptr, QWidget *parent = nullptr);
  ~MemoryPageDialog() override;

  // No worker is running and no report is on its way.
  bool idle() const { return workers_.idle(); }
  PageModel &page() { return *page_; }
  HexGrid *grid() { return grid_; }
  QScrollArea *grid_area() { return scroll_; }
  // Where card issuing's lines for this page go (its status list).
  IssueLines &issue_lines() { return issue_lines_; }

  // The images menu's commands with the file already chosen (its file
  // dialogs end here; tests call them directly). They run on the worker.
  void save_image(const QString &path, bool kept_form);
  void load_image(const QString &path);
  void compare_image(const QString &path);
  // The go-to and find bars (Ctrl+G, Ctrl+F).
  void show_go_to();
  void show_find();
  // The help at this page's section (F1).
  void open_help();
  HelpWindow *help() const;

 signals:
  // The first icon: the card-issuing dialog is wanted.
  void issueRequested();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void changeEvent(QEvent *event) override;
  void reject() override;

 private:
  QPushButton *button(Text t, const char *name, void (MemoryPageDialog::*slot)());
  void build_menu();
  QWidget *build_go_to_bar();
  QWidget *build_find_bar();
  void draw_icons();
  void run(std::function<void()> work);

  void read() { run([this] { page_->read(); }); }
  void write() { run([this] { page_->write(); }); }
  void write_all() { run([this] { page_->write_all(); }); }
  void erase() { run([this] { page_->erase(); }); }
  void eject() { run([this] { page_->eject(); }); }
  void back() { reject(); }
  void menu_command(const MenuItem &item);
  void choose_file(bool save, const std::function<void(const QString &, bool kept)> &then);
  void show_displays();
  void show_selection();
  void show_issuing();
  void go_to_entered();
  void find_next();
  void page_index_entered();
  void add_status(const QString &line);

  // On the worker: asks on the window's thread and waits for the answer.
  std::optional<std::string> ask_password(const CodeQuestion &q);
  bool ask_confirm(const std::string &question);

  // A question the worker waits on.
  struct Question {
    std::mutex mu;
    std::condition_variable cv;
    bool answered = false;
    std::optional<std::string> answer;
    void give(std::optional<std::string> a);
  };
  // Puts up the dialog that make() builds on the window's thread and waits
  // for its answer.
  std::optional<std::string> ask(const std::function<QDialog *(const std::shared_ptr<Question> &)> &make);

  QtDemoEvents *events_;  // a child, queued to this dialog's thread: it outlives page_
  std::unique_ptr<PageModel> page_;
  QueuedIssueLines issue_lines_;
  Workers workers_{this, 1};
  QString title_;

  std::mutex questions_mu_;
  std::vector<std::shared_ptr<Question>> questions_;
  bool closing_ = false;

  HexGrid *grid_ = nullptr;
  QScrollArea *scroll_ = nullptr;
  QToolButton *issue_icon_ = nullptr;
  QToolButton *help_icon_ = nullptr;
  QLabel *banner_ = nullptr;
  QLabel *address_ = nullptr;
  QLabel *selection_ = nullptr;
  QLabel *page_label_ = nullptr;       // every page but the AT45D041's
  QLineEdit *page_index_ = nullptr;    // the AT45D041 page
  QWidget *go_to_bar_ = nullptr;
  QLineEdit *go_to_ = nullptr;
  QWidget *find_bar_ = nullptr;
  QLineEdit *find_ = nullptr;
  QComboBox *find_mode_ = nullptr;
  QListWidget *status_ = nullptr;
  QTimer *issuing_timer_ = nullptr;
  QPointer<HelpWindow> help_;
};

}  // namespace demo
