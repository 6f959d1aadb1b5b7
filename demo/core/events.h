// What the demo's logic tells the window. The logic calls these from
// whatever thread it runs on; the window delivers them to its own thread
// (queued), and tests record them.
#pragma once

#include <string>

#include "card_selection.h"

namespace demo {

class DemoEvents {
 public:
  virtual ~DemoEvents() = default;
  // One new line of the status list.
  virtual void status_line(const std::string &line) = 0;
  // The status list is emptied.
  virtual void status_cleared() {}
  // Redraw the device texts and the issue counter (which the window
  // re-reads with Demo::issue_count()).
  virtual void repaint() = 0;
  // The reader took a new line speed or parallel transfer mode; the lines
  // saying so come with it.
  virtual void line_speed_changed() = 0;
  // The connection settings changed under the form (automatic detection
  // found the reader): the radio buttons and lists show Demo::settings().
  virtual void settings_changed() {}
  // The automatic card test selected a card type.
  virtual void card_selected(CardSelection) {}
  // A message box with this text (the password-mode notice).
  virtual void notice(const std::string &) {}
  // The password-mode check box is to show this state.
  virtual void password_mode_shown(bool) {}
};

}  // namespace demo
