#include "password_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "page_model.h"
#include "texts_qt.h"

namespace demo {

PasswordDialog::PasswordDialog(int digits, QWidget *parent) : QDialog(parent), digits_(digits) {
  setObjectName("passwordDialog");
  setWindowTitle(qtext(Text::PasswordEntryTitle));
  entry_ = new QLineEdit(this);
  entry_->setObjectName("passwordEntry");
  auto *ok = new QPushButton(qtext(Text::Confirm), this);
  ok->setObjectName("confirm");
  ok->setDefault(true);
  auto *cancel = new QPushButton(qtext(Text::Cancel), this);
  cancel->setObjectName("cancel");
  cancel->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, &PasswordDialog::confirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(label_for(Text::PasswordEntryLabel, entry_));
  layout->addWidget(entry_);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

std::string PasswordDialog::entry() const { return entry_->text().toStdString(); }

void PasswordDialog::confirm() {
  const std::optional<std::string> problem = password_problem(entry(), digits_);
  if (!problem) {
    accept();
    return;
  }
  // Not modal to the program: the entry stays open behind the warning.
  auto *box = new QMessageBox(QMessageBox::Warning, qtext(Text::ErrorWarning), QString::fromStdString(*problem),
                              QMessageBox::Ok, this);
  box->setObjectName("passwordProblem");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace demo
