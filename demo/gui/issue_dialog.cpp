#include "issue_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "demo.h"
#include "texts_qt.h"

namespace demo {

namespace {

// The most cards one run may be asked for.
constexpr int kMostCards = 1000000;

QDialogButtonBox *ok_cancel(QDialog *d) {
  auto *box = new QDialogButtonBox(d);
  QPushButton *ok = box->addButton(qtext(Text::Ok), QDialogButtonBox::AcceptRole);
  ok->setObjectName("ok");
  ok->setDefault(true);
  box->addButton(qtext(Text::Cancel), QDialogButtonBox::RejectRole)->setObjectName("cancel");
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}

}  // namespace

void QueuedIssueLines::issue_line(const std::string &line) {
  const QString l = QString::fromUtf8(line.c_str());
  std::function<void(const QString &)> show = show_;
  QMetaObject::invokeMethod(to_, [show, l] { show(l); }, Qt::QueuedConnection);
}

OverwriteDialog::OverwriteDialog(QWidget *parent) : QDialog(parent) {
  setObjectName("overwriteDialog");
  setWindowModality(Qt::WindowModal);  // modal to the issue dialog only
  setWindowTitle(qtext(Text::WarningTitle));
  auto *layout = new QVBoxLayout(this);
  for (Text t : {Text::OverwriteFileExists, Text::OverwriteCreateAnother, Text::OverwriteConfirm})
    layout->addWidget(new QLabel(qtext(t), this));
  QDialogButtonBox *box = ok_cancel(this);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(box);
}

IssueDialog::IssueDialog(Issuing &issuing, Demo &demo, IssueLines &lines, QWidget *parent)
    : QDialog(parent), issuing_(issuing), demo_(demo), lines_(lines) {
  setObjectName("issueDialog");
  setWindowTitle(qtext(Text::IssueTitle));
  // Modal to the page that opened it; the main window and the rest of the
  // program go on.
  setWindowModality(Qt::WindowModal);

  auto *name_row = new QHBoxLayout;
  file_ = new QComboBox(this);
  name_row->addWidget(label_for(Text::IssueFileName, file_));
  file_->setObjectName("fileName");
  file_->setEditable(true);
  file_->lineEdit()->setMaxLength(static_cast<int>(Issuing::kFileNameMax));
  file_->setMinimumContentsLength(32);
  // The names given last, kept across runs of the program.
  QStringList recent;
  for (const std::string &n : demo_.recent_issue_files()) recent << QString::fromStdString(n);
  file_->addItems(recent);
  const std::string recording = issuing_.recording_file();
  file_->setEditText(recording.empty() ? (recent.isEmpty() ? QString() : recent.front())
                                       : QString::fromStdString(recording));
  name_row->addWidget(file_, 1);
  auto *browse = new QPushButton(qtext(Text::IssueBrowse), this);
  browse->setObjectName("browse");
  connect(browse, &QPushButton::clicked, this, &IssueDialog::browse);
  name_row->addWidget(browse);

  // The radio buttons in the order of their modes, 0 to 3.
  auto *group = new QGroupBox(this);
  auto *radios = new QHBoxLayout(group);
  modes_ = new QButtonGroup(this);
  const Text labels[] = {Text::IssueStartRecording, Text::IssueEndRecording, Text::IssueStartIssuing,
                         Text::IssueEndIssuing};
  for (int m = 0; m < 4; ++m) {
    auto *r = new QRadioButton(qtext(labels[m]), group);
    r->setObjectName(QString("mode%1").arg(m));
    modes_->addButton(r, m);
    radios->addWidget(r);
  }
  // What is likely next: end what is going on, or start recording.
  const int next = issuing_.running() ? 3 : issuing_.recording() ? 1 : 0;
  modes_->button(next)->setChecked(true);

  // How many cards "开始发卡" issues, and whether a feeder brings them.
  auto *count_row = new QHBoxLayout;
  cards_ = new QSpinBox(this);
  cards_->setObjectName("cardCount");
  cards_->setRange(0, kMostCards);
  cards_->setValue(static_cast<int>(std::min<long long>(issuing_.card_count(), kMostCards)));
  count_row->addWidget(label_for(Text::IssueCardCount, cards_));
  count_row->addWidget(cards_);
  count_row->addWidget(new QLabel(qtext(Text::IssueCardCountHint), this), 1);
  feeder_ = new QCheckBox(qtext(Text::IssueFeeder), this);
  feeder_->setObjectName("feeder");
  feeder_->setChecked(issuing_.feeder());

  QDialogButtonBox *box = ok_cancel(this);
  connect(box, &QDialogButtonBox::accepted, this, &IssueDialog::confirm);

  auto *layout = new QVBoxLayout(this);
  layout->addLayout(name_row);
  layout->addWidget(group);
  layout->addLayout(count_row);
  layout->addWidget(feeder_);
  layout->addWidget(box);

  ask_.overwrite = [this] { return OverwriteDialog(this).exec() == QDialog::Accepted; };
  ask_.error = [this](const std::string &e) {
    QMessageBox warning(QMessageBox::Warning, qtext(Text::ErrorWarning), QString::fromUtf8(e.c_str()), QMessageBox::Ok,
                        this);
    warning.setWindowModality(Qt::WindowModal);
    warning.button(QMessageBox::Ok)->setText(qtext(Text::Ok));
    warning.exec();
  };
}

IssueMode IssueDialog::mode() const { return static_cast<IssueMode>(modes_->checkedId()); }

void IssueDialog::browse() {
  // Any name: recording creates the file, issuing reads one there is.
  QFileDialog d(this, qtext(Text::IssueTitle), file_->currentText(), qtext(Text::IssueFileFilter));
  d.setObjectName("browseDialog");
  d.setFileMode(QFileDialog::AnyFile);
  d.setAcceptMode(QFileDialog::AcceptOpen);
  d.setDefaultSuffix("dst");
  if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()) file_->setEditText(d.selectedFiles().front());
}

void IssueDialog::confirm() {
  const QString name = file_->currentText().trimmed();
  issuing_.set_card_count(cards_->value());
  issuing_.set_feeder(feeder_->isChecked());
  result_ = issuing_.confirm(mode(), name.toStdString(), demo_, lines_, ask_);
  // Nothing happens while the name is empty, and an error leaves the
  // dialog open to put it right.
  if (result_ == IssueResult::Refused || (result_ == IssueResult::Nothing && name.isEmpty())) return;
  if (!name.isEmpty()) demo_.remember_issue_file(name.toStdString());
  accept();
}

IssueResult open_issue_dialog(Issuing &issuing, Demo &demo, IssueLines &lines, QWidget *parent) {
  IssueDialog d(issuing, demo, lines, parent);
  d.exec();
  return d.result();
}

}  // namespace demo
