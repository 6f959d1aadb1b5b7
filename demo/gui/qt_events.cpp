#include "qt_events.h"

#include "texts_qt.h"

namespace demo {

void QtDemoEvents::status_line(const std::string &line) { emit statusLine(QString::fromUtf8(line.c_str())); }
void QtDemoEvents::status_cleared() { emit statusCleared(); }
void QtDemoEvents::repaint() { emit repaintRequested(); }
void QtDemoEvents::line_speed_changed() { emit lineSpeedChanged(); }
void QtDemoEvents::settings_changed() { emit settingsChanged(); }
void QtDemoEvents::card_selected(CardSelection s) { emit cardSelected(static_cast<int>(s.family), s.index); }
void QtDemoEvents::notice(const std::string &text) { emit noticeRequested(qlines(text)); }
void QtDemoEvents::password_mode_shown(bool on) { emit passwordModeShown(on); }

}  // namespace demo
