// The password entry of the card menus: "确认" takes the digits only when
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
  PasswordDialog(int digits, QWidget *parent = nullptr);

  // The digits as typed (valid once the dialog was accepted).
  std::string entry() const;

 private:
  void confirm();

  int digits_;
  QLineEdit *entry_ = nullptr;
};

}  // namespace demo
