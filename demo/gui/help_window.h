// The program's help (F1): an HTML page shipped inside the program, shown
// in a window of its own.
#pragma once

#include <QDialog>

namespace demo {

class HelpWindow : public QDialog {
  Q_OBJECT
 public:
  explicit HelpWindow(QWidget *parent = nullptr);
};

}  // namespace demo
