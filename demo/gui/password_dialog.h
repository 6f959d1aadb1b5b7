// The code question of the card menus ("密码输入"): it says how many
// hexadecimal digits the command takes and how many tries the card has
// left, hides the entry on request, and takes the digits ("确定") only when
// they are as many as the command needs and hexadecimal; otherwise a
// warning says what is wrong and the entry stays open.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace demo {

class PasswordDialog : public QDialog {
  Q_OBJECT
 public:
  // tries: the card's tries left for this code; -1 when not known.
  PasswordDialog(int digits, int tries = -1, QWidget *parent = nullptr);

  // The digits as typed (valid once the dialog was accepted).
  std::string entry() const;

 private:
  void confirm();

  int digits_;
  QLineEdit *entry_ = nullptr;
};

}  // namespace demo
