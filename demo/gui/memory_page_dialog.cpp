/*
 * Shows one card type's memory as a scrollable hex grid and runs that card's commands, image
 * files, and go-to and find actions over a PageModel. Every action that can reach the reader goes
 * to a worker through run(), and the model's reports come back through QtDemoEvents as queued
 * signals into the status list and the grid. When a worker needs an answer (a password or a
 * last-try confirmation), ask() posts a dialog to the GUI thread and blocks the worker on a
 * Question until it is answered or cancelled. The destructor cancels every open Question and then
 * waits for the workers, so none is left blocked or touching a deleted page. A timer polls the
 * shared issuing state into the banner and the window title.
 */
#include "memory_page_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "card_file.h"
#include "demo.h"
#include "grid_text.h"
#include "help_window.h"
#include "hex_grid.h"
#include "issue_by_replay.h"
#include "page_icons.h"
#include "password_dialog.h"
#include "texts_qt.h"

namespace demo {

namespace {

// Turns a UTF-8 std::string from the model into a QString for display.
QString from(const std::string &s) { return QString::fromUtf8(s.c_str()); }

// The help page's section of a card type: its name in lower case.
QString help_page(const CardRow &row) {
  // For example, a card_name of "ABC" gives "memory.html#abc".
  return QStringLiteral("memory.html#") + QString::fromUtf8(card_name(row.card)).toLower();
}

}  // namespace

// Only the first answer counts. The finished handler, the destroyed handler and the destructor can
// all call give for the same Question, and the later calls return here without changing the
// answer.
void MemoryPageDialog::Question::give(std::optional<std::string> a) {
  {
    std::lock_guard<std::mutex> l(mu);
    if (answered) return;
    answered = true;
    answer = std::move(a);
  }
  // Notifies after the lock is released, so the woken worker does not block again on mu straight
  // away.
  cv.notify_all();
}

// ---- the page ----------------------------------------------------------------

MemoryPageDialog::MemoryPageDialog(Demo &demo, const CardRow &row, CallRecorder *recorder, QWidget *parent)
    : QDialog(parent),
      events_(new QtDemoEvents(this)),
      page_(std::make_unique<PageModel>(row, demo, *events_, recorder)),
      issue_lines_(issuing(), this, [this](const QString &l) { add_status(l); }) {
  // The PageModel is handed *events_, so events_ must already exist when page_ is built.
  setObjectName("memoryPage");
  // A window beside the main window, with its own place in the task bar.
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  // Kept apart from the window title so show_issuing can add its suffix to it and remove the
  // suffix again.
  title_ = from(page_->title());
  setWindowTitle(title_);

  auto *layout = new QVBoxLayout(this);
  // build_menu installs its bar through layout(), so it must run after the QVBoxLayout above has
  // been set on the dialog.
  build_menu();

  // What is going on with card issuing, when anything is.
  banner_ = new QLabel(this);
  banner_->setObjectName("banner");
  banner_->setStyleSheet(QStringLiteral("QLabel { background: #ffd54f; color: #000000; padding: 3px; font-weight: bold; }"));
  banner_->hide();
  layout->addWidget(banner_);

  // The two icons, then the address, selection and page displays.
  auto *top = new QHBoxLayout;
  auto icon = [this, top](const char *name, Text what) {
    auto *b = new QToolButton(this);
    b->setObjectName(name);
    b->setToolTip(qtext(what));
    named(b, what);
    b->setAutoRaise(true);
    top->addWidget(b);
    return b;
  };
  issue_icon_ = icon("issue", Text::IssueTitle);
  help_icon_ = icon("help", Text::MenuHelp);
  // Both icons must exist before this call; changeEvent redraws them when the palette changes.
  draw_icons();
  connect(issue_icon_, &QToolButton::clicked, this, &MemoryPageDialog::issueRequested);
  connect(help_icon_, &QToolButton::clicked, this, &MemoryPageDialog::open_help);
  top->addSpacing(8);
  top->addWidget(new QLabel(qtext(Text::LabelAddress), this));
  address_ = new QLabel(this);
  address_->setObjectName("address");
  // Reserves the width of an eight-character address, so the row does not shift as the address
  // grows.
  address_->setMinimumWidth(fontMetrics().horizontalAdvance("0x000000"));
  top->addWidget(address_);
  top->addSpacing(12);
  // Only At45d041 pages get an editable page index. Every other page gets a read-only label, and
  // show_displays updates whichever of page_label_ and page_index_ is non-null.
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
  top->addSpacing(12);
  selection_ = new QLabel(this);
  selection_->setObjectName("selection");
  top->addWidget(selection_, 1);
  layout->addLayout(top);

  // Both bars start hidden. show_go_to and show_find each hide the other bar, so at most one is
  // shown at a time.
  go_to_bar_ = build_go_to_bar();
  find_bar_ = build_find_bar();
  layout->addWidget(go_to_bar_);
  layout->addWidget(find_bar_);

  // The grid scrolls: every row can be reached however large the text.
  grid_ = new HexGrid(*page_, this);
  connect(grid_, &HexGrid::cursorMoved, this, &MemoryPageDialog::show_displays);
  connect(grid_, &HexGrid::selectionChanged, this, &MemoryPageDialog::show_selection);
  connect(grid_, &HexGrid::helpRequested, this, &MemoryPageDialog::open_help);
  connect(grid_, &HexGrid::goToRequested, this, &MemoryPageDialog::show_go_to);
  connect(grid_, &HexGrid::findRequested, this, &MemoryPageDialog::show_find);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("gridArea");
  scroll_->setWidget(grid_);
  scroll_->setWidgetResizable(true);
  // Focusing the scroll area passes focus to the grid, so the keys go to the grid.
  scroll_->setFocusProxy(grid_);
  scroll_->setMinimumSize(120, 4 * fontMetrics().height());
  layout->addWidget(scroll_, 1);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(button(Text::PageReadCard, "read", &MemoryPageDialog::read));
  buttons->addWidget(button(Text::PageWriteCard, "write", &MemoryPageDialog::write));
  // The write-all and erase buttons appear only for card rows that support them.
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
  // The list is fixed at six text lines high.
  status_->setFixedHeight(fontMetrics().height() * 6);
  // Mouse events arrive at the list's viewport, not the list itself, so the double-click filter
  // has to sit on the viewport.
  status_->viewport()->installEventFilter(this);
  layout->addWidget(status_);

  // The page's reports, on this dialog's thread.
  connect(events_, &QtDemoEvents::statusLine, this, &MemoryPageDialog::add_status, Qt::QueuedConnection);
  // The model emits these while running on a worker. The queued connections deliver them on this
  // dialog's thread, where widgets may be touched.
  connect(events_, &QtDemoEvents::statusCleared, status_, &QListWidget::clear, Qt::QueuedConnection);
  connect(
      events_, &QtDemoEvents::repaintRequested, this,
      [this] {
        // A repaint request refreshes the grid and also the address and page displays, since the
        // caret may have moved.
        grid_->refresh();
        show_displays();
      },
      Qt::QueuedConnection);

  // F1 anywhere on the page: this page's help, not the main window's.
  auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  // A QShortcut defaults to window context, so F1 reaches this handler only while this page's
  // window is active.
  connect(help, &QShortcut::activated, this, &MemoryPageDialog::open_help);

  // Recording and issuing go on across pages: the banner and the title
  // follow them.
  issuing_timer_ = new QTimer(this);
  // Polls four times a second. show_issuing sets texts only when they change, so a quiet poll
  // leaves the widgets untouched.
  issuing_timer_->setInterval(250);
  connect(issuing_timer_, &QTimer::timeout, this, &MemoryPageDialog::show_issuing);
  issuing_timer_->start();
  // Called once now so the banner and title are right before the first tick.
  show_issuing();

  show_displays();
  show_selection();
  grid_->setFocus();
  // As large as it wants up to what the screen has.
  const QSize want(std::max(900, sizeHint().width()), 640);
  const QRect avail = screen() ? screen()->availableGeometry() : QRect(0, 0, 900, 640);
  resize(std::min(want.width(), avail.width()), std::min(want.height(), avail.height()));
}

// Setting closing_ under questions_mu_ stops ask() from registering a new Question after the copy
// is taken. Each Question already open is then cancelled so its worker wakes.
MemoryPageDialog::~MemoryPageDialog() {
  // A worker waiting for an answer gets "cancelled", so it can end.
  std::vector<std::shared_ptr<Question>> open;
  {
    std::lock_guard<std::mutex> l(questions_mu_);
    closing_ = true;
    open = questions_;
  }
  // The Questions are answered outside questions_mu_, because a woken worker takes that mutex to
  // remove its Question.
  for (const auto &q : open) q->give(std::nullopt);
  // The page's members are destroyed only after this, so no worker can still be using page_ or the
  // widgets.
  workers_.wait();
}

QPushButton *MemoryPageDialog::button(Text t, const char *name, void (MemoryPageDialog::*slot)()) {
  auto *b = new QPushButton(qtext(t), this);
  b->setObjectName(name);
  // Without auto-default, Enter pressed in the grid does not click a button.
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::TabFocus);  // a click leaves the keys with the grid
  connect(b, &QPushButton::clicked, this, slot);
  return b;
}

// The images menu, then the card's menu: items outside a group straight in
// the menu bar, the others in a submenu per group, in the table's order.
void MemoryPageDialog::build_menu() {
  auto *bar = new QMenuBar(this);
  bar->setObjectName("menu");
  QMenu *images = bar->addMenu(qtext(Text::MenuImage));
  images->setObjectName("imageMenu");
  // Each image action first asks for a file; only saving uses the flag that says whether the
  // kept-form filter was chosen.
  images->addAction(qtext(Text::MenuSaveImage), this, [this] {
    choose_file(true, [this](const QString &f, bool kept) { save_image(f, kept); });
  })->setObjectName("saveImage");
  images->addAction(qtext(Text::MenuLoadImage), this, [this] {
    choose_file(false, [this](const QString &f, bool) { load_image(f); });
  })->setObjectName("loadImage");
  images->addAction(qtext(Text::MenuCompareImage), this, [this] {
    choose_file(false, [this](const QString &f, bool) { compare_image(f); });
  })->setObjectName("compareImage");

  const Menu &m = page_->row().menu;
  // Keyed by group text, so each submenu is created once, at its group's first item, and submenus
  // follow the table's order of first appearance.
  std::map<Text, QMenu *> groups;
  for (size_t i = 0; i < m.count; ++i) {
    const MenuItem *item = &m.items[i];
    QAction *a = nullptr;
    // A group of Text::Title marks an item that goes straight into the menu bar.
    if (item->group == Text::Title) {
      a = bar->addAction(qtext(item->text));
    } else {
      QMenu *&sub = groups[item->group];
      if (!sub) sub = bar->addMenu(qtext(item->group));
      a = sub->addAction(qtext(item->text));
    }
    // Captures a pointer to the table entry, not a copy of it.
    connect(a, &QAction::triggered, this, [this, item] { menu_command(*item); });
  }
  static_cast<QVBoxLayout *>(layout())->setMenuBar(bar);
}

QWidget *MemoryPageDialog::build_go_to_bar() {
  auto *bar = new QWidget(this);
  bar->setObjectName("goToBar");
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  go_to_ = new QLineEdit(bar);
  go_to_->setObjectName("goToAddress");
  go_to_->setMaxLength(10);
  row->addWidget(label_for(Text::GoToLabel, go_to_));
  row->addWidget(go_to_);
  auto *go = new QPushButton(qtext(Text::Ok), bar);
  go->setObjectName("goTo");
  go->setAutoDefault(false);
  row->addWidget(go);
  row->addStretch(1);
  connect(go_to_, &QLineEdit::returnPressed, this, &MemoryPageDialog::go_to_entered);
  connect(go, &QPushButton::clicked, this, &MemoryPageDialog::go_to_entered);
  // Filtered so that Escape closes this bar; see eventFilter.
  go_to_->installEventFilter(this);
  bar->hide();
  return bar;
}

QWidget *MemoryPageDialog::build_find_bar() {
  auto *bar = new QWidget(this);
  bar->setObjectName("findBar");
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  find_ = new QLineEdit(bar);
  find_->setObjectName("findText");
  row->addWidget(label_for(Text::FindLabel, find_));
  row->addWidget(find_, 1);
  find_mode_ = new QComboBox(bar);
  find_mode_->setObjectName("findMode");
  named(find_mode_, Text::FindLabel);
  // find_next treats index 0 as hex and any other index as text, so this order must stay.
  find_mode_->addItems({qtext(Text::FindHex), qtext(Text::FindText)});
  row->addWidget(find_mode_);
  auto *next = new QPushButton(qtext(Text::FindNext), bar);
  next->setObjectName("findNext");
  next->setAutoDefault(false);
  row->addWidget(next);
  connect(find_, &QLineEdit::returnPressed, this, &MemoryPageDialog::find_next);
  connect(next, &QPushButton::clicked, this, &MemoryPageDialog::find_next);
  find_->installEventFilter(this);
  bar->hide();
  return bar;
}

void MemoryPageDialog::draw_icons() {
  // The icons follow the font height but are never smaller than 16 pixels.
  const int size = std::max(16, fontMetrics().height());
  issue_icon_->setIcon(issue_icon(palette(), size));
  help_icon_->setIcon(help_icon(palette(), size));
  issue_icon_->setIconSize(QSize(size, size));
  help_icon_->setIconSize(QSize(size, size));
}

void MemoryPageDialog::changeEvent(QEvent *event) {
  // The issue_icon_ check covers a palette change that arrives before the constructor has made the
  // icons.
  if (event->type() == QEvent::PaletteChange && issue_icon_) draw_icons();
  QDialog::changeEvent(event);
}

bool MemoryPageDialog::eventFilter(QObject *watched, QEvent *event) {
  // A double click in the status list empties it.
  if (watched == status_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    status_->clear();
    // Returning true consumes the double click.
    return true;
  }
  // Escape in a bar closes the bar, not the page.
  if ((watched == go_to_ || watched == find_) && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
    (watched == go_to_ ? go_to_bar_ : find_bar_)->hide();
    // Returning true keeps Escape from reaching the dialog, where it would call reject and try to
    // close the page.
    grid_->setFocus();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void MemoryPageDialog::reject() {
  // "返回", Escape and closing the window wait for nothing: while a card
  // operation runs they are ignored, and an issue run (which holds the
  // reader until it is ended) is named as the reason.
  if (!idle() || !page_->can_close()) {
    // With no issue run the refusal gives no message.
    if (issuing().running()) add_status(qtext(Text::BackRefusedIssuing));
    return;
  }
  QDialog::reject();
}

void MemoryPageDialog::run(std::function<void()> work) { workers_.run(std::move(work)); }

void MemoryPageDialog::menu_command(const MenuItem &item) {
  // Help never touches the reader, so it opens at once, even while the page is busy.
  if (item.command == Command::Help) {
    open_help();
    return;
  }
  // Menu commands are dropped while the page is busy; the model also gives
  // up when another card operation holds the reader.
  if (!idle()) return;
  // The worker gets a pointer to the menu table entry, not a copy.
  const MenuItem *it = &item;
  run([this, it] {
    // The two callbacks run on the worker and block it, through ask(), while the GUI thread shows
    // a dialog.
    page_->run(
        *it, [this](const CodeQuestion &q) { return ask_password(q); },
        [this](const std::string &question) { return ask_confirm(question); });
    // Posted from the worker, so the raise and activate run on the GUI thread once the command has
    // finished.
    QMetaObject::invokeMethod(
        this,
        [this] {
          raise();
          activateWindow();
        },
        Qt::QueuedConnection);
  });
}

// Must be called on a worker: the posted dialog is made by the GUI thread's event loop, which
// would never run if the GUI thread itself were waiting below.
std::optional<std::string> MemoryPageDialog::ask(
    const std::function<QDialog *(const std::shared_ptr<Question> &)> &make) {
  auto q = std::make_shared<Question>();
  {
    std::lock_guard<std::mutex> l(questions_mu_);
    // Once the page is closing, a question is answered as cancelled without showing anything.
    if (closing_) return std::nullopt;
    questions_.push_back(q);
  }
  // Dropped unanswered if the dialog goes first: its destructor answers.
  QMetaObject::invokeMethod(
      this,
      [q, make] {
        QDialog *d = make(q);
        d->setAttribute(Qt::WA_DeleteOnClose);
        // If the dialog goes without a finished signal, destruction still wakes the worker. After
        // a normal finish, this second give is ignored.
        QObject::connect(d, &QObject::destroyed, [q] { q->give(std::nullopt); });
        // open() makes the dialog window-modal, so it blocks this page but not the main window.
        d->open();  // modal to this page only
      },
      Qt::QueuedConnection);
  std::optional<std::string> answer;
  {
    std::unique_lock<std::mutex> l(q->mu);
    // The predicate covers a spurious wakeup and an answer given before the wait started.
    q->cv.wait(l, [&q] { return q->answered; });
    answer = q->answer;
  }
  std::lock_guard<std::mutex> l(questions_mu_);
  // Removes the Question only after it is answered, so until then the destructor can still cancel
  // it.
  questions_.erase(std::remove(questions_.begin(), questions_.end(), q), questions_.end());
  return answer;
}

std::optional<std::string> MemoryPageDialog::ask_password(const CodeQuestion &question) {
  return ask([this, question](const std::shared_ptr<Question> &q) {
    auto *d = new PasswordDialog(question.digits, question.tries, this);
    // The finished signal comes before the WA_DeleteOnClose deletion, so d->entry() is still valid
    // here. A rejected dialog answers nullopt.
    connect(d, &QDialog::finished, d, [q, d](int result) {
      q->give(result == QDialog::Accepted ? std::optional<std::string>(d->entry()) : std::nullopt);
    });
    return d;
  });
}

// True only when Ok was clicked. The "yes" string is only a non-empty marker, and cancelling,
// closing, Escape or a closing page all give false.
bool MemoryPageDialog::ask_confirm(const std::string &question) {
  return ask([this, question](const std::shared_ptr<Question> &q) {
           auto *box = new QMessageBox(QMessageBox::Warning, qtext(Text::WarningTitle), from(question),
                                       QMessageBox::Ok | QMessageBox::Cancel, this);
           box->setObjectName("lastTryQuestion");
           box->button(QMessageBox::Ok)->setText(qtext(Text::Ok));
           box->button(QMessageBox::Cancel)->setText(qtext(Text::Cancel));
           box->setDefaultButton(QMessageBox::Cancel);  // Enter does not spend the last try
           connect(box, &QDialog::finished, box, [q, box](int) {
             // After Escape or a window close, clickedButton is not Ok, so the answer is
             // cancelled.
             q->give(box->clickedButton() == box->button(QMessageBox::Ok) ? std::optional<std::string>("yes")
                                                                           : std::nullopt);
           });
           return box;
         })
      .has_value();
}

// ---- image files ---------------------------------------------------------------

void MemoryPageDialog::choose_file(bool save, const std::function<void(const QString &, bool)> &then) {
  const QString kept = qtext(Text::ImageFilterKept), plain = qtext(Text::ImageFilterPlain);
  // The menu text with any "..." removed becomes the dialog title.
  auto *d = new QFileDialog(this, qtext(save ? Text::MenuSaveImage : Text::MenuLoadImage).remove(QStringLiteral("...")));
  d->setObjectName("imageFileDialog");
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setNameFilters({kept, plain});
  d->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // Saving in the kept form defaults to a .bin suffix. Switching to the plain filter drops the
  // default suffix, and switching back restores it.
  if (save) d->setDefaultSuffix(QStringLiteral("bin"));
  connect(d, &QFileDialog::filterSelected, d, [d, kept](const QString &f) { d->setDefaultSuffix(f == kept ? "bin" : ""); });
  // The flag is read from the filter chosen when the file is accepted.
  connect(d, &QFileDialog::fileSelected, this, [d, then, kept](const QString &f) { then(f, d->selectedNameFilter() == kept); });
  d->open();
}

void MemoryPageDialog::save_image(const QString &path, bool kept_form) {
  // The path is converted to a std::string on the GUI thread and captured by value, so the worker
  // never touches the QString.
  const std::string p = path.toStdString();
  run([this, p, kept_form] { page_->save_image(p, kept_form); });
}

void MemoryPageDialog::load_image(const QString &path) {
  const std::string p = path.toStdString();
  run([this, p] { page_->load_image(p); });
}

void MemoryPageDialog::compare_image(const QString &path) {
  const std::string p = path.toStdString();
  run([this, p] { page_->compare_image(p); });
}

// ---- go to and find --------------------------------------------------------------

void MemoryPageDialog::show_go_to() {
  find_bar_->hide();
  go_to_bar_->show();
  // The field starts with the current address, selected so that typing replaces it.
  go_to_->setText(QString::fromStdString(page_->address_text()));
  go_to_->selectAll();
  go_to_->setFocus();
}

void MemoryPageDialog::show_find() {
  go_to_bar_->hide();
  find_bar_->show();
  // The last search text stays and is selected, so Enter repeats the search and typing replaces
  // it.
  find_->selectAll();
  find_->setFocus();
}

void MemoryPageDialog::go_to_entered() {
  const std::optional<unsigned long> a = parse_address(go_to_->text().toStdString());
  // An address that does not parse, lies past the end, or is refused by the grid is reported
  // instead. For example, on a 256-byte page the message names 255 as the last address.
  if (!a || *a >= page_->size() || !grid_->go_to(static_cast<unsigned>(*a))) {
    add_status(from(line<Text::GoToBad>(page_->size() - 1)));
    return;
  }
  go_to_bar_->hide();
  grid_->setFocus();
}

void MemoryPageDialog::find_next() {
  const QString what = find_->text();
  // An empty search does nothing.
  if (what.isEmpty()) return;
  std::vector<uint8_t> bytes;
  if (find_mode_->currentIndex() == 0) {
    const std::optional<std::vector<uint8_t>> hex = parse_hex_bytes(what.toStdString());
    if (!hex) {
      add_status(qtext(Text::FindBadHex));
      return;
    }
    bytes = *hex;
  } else {
    // Text is searched as its UTF-8 bytes; for example, "é" is two bytes.
    const QByteArray utf8 = what.toUtf8();
    bytes.assign(utf8.begin(), utf8.end());
  }
  // From the byte after a match already selected, else from the caret.
  const auto sel = grid_->selection_range();
  // With a selection of 10..13, the search starts at 11, so repeating Find next moves past the
  // current match. With no selection, it starts at the caret, so a match at the caret itself is
  // found.
  const unsigned start = sel ? sel->first + 1 : page_->address();
  bool wrapped = false;
  const std::optional<unsigned> at = page_->find(bytes, start, &wrapped);
  if (!at) {
    add_status(from(line<Text::FindNotFound>(what.toStdString())));
    return;
  }
  if (wrapped) add_status(qtext(Text::FindWrapped));
  // A one-byte match only moves the caret. A longer match is selected, so 3 bytes found at 40
  // select 40..42.
  if (bytes.size() == 1)
    grid_->go_to(*at);
  else
    grid_->select(*at, *at + static_cast<unsigned>(bytes.size()) - 1);
}

// ---- displays ------------------------------------------------------------------

void MemoryPageDialog::open_help() {
  // help_ is a QPointer, so it becomes null once the help window is deleted and a new window is
  // made. Otherwise the open window is reused and brought forward.
  if (!help_) help_ = new HelpWindow(this, help_page(page_->row()));
  help_->show();
  help_->raise();
  help_->activateWindow();
}

HelpWindow *MemoryPageDialog::help() const { return help_; }

void MemoryPageDialog::show_displays() {
  address_->setText(from(page_->address_text()));
  if (page_label_) page_label_->setText(from(page_->page_text()));
  // A field that has focus is not overwritten, so a cursor move or a repaint does not clobber what
  // the user is typing.
  if (page_index_ && !page_index_->hasFocus()) page_index_->setText(from(page_->page_text()));
}

void MemoryPageDialog::show_selection() {
  const auto sel = grid_->selection_range();
  // With no selection, the model is given the range 1..0, whose start lies past its end.
  selection_->setText(from(sel ? page_->selection_text(sel->first, sel->second) : page_->selection_text(1, 0)));
}

void MemoryPageDialog::show_issuing() {
  Issuing &i = issuing();
  QString banner, suffix;
  // A running issue takes precedence over recording. With neither, the banner text is empty, so
  // the banner hides and the title loses its suffix.
  if (i.running()) {
    const std::string file = i.issue_file();
    // With a known card count (run_cards above 0), the banner shows issued-of-total; otherwise it
    // shows only the number issued.
    banner = from(i.run_cards() > 0 ? line<Text::BannerIssuingOf>(file, i.issued_in_run(), i.run_cards())
                                    : line<Text::BannerIssuing>(file, i.issued_in_run()));
    suffix = qtext(Text::TitleIssuing);
  } else if (i.recording()) {
    banner = from(line<Text::BannerRecording>(i.recording_file()));
    suffix = qtext(Text::TitleRecording);
  }
  // The texts are compared before being set, so a poll with nothing new changes no widget.
  if (banner_->text() != banner) banner_->setText(banner);
  banner_->setVisible(!banner.isEmpty());
  if (windowTitle() != title_ + suffix) setWindowTitle(title_ + suffix);
}

void MemoryPageDialog::page_index_entered() {
  // Text that is not a number gives 0. set_page_index returns the index it applied, and that value
  // replaces what was typed.
  const unsigned used = page_->set_page_index(page_index_->text().toLong());
  page_index_->setText(QString::number(used));
  grid_->refresh();
  show_displays();
  grid_->setFocus();
}

void MemoryPageDialog::add_status(const QString &line) {
  status_->addItem(line);
  // Keeps the newest line in view.
  status_->scrollToBottom();
}

}  // namespace demo
