// ktic-demo's main window: device information, the reader's own settings,
// the card-type selection, the connection and the status list, over the
// demo's logic (Demo).
//
// The window never calls the library itself: every action that reaches the
// reader runs on a worker of the window's own pool, and what the logic
// reports comes back as queued signals. So a reader that does not answer
// holds a worker, never the window.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "demo.h"
#include "texts.h"
#include "workers.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace demo {

class QtDemoEvents;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // dir: the working directory with the settings and identification-code
  // files ("" for the current directory).
  explicit MainWindow(std::string dir, QWidget *parent = nullptr);
  ~MainWindow() override;

  // Opens the settings file, shows its settings and starts the connection
  // procedure. False with *error when no settings file can be had.
  bool start(std::string *error);
  // No worker is running and no report is on its way.
  bool idle() const { return workers_.idle(); }
  Demo &demo() { return *demo_; }

 protected:
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QWidget *device_info_group();
  QWidget *device_ops_group();
  QWidget *card_type_group();
  QWidget *connection_group();
  QWidget *messages_group();
  QPushButton *button(Text text, const char *name, void (MainWindow::*slot)());

  // Runs work on a worker; done(result) then runs on the window's thread.
  template <class Result>
  void background(std::function<Result()> work, std::function<void(Result)> done);
  void background(std::function<void()> work);

  void add_status_line(const QString &line);
  void refresh_device_texts();
  void show_settings();
  void show_card_selection(CardSelection s);
  void edit_settings(const std::function<void(ConnectionSettings &)> &edit);
  void show_notice(const QString &text);

  void connect_reader();
  void change_connection();
  void auto_card_test();
  void open_card_page();
  void open_id_codes();
  void open_help();
  void change_count();
  void beep();
  void read_password();
  void change_password();
  void compare_password();
  void write_note();
  void read_note();
  void eject();

  std::string dir_;
  QtDemoEvents *events_;  // a child: it outlives demo_
  std::unique_ptr<Demo> demo_;
  // Workers for reader actions: a connection that waits out a silent reader
  // and a few reader-settings clicks behind it.
  static constexpr int kWorkers = 4;
  Workers workers_{this, kWorkers};

  QLabel *software_ = nullptr;
  QLabel *hardware_ = nullptr;
  QLabel *serial_ = nullptr;
  QSpinBox *count_ = nullptr;
  QLineEdit *beep_ = nullptr;
  QLineEdit *password_ = nullptr;
  QCheckBox *password_mode_ = nullptr;
  QPlainTextEdit *note_ = nullptr;
  QComboBox *cards_[3] = {};  // by Family
  QButtonGroup *mode_ = nullptr;
  QComboBox *com_ = nullptr;
  QComboBox *speed_ = nullptr;
  QComboBox *lpt_ = nullptr;
  QComboBox *transfer_ = nullptr;
  QListWidget *status_ = nullptr;
  QPointer<QWidget> help_;
  QPointer<QDialog> page_;  // the card page open, if any
};

}  // namespace demo
