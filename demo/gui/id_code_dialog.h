// "设置卡片厂商代码": edits the identification-code file of one card kind
// at a time (see id_codes.h for the files).
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;

namespace demo {

class IdCodeDialog : public QDialog {
  Q_OBJECT
 public:
  IdCodeDialog(std::string dir, QWidget *parent = nullptr);

 private:
  void choose(int kind);
  void add();
  void remove();
  void save();
  void refuse_file();
  std::vector<std::string> codes() const;

  std::string dir_;
  int kind_ = -1;  // none chosen yet
  QComboBox *kinds_;
  QLineEdit *entry_;
  QListWidget *list_;
};

}  // namespace demo
