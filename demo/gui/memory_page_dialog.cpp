#include "memory_page_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "demo.h"
#include "help_window.h"
#include "hex_grid.h"
#include "password_dialog.h"
#include "texts_qt.h"

namespace demo {

namespace {
QString from(const std::string &s) { return QString::fromUtf8(s.c_str()); }
}  // namespace

void MemoryPageDialog::Question::give(std::optional<std::string> a) {
  {
    std::lock_guard<std::mutex> l(mu);
    if (answered) return;
    answered = true;
    answer = std::move(a);
  }
  cv.notify_all();
}

// ---- the page ----------------------------------------------------------------

MemoryPageDialog::MemoryPageDialog(Demo &demo, const CardRow &row, CallRecorder *recorder, QWidget *parent)
    : QDialog(parent),
      events_(new QtDemoEvents(this)),
      page_(std::make_unique<PageModel>(row, demo, *events_, recorder)),
      issue_lines_(issuing(), this, [this](const QString &l) { add_status(l); }) {
  setObjectName("memoryPage");
  setWindowTitle(from(page_->title()));

  auto *layout = new QVBoxLayout(this);
  build_menu();

  // The two icons, then the address and page displays.
  auto *top = new QHBoxLayout;
  auto icon = [this, top](QStyle::StandardPixmap pixmap, const char *name, Text what) {
    auto *b = new QToolButton(this);
    b->setObjectName(name);
    b->setIcon(style()->standardIcon(pixmap));
    b->setToolTip(qtext(what));
    named(b, what);
    b->setAutoRaise(true);
    top->addWidget(b);
    return b;
  };
  connect(icon(QStyle::SP_FileDialogDetailedView, "issue", Text::IssueTitle), &QToolButton::clicked, this,
          &MemoryPageDialog::issueRequested);
  connect(icon(QStyle::SP_TitleBarContextHelpButton, "help", Text::MenuHelp), &QToolButton::clicked, this,
          &MemoryPageDialog::open_help);
  top->addStretch(1);
  top->addWidget(new QLabel(qtext(Text::LabelAddress), this));
  address_ = new QLabel(this);
  address_->setObjectName("address");
  address_->setMinimumWidth(fontMetrics().horizontalAdvance("000000/000000"));
  top->addWidget(address_);
  top->addSpacing(16);
  if (row.page == PageKind::At45d041) {
    page_index_ = new QLineEdit(this);
    top->addWidget(label_for(Text::LabelPage, page_index_));
    page_index_->setObjectName("pageIndex");
    page_index_->setMaxLength(6);
    page_index_->setFixedWidth(fontMetrics().horizontalAdvance("0000000") + 12);
    connect(page_index_, &QLineEdit::returnPressed, this, &MemoryPageDialog::page_index_entered);
    top->addWidget(page_index_);
  } else {
    top->addWidget(new QLabel(qtext(Text::LabelPage), this));
    page_label_ = new QLabel(this);
    page_label_->setObjectName("page");
    page_label_->setMinimumWidth(fontMetrics().horizontalAdvance("0000"));
    top->addWidget(page_label_);
  }
  layout->addLayout(top);

  grid_ = new HexGrid(*page_, this);
  connect(grid_, &HexGrid::cursorMoved, this, &MemoryPageDialog::show_displays);
  connect(grid_, &HexGrid::helpRequested, this, &MemoryPageDialog::open_help);
  layout->addWidget(grid_, 1);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(button(Text::PageReadCard, "read", &MemoryPageDialog::read));
  buttons->addWidget(button(Text::PageWriteCard, "write", &MemoryPageDialog::write));
  if (row.write_all != WriteAll::None)
    buttons->addWidget(button(Text::PageWriteAll, "writeAll", &MemoryPageDialog::write_all));
  if (row.erase != Erase::None) buttons->addWidget(button(Text::PageEraseCard, "erase", &MemoryPageDialog::erase));
  buttons->addWidget(button(Text::PageEjectCard, "eject", &MemoryPageDialog::eject));
  buttons->addWidget(button(Text::PageReturn, "back", &MemoryPageDialog::back));
  buttons->addStretch(1);
  layout->addLayout(buttons);

  status_ = new QListWidget(this);
  status_->setObjectName("status");
  named(status_, Text::GroupMessages);
  status_->setFixedHeight(fontMetrics().height() * 6);
  status_->viewport()->installEventFilter(this);
  layout->addWidget(status_);

  // The page's reports, on this dialog's thread.
  connect(events_, &QtDemoEvents::statusLine, this, &MemoryPageDialog::add_status, Qt::QueuedConnection);
  connect(events_, &QtDemoEvents::statusCleared, status_, &QListWidget::clear, Qt::QueuedConnection);
  connect(
      events_, &QtDemoEvents::repaintRequested, this,
      [this] {
        grid_->refresh();
        show_displays();
      },
      Qt::QueuedConnection);

  show_displays();
  grid_->setFocus();
  resize(900, 640);
}

MemoryPageDialog::~MemoryPageDialog() {
  // A worker waiting for a password gets "cancelled", so it can end.
  std::vector<std::shared_ptr<Question>> open;
  {
    std::lock_guard<std::mutex> l(questions_mu_);
    closing_ = true;
    open = questions_;
  }
  for (const auto &q : open) q->give(std::nullopt);
  workers_.wait();
}

QPushButton *MemoryPageDialog::button(Text t, const char *name, void (MemoryPageDialog::*slot)()) {
  auto *b = new QPushButton(qtext(t), this);
  b->setObjectName(name);
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::TabFocus);  // a click leaves the keys with the grid
  connect(b, &QPushButton::clicked, this, slot);
  return b;
}

// The card's menu: items outside a group straight in the menu bar, the
// others in a submenu per group, in the table's order.
void MemoryPageDialog::build_menu() {
  const Menu &m = page_->row().menu;
  if (m.count == 0) return;
  auto *bar = new QMenuBar(this);
  bar->setObjectName("menu");
  std::map<Text, QMenu *> groups;
  for (size_t i = 0; i < m.count; ++i) {
    const MenuItem *item = &m.items[i];
    QAction *a = nullptr;
    if (item->group == Text::Title) {
      a = bar->addAction(qtext(item->text));
    } else {
      QMenu *&sub = groups[item->group];
      if (!sub) sub = bar->addMenu(qtext(item->group));
      a = sub->addAction(qtext(item->text));
    }
    connect(a, &QAction::triggered, this, [this, item] { menu_command(*item); });
  }
  static_cast<QVBoxLayout *>(layout())->setMenuBar(bar);
}

bool MemoryPageDialog::eventFilter(QObject *watched, QEvent *event) {
  // A double click in the status list empties it.
  if (watched == status_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    status_->clear();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void MemoryPageDialog::reject() {
  // "返回" and closing the window wait for nothing: while a card operation
  // runs they are ignored, and an issue run (which holds the reader until
  // it is ended) is named as the reason.
  if (!idle() || !page_->can_close()) {
    if (issuing().running()) add_status(qtext(Text::BackRefusedIssuing));
    return;
  }
  QDialog::reject();
}

void MemoryPageDialog::run(std::function<void()> work) { workers_.run(std::move(work)); }

void MemoryPageDialog::menu_command(const MenuItem &item) {
  if (item.command == Command::Help) {
    open_help();
    return;
  }
  // Menu commands are dropped while the page is busy; the model also gives
  // up when another card operation holds the reader.
  if (!idle()) return;
  const MenuItem *it = &item;
  run([this, it] {
    page_->run(*it, [this](int digits) { return ask_password(digits); });
    QMetaObject::invokeMethod(
        this,
        [this] {
          raise();
          activateWindow();
        },
        Qt::QueuedConnection);
  });
}

std::optional<std::string> MemoryPageDialog::ask_password(int digits) {
  auto q = std::make_shared<Question>();
  {
    std::lock_guard<std::mutex> l(questions_mu_);
    if (closing_) return std::nullopt;
    questions_.push_back(q);
  }
  // Dropped unanswered if the dialog goes first: its destructor answers.
  QMetaObject::invokeMethod(
      this,
      [this, q, digits] {
        auto *d = new PasswordDialog(digits, this);
        d->setAttribute(Qt::WA_DeleteOnClose);
        connect(d, &QDialog::finished, d, [q, d](int result) {
          q->give(result == QDialog::Accepted ? std::optional<std::string>(d->entry()) : std::nullopt);
        });
        connect(d, &QObject::destroyed, d, [q] { q->give(std::nullopt); });
        d->open();
      },
      Qt::QueuedConnection);
  std::optional<std::string> answer;
  {
    std::unique_lock<std::mutex> l(q->mu);
    q->cv.wait(l, [&q] { return q->answered; });
    answer = q->answer;
  }
  std::lock_guard<std::mutex> l(questions_mu_);
  questions_.erase(std::remove(questions_.begin(), questions_.end(), q), questions_.end());
  return answer;
}

void MemoryPageDialog::open_help() {
  if (!help_) help_ = new HelpWindow(this);
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void MemoryPageDialog::show_displays() {
  address_->setText(from(page_->address_text()));
  if (page_label_) page_label_->setText(from(page_->page_text()));
  if (page_index_ && !page_index_->hasFocus()) page_index_->setText(from(page_->page_text()));
}

void MemoryPageDialog::page_index_entered() {
  const unsigned used = page_->set_page_index(page_index_->text().toLong());
  page_index_->setText(QString::number(used));
  grid_->refresh();
  show_displays();
  grid_->setFocus();
}

void MemoryPageDialog::add_status(const QString &line) {
  status_->addItem(line);
  status_->scrollToBottom();
}

}  // namespace demo
