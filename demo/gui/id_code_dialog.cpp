#include "id_code_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "id_codes.h"
#include "texts_qt.h"

namespace demo {

IdCodeDialog::IdCodeDialog(std::string dir, QWidget *parent) : QDialog(parent), dir_(std::move(dir)) {
  setWindowTitle(qtext(Text::IdCodeEditorTitle));
  kinds_ = new QComboBox(this);
  kinds_->setObjectName("kind");
  for (const IdCodeKind &k : kIdCodeKinds) kinds_->addItem(QString::fromUtf8(k.card));
  kinds_->setCurrentIndex(-1);
  entry_ = new QLineEdit(this);
  entry_->setObjectName("entry");
  list_ = new QListWidget(this);
  list_->setObjectName("codes");

  auto *grid = new QGridLayout(this);
  grid->addWidget(kinds_, 0, 0);
  grid->addWidget(entry_, 1, 0);
  grid->addWidget(list_, 2, 0, 4, 1);
  struct Action {
    Text text;
    const char *name;
    void (IdCodeDialog::*slot)();
  };
  const Action actions[] = {{Text::Add, "add", &IdCodeDialog::add},
                            {Text::Delete, "delete", &IdCodeDialog::remove},
                            {Text::Ok, "ok", &IdCodeDialog::save},
                            {Text::Cancel, "cancel", &QDialog::reject}};
  int row = 1;
  for (const Action &a : actions) {
    auto *b = new QPushButton(qtext(a.text), this);
    b->setObjectName(a.name);
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, a.slot);
    grid->addWidget(b, row++, 1);
  }
  connect(kinds_, &QComboBox::activated, this, &IdCodeDialog::choose);
}

void IdCodeDialog::choose(int kind) {
  std::vector<std::string> codes;
  if (!read_id_codes(dir_, kind, true, &codes)) {
    refuse_file();
    return;
  }
  kind_ = kind;
  list_->clear();
  for (const std::string &c : codes) list_->addItem(QString::fromStdString(c));
}

void IdCodeDialog::add() {
  if (kind_ < 0) return;
  std::vector<std::string> one;
  if (!add_id_code(&one, kind_, entry_->text().toStdString())) return;
  list_->addItem(QString::fromStdString(one.front()));
}

void IdCodeDialog::remove() { delete list_->currentItem(); }

void IdCodeDialog::save() {
  if (kind_ >= 0 && !write_id_codes(dir_, kind_, codes())) {
    refuse_file();
    return;
  }
  accept();
}

// The file cannot be had: say so and close the editor.
void IdCodeDialog::refuse_file() {
  auto *box = new QMessageBox(QMessageBox::Warning, qtext(Text::ErrorWarning), qtext(Text::FileOpenFailed),
                              QMessageBox::Ok, parentWidget());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  reject();
}

std::vector<std::string> IdCodeDialog::codes() const {
  std::vector<std::string> out;
  for (int i = 0; i < list_->count(); ++i) out.push_back(list_->item(i)->text().toStdString());
  return out;
}

}  // namespace demo
