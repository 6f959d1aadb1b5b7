// The demo's main form without its widgets: the settings file, the
// connection to the reader (chosen or found by automatic detection), the
// device texts, the automatic card test and the reader-settings actions.
//
// Every action is a plain call that returns when it is done; the window
// runs them off its own thread and hears back through DemoEvents. Library
// calls are never made by two actions at once. The connection procedures
// take the connection lock within 1 ms or do nothing, so a second request
// while one runs is dropped, not queued.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "card_selection.h"
#include "connection_settings.h"
#include "events.h"
#include "settings_file.h"

namespace demo {

struct DeviceTexts {
  std::string software;
  std::string hardware;  // empty when not connected or password-locked
  std::string serial;
};

class Demo {
 public:
  // dir: the working directory with the settings and code files.
  Demo(DemoEvents &events, std::string dir);
  ~Demo();
  Demo(const Demo &) = delete;
  Demo &operator=(const Demo &) = delete;

  // ---- settings file ----
  // Opens the settings file and loads the connection settings. False with
  // *error when no settings file can be had (the window says so and ends).
  bool open_settings(std::string *error);
  // Writes the settings back; the window's close, and SIGINT/SIGTERM, do it.
  void save_settings();
  SettingsFile *settings_file() { return file_.get(); }
  ConnectionSettings settings() const;
  void set_settings(const ConnectionSettings &s);  // the form's controls
  ConnectionSettings last_connected() const;
  // The issue files named last, newest first: kept beside the settings file
  // (whose 6000 bytes have no room for them) as "<settings file>.issue",
  // one name a line.
  static constexpr size_t kRecentIssueFiles = 8;
  std::vector<std::string> recent_issue_files() const;
  void remember_issue_file(const std::string &name);

  // ---- connection ----
  // The connection procedure; false if another connection change holds the
  // lock (nothing was done).
  bool connect();
  // "更改连接": a new line speed or transfer mode for the reader, or a new
  // port; false if the lock was held.
  bool change_connection();
  // Closes the port (at exit).
  void disconnect();
  int handle() const;
  bool connected() const { return handle() >= 1; }
  bool password_locked() const;
  DeviceTexts device_texts() const;
  // The issue counter as the form shows it: 0 unless connected, not
  // password-locked and read.
  long issue_count();

  // ---- card-type selection ----
  // "自动测卡": the selection made, if any.
  std::optional<CardSelection> auto_card_test();
  CardSelection card_selection() const;
  void select_card(CardSelection s);

  // ---- reader settings ----
  // The most the count field takes.
  static constexpr long kCountMax = 200000000;
  // "更改计数"; empty text does nothing.
  void change_count(const std::string &field);
  // "执行蜂鸣".
  void beep(const std::string &field);
  // "读出密码": the entry's new text ("" on failure).
  std::string read_password();
  // "更改密码", "比较密码".
  void change_password(const std::string &entry);
  void compare_password(const std::string &entry);
  // The check box "密码有效" clicked into state on; returns the state the
  // box is to show.
  bool set_password_mode(bool on);
  // "写入备注", "读出备注" (the entry's new text; nullopt on failure).
  void write_note(const std::string &text);
  std::optional<std::string> read_note();
  // "自动弹卡".
  void eject();

  // ---- card pages ----
  // The card-operation lock, tried for at most 1 ms: a page's worker holds
  // it for its library calls and drops its request when another operation
  // has it. The lock it returns owns nothing then.
  std::unique_lock<std::mutex> try_card_operation();
  // The same lock, waited for without limit: the pages' buttons queue
  // behind a running operation instead of being dropped.
  std::unique_lock<std::mutex> card_operation() { return std::unique_lock<std::mutex>(reader_); }

  // The note record: the text (at most 382 bytes) and the 0x11 0x12 marker.
  static constexpr size_t kNoteMax = 382;
  static std::vector<uint8_t> note_record(const std::string &text);
  static std::string note_text(const uint8_t *bytes, size_t n);
  // The password entry as its 3 bytes, or the lines saying why not.
  static bool password_bytes(const std::string &entry, uint8_t out[3], std::vector<std::string> *why);

 private:
  bool password_entry(const std::string &entry, uint8_t out[3]);
  void say(const std::string &line) { events_.status_line(line); }
  void connect_locked();
  void connect_serial(const ConnectionSettings &s);
  void connect_parallel(const ConnectionSettings &s);
  void take_if_answering(int dev, const std::string &connected, bool clear_texts_when_locked,
                         const std::string &tried);
  void say_connect_failed(const std::string &tried);
  void detect();
  void read_device_texts();
  bool close_port();
  void set_handle(int h);
  void set_locked(bool on);
  void clear_texts();
  std::string serial_line(int port_index, long speed) const;
  std::string parallel_line(const ConnectionSettings &s) const;

  DemoEvents &events_;
  std::string dir_;
  std::unique_ptr<SettingsFile> file_;

  std::mutex connection_lock_;  // the connection procedures, whole
  std::mutex reader_;                 // one run of library calls at a time: the card-operation lock
  mutable std::mutex state_mu_;       // everything below

  ConnectionSettings settings_;
  ConnectionSettings last_;
  CardSelection card_;
  int icdev_ = -1;
  bool locked_ = false;
  std::string hardware_;
  std::string serial_;
};

}  // namespace demo
