/*
 * Builds the CPU and SAM card page's window: rows of hex-digit boxes for key, data, result and
 * command, the NAD, PCB and length boxes, the buttons and a result list. DES runs at once on the
 * window's thread from the key and data boxes. Reset, send and eject are handed to the worker in
 * workers_ and call CpuPage there; the page's result lines come back through QueuedLines, which
 * posts each one to the dialog's thread before add_result shows it. Function keys go to
 * CpuPage::key, which may hand back digits to load into the command boxes. The dialog will not
 * close while the worker is busy, and the destructor waits for it.
 */
#include "cpu_page_dialog.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "cpu_des.h"
#include "demo.h"
#include "help_window.h"
#include "page_icons.h"
#include "texts_qt.h"

namespace demo {

namespace {

QString from(const std::string &s) { return QString::fromUtf8(s.c_str()); }

// Reads every box in order, the free box last. Send and Escape treat an empty result as no command
// typed.
std::string digits_of(const std::vector<QLineEdit *> &boxes) {
  std::vector<std::string> texts;
  for (QLineEdit *b : boxes) texts.push_back(b->text().toStdString());
  return join_boxes(texts);
}

// The loop reads one entry per box, so spread_digits must return one entry for each small box plus
// one for the free box. The field helper always makes at least one box, so size() - 1 cannot wrap.
void show_digits(const std::vector<QLineEdit *> &boxes, const std::string &digits) {
  const std::vector<std::string> spread = spread_digits(digits, boxes.size() - 1);
  for (size_t i = 0; i < boxes.size(); ++i) boxes[i]->setText(from(spread[i]));
}

// The command's free box takes what fits a command of kMaxCommand bytes.
constexpr int kCommandFreeDigits = static_cast<int>(2 * kMaxCommand - kCommandBoxes * kBoxDigits);

}  // namespace

// Called on the worker's thread. The line is converted here and the call is posted with
// Qt::QueuedConnection, so add_result and the list widget run only on the dialog's thread. Because
// the dialog is the context object, Qt drops the call if the dialog is destroyed first.
void CpuPageDialog::QueuedLines::result_line(const std::string &line) {
  const QString l = from(line);
  CpuPageDialog *to = to_;
  QMetaObject::invokeMethod(to, [to, l] { to->add_result(l); }, Qt::QueuedConnection);
}

// events_ is declared before page_, so it already exists when CpuPage receives it.
CpuPageDialog::CpuPageDialog(Demo &demo, CpuTarget target, QWidget *parent)
    : QDialog(parent),
      demo_(demo),
      page_(std::make_unique<CpuPage>(demo, events_, target)),
      issue_lines_(issuing(), this, [this](const QString &l) { add_result(l); }) {
  setObjectName("cpuPage");
  // Its resets and exchanges go into a recording while one is made.
  page_->set_recorder(issuing().recorder());
  setWindowTitle(from(page_->title()));
  // Recording and issuing, while on, are named in the title, as on the
  // memory pages.
  auto *issuing_shown = new QTimer(this);
  // Issuing and recording state is polled four times a second, because nothing here is told when
  // it changes.
  issuing_shown->setInterval(250);
  // The base title is captured once, so each tick adds at most one suffix and suffixes never pile
  // up.
  connect(issuing_shown, &QTimer::timeout, this, [this, title = from(page_->title())] {
    const Issuing &i = issuing();
    // While issuing runs, its suffix wins over the recording one.
    const QString t = title + (i.running() ? qtext(Text::TitleIssuing) : i.recording() ? qtext(Text::TitleRecording) : QString());
    // The title is only set when it differs, so an unchanged tick costs nothing.
    if (windowTitle() != t) setWindowTitle(t);
  });
  issuing_shown->start();
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

  auto *grid = new QGridLayout;
  const struct {
    Text label;
    const char *prefix;
    size_t boxes;
    std::vector<QLineEdit *> *into;
  } fields[] = {
      {Text::LabelKey, "key", kKeyBoxes, &key_},
      {Text::LabelData, "data", kDataBoxes, &data_},
      {Text::LabelResult, "result", kResultBoxes, &result_},
  };
  // Grid rows: key 0, data 1, result 2, command 3, then the button block 4. The DES buttons sit in
  // column 2 beside key and data.
  int row = 0;
  for (const auto &f : fields) {
    auto *boxes = new QHBoxLayout;
    *f.into = field(f.prefix, f.label, f.boxes, this);
    grid->addWidget(label_for(f.label, f.into->front()), row, 0);
    // The free box, the row's last, gets stretch 1 and takes the row's spare width.
    for (QLineEdit *b : *f.into) boxes->addWidget(b, b == f.into->back() ? 1 : 0);
    grid->addLayout(boxes, row++, 1);
  }
  // The result boxes are filled only by show_digits after a DES call.
  for (QLineEdit *b : result_) b->setReadOnly(true);
  grid->addWidget(button(Text::DesEncrypt, "desEncrypt", &CpuPageDialog::des_encrypt), 0, 2);
  grid->addWidget(button(Text::DesDecrypt, "desDecrypt", &CpuPageDialog::des_decrypt), 1, 2);

  // The command: fifteen boxes of four over the page's width, then the free box.
  command_ = field("command", Text::LabelCommand, kCommandBoxes, this);
  grid->addWidget(label_for(Text::LabelCommand, command_.front()), row, 0);
  command_.back()->setMaxLength(kCommandFreeDigits);
  auto *command = new QHBoxLayout;
  for (QLineEdit *b : command_) command->addWidget(b, b == command_.back() ? 1 : 0);
  // The command row spans columns 1 and 2, because no button stands beside it.
  grid->addLayout(command, row++, 1, 1, 2);
  // Any edit in any command box recomputes the length shown in len_.
  for (QLineEdit *b : command_) connect(b, &QLineEdit::textChanged, this, &CpuPageDialog::count_command);

  auto *block = new QHBoxLayout;
  // Every byte box gets the width of four zeros plus padding, so NAD, PCB and length line up
  // whatever their maximum length.
  auto byte_box = [this, &fixed](const char *name, int digits) {
    auto *e = new QLineEdit(this);
    e->setObjectName(name);
    e->setMaxLength(digits);
    e->setFont(fixed);
    e->setFixedWidth(QFontMetrics(fixed).horizontalAdvance(QString(4, QChar('0'))) + 16);
    return e;
  };
  nad_ = byte_box("nad", 2);
  pcb_ = byte_box("pcb", 2);
  len_ = byte_box("len", 4);
  nad_->setText("00");
  pcb_->setText("00");
  // The length box is filled only by count_command.
  len_->setReadOnly(true);
  len_->setText("0");
  const std::pair<Text, QLineEdit *> bytes[] = {{Text::LabelNad, nad_}, {Text::LabelPcb, pcb_}, {Text::LabelLen, len_}};
  for (const auto &[label, box] : bytes) {
    block->addWidget(label_for(label, box));
    block->addWidget(box);
    block->addSpacing(12);
  }
  block->addStretch(1);
  block->addWidget(button(Text::CpuReset, "reset", &CpuPageDialog::reset_card));
  block->addWidget(button(Text::CpuSend, "send", &CpuPageDialog::send));
  block->addWidget(button(Text::CpuEject, "eject", &CpuPageDialog::eject));
  block->addWidget(button(Text::PageBack, "back", &CpuPageDialog::back));
  grid->addLayout(block, row++, 0, 1, 3);

  // The page's first icon: card issuing.
  auto *issue = new QToolButton(this);
  issue->setObjectName("issue");
  issue->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  issue->setToolTip(qtext(Text::IssueTitle));
  named(issue, Text::IssueTitle);
  connect(issue, &QToolButton::clicked, this, &CpuPageDialog::open_issue);
  // The second: this page's help (F1 as well).
  auto *help = new QToolButton(this);
  help->setObjectName("help");
  help->setIcon(help_icon(palette(), std::max(16, fontMetrics().height())));
  help->setToolTip(qtext(Text::MenuHelp));
  named(help, Text::MenuHelp);
  connect(help, &QToolButton::clicked, this, &CpuPageDialog::open_help);
  auto *f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(f1, &QShortcut::activated, this, &CpuPageDialog::open_help);
  auto *icons = new QHBoxLayout;
  icons->addWidget(issue);
  icons->addWidget(help);
  icons->addStretch(1);

  auto *layout = new QVBoxLayout(this);
  layout->addLayout(icons);
  layout->addLayout(grid);
  layout->addWidget(new QLabel(qtext(Text::ResultsCaption), this));
  auto *heading = new QLabel(qtext(Text::ResultsHeading), this);
  heading->setObjectName("resultsHeading");
  heading->setFont(fixed);
  layout->addWidget(heading);
  results_ = new QListWidget(this);
  results_->setObjectName("results");
  named(results_, Text::ResultsCaption);
  results_->setFont(fixed);
  // The heading's columns over the list's: past its frame and the item's margin.
  heading->setIndent(results_->frameWidth() + 3);
  // Mouse events reach the list's viewport, not the list itself, so the filter watches the
  // viewport.
  results_->viewport()->installEventFilter(this);
  layout->addWidget(results_, 1);

  const std::pair<int, CpuKey> keys[] = {
      {Qt::Key_F2, CpuKey::F2}, {Qt::Key_F3, CpuKey::F3}, {Qt::Key_F4, CpuKey::F4},
      {Qt::Key_F5, CpuKey::F5}, {Qt::Key_F6, CpuKey::F6}, {Qt::Key_F7, CpuKey::F7},
      {Qt::Key_F8, CpuKey::F8}, {Qt::Key_F9, CpuKey::F9}, {Qt::Key_F12, CpuKey::F12},
      {Qt::Key_PageUp, CpuKey::PageUp}, {Qt::Key_PageDown, CpuKey::PageDown}, {Qt::Key_Escape, CpuKey::Escape},
  };
  // Escape is taken as a shortcut too, so it goes through key() rather than straight to the
  // dialog's own close.
  for (const auto &[qt_key, k] : keys) {
    auto *s = new QShortcut(QKeySequence(qt_key), this);
    connect(s, &QShortcut::activated, this, [this, k = k] { key(k); });
  }
  resize(980, 560);
}

// The queued jobs capture this and use page_, so they must finish before the members are
// destroyed.
CpuPageDialog::~CpuPageDialog() { workers_.wait(); }

std::vector<QLineEdit *> CpuPageDialog::field(const char *prefix, Text caption, size_t small_boxes, QWidget *parent) {
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Small boxes are sized from kBoxDigits wide 'D' glyphs plus padding. The free box has no length
  // limit here and is at least twice as wide.
  const int width = QFontMetrics(fixed).horizontalAdvance(QString(kBoxDigits, QChar('D'))) + 14;
  std::vector<QLineEdit *> boxes;
  for (size_t i = 0; i <= small_boxes; ++i) {
    auto *e = new QLineEdit(parent);
    e->setFont(fixed);
    // "口令: 2": the caption and the box's place, for screen readers.
    e->setAccessibleName(qtext(caption) + QStringLiteral(" %1").arg(i + 1));
    if (i < small_boxes) {
      e->setObjectName(QStringLiteral("%1%2").arg(prefix).arg(i));
      e->setMaxLength(static_cast<int>(kBoxDigits));
      e->setFixedWidth(width);
    } else {
      e->setObjectName(QStringLiteral("%1Free").arg(prefix));
      e->setMinimumWidth(2 * width);
    }
    boxes.push_back(e);
  }
  // Typing the fourth digit into a small box moves on to the next box.
  for (size_t i = 0; i < small_boxes; ++i) {
    QLineEdit *next = boxes[i + 1];
    // textEdited fires only for the user's typing, so show_digits filling the boxes never moves
    // the focus.
    connect(boxes[i], &QLineEdit::textEdited, this, [next](const QString &t) {
      if (t.size() == static_cast<int>(kBoxDigits)) next->setFocus();
    });
  }
  return boxes;
}

QPushButton *CpuPageDialog::button(Text t, const char *name, void (CpuPageDialog::*slot)()) {
  auto *b = new QPushButton(qtext(t), this);
  b->setObjectName(name);
  // Without auto-default, Enter in a digit box does not press a button.
  b->setAutoDefault(false);
  connect(b, &QPushButton::clicked, this, slot);
  return b;
}

bool CpuPageDialog::eventFilter(QObject *watched, QEvent *event) {
  // A double click in the result list empties it.
  if (watched == results_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    results_->clear();
    // The event is consumed, so the list does not also handle the double click.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void CpuPageDialog::reject() {
  // The page closes once its worker is done with the card: a reader that
  // does not answer ends the call within the library's wait.
  if (!idle()) return;
  QDialog::reject();
}

void CpuPageDialog::run(std::function<void()> work) { workers_.run(std::move(work)); }

void CpuPageDialog::add_result(const QString &line) {
  results_->addItem(line);
  results_->scrollToBottom();
}

void CpuPageDialog::open_issue() { open_issue_dialog(issuing(), demo_, issue_lines_, this); }

// Runs on the window's thread. On an error the result boxes keep their old digits and only the
// error line is added.
void CpuPageDialog::des(DesDirection dir) {
  const DesResult r = des_digits(dir, digits_of(key_), digits_of(data_));
  if (!r.ok) {
    add_result(qtext(r.error));
    return;
  }
  show_digits(result_, r.digits);
}

void CpuPageDialog::reset_card() {
  run([this] { page_->reset(); });
}

void CpuPageDialog::send() {
  // The widgets are read here on the window's thread, and the values are captured by copy for the
  // worker.
  const std::string nad = nad_->text().toStdString(), pcb = pcb_->text().toStdString();
  const std::string command = digits_of(command_);
  if (command.empty()) return;
  run([this, nad, pcb, command] { page_->send(nad, pcb, command); });
}

void CpuPageDialog::eject() {
  run([this] { page_->eject(); });
}

// Goes through reject, so Back is refused while the worker is busy, just as closing is.
void CpuPageDialog::back() { reject(); }

void CpuPageDialog::open_help() {
  // help_ is a QPointer and becomes null if the window is deleted; otherwise the same window is
  // shown again and raised.
  if (!help_) help_ = new HelpWindow(this, QStringLiteral("cpu.html"));
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void CpuPageDialog::key(CpuKey k) {
  // Escape clears the command boxes; on empty boxes it closes the page, as
  // on every other page.
  if (k == CpuKey::Escape && digits_of(command_).empty()) {
    reject();
    return;
  }
  // Called on the window's thread, not through run. A returned value is loaded into the command
  // boxes.
  const std::optional<std::string> load = page_->key(k, digits_of(command_));
  if (load) show_command(*load);
}

void CpuPageDialog::show_command(const std::string &digits) {
  show_digits(command_, digits);
  count_command();
}

// Counts the characters of the joined digits, not bytes: "00a4" shows 4.
void CpuPageDialog::count_command() { len_->setText(QString::number(digits_of(command_).size())); }

}  // namespace demo
