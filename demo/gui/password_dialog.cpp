#include "password_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "page_model.h"
#include "texts_qt.h"

namespace demo {

PasswordDialog::PasswordDialog(int digits, int tries, QWidget *parent) : QDialog(parent), digits_(digits) {
  setObjectName("passwordDialog");
  setWindowTitle(qtext(Text::PasswordEntryTitle));
  entry_ = new QLineEdit(this);
  entry_->setObjectName("passwordEntry");
  entry_->setMaxLength(digits);
  // Hexadecimal digits only, as many as the command takes at most: the
  // count is checked on "确定", where a short entry is said.
  entry_->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,%1}").arg(digits)), entry_));
  auto *mask = new QCheckBox(qtext(Text::MaskEntry), this);
  mask->setObjectName("maskEntry");
  connect(mask, &QCheckBox::toggled, entry_,
          [this](bool on) { entry_->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal); });
  auto *ok = new QPushButton(qtext(Text::Ok), this);
  ok->setObjectName("confirm");
  ok->setDefault(true);
  auto *cancel = new QPushButton(qtext(Text::Cancel), this);
  cancel->setObjectName("cancel");
  cancel->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, &PasswordDialog::confirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto *layout = new QVBoxLayout(this);
  auto *label = new QLabel(QString::fromStdString(line<Text::PasswordEntryLabel>(digits)), this);
  label->setBuddy(entry_);
  layout->addWidget(label);
  layout->addWidget(entry_);
  if (tries >= 0) {
    auto *left = new QLabel(QString::fromStdString(line<Text::TriesLeft>(tries)), this);
    left->setObjectName("triesLeft");
    layout->addWidget(left);
    if (tries == 1) {
      auto *warning = new QLabel(qtext(Text::LastTryLeft), this);
      warning->setObjectName("lastTry");
      warning->setWordWrap(true);
      warning->setStyleSheet(QStringLiteral("QLabel { background: #ffd54f; color: #000000; padding: 3px; }"));
      layout->addWidget(warning);
    }
  }
  layout->addWidget(mask);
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
  // Modal to this question only: the entry stays open behind the warning.
  auto *box = new QMessageBox(QMessageBox::Warning, qtext(Text::ErrorWarning), QString::fromStdString(*problem),
                              QMessageBox::Ok, this);
  box->setObjectName("passwordProblem");
  box->button(QMessageBox::Ok)->setText(qtext(Text::Ok));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace demo
