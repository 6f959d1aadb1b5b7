// The demo's logic reports from whatever thread it runs on; this turns each
// report into a Qt signal. The window connects them queued, so every report
// reaches it on its own thread, in the order it was made.
#pragma once

#include <QObject>
#include <QString>

#include "events.h"

namespace demo {

class QtDemoEvents : public QObject, public DemoEvents {
  Q_OBJECT
 public:
  using QObject::QObject;

  void status_line(const std::string &line) override;
  void status_cleared() override;
  void repaint() override;
  void line_speed_changed() override;
  void settings_changed() override;
  void card_selected(CardSelection s) override;
  void notice(const std::string &text) override;
  void password_mode_shown(bool on) override;

 signals:
  void statusLine(const QString &line);
  void statusCleared();
  void repaintRequested();
  void lineSpeedChanged();
  void settingsChanged();
  void cardSelected(int family, int index);
  void noticeRequested(const QString &text);
  void passwordModeShown(bool on);
};

}  // namespace demo
