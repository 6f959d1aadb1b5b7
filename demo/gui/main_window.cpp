#include "main_window.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>
#include <optional>

#include "cpu_page_dialog.h"
#include "help_window.h"
#include "id_code_dialog.h"
#include "memory_page_dialog.h"
#include "qt_events.h"
#include "texts_qt.h"

namespace demo {

namespace {

// The form's colours: group captions in dark blue on light grey, and the
// captions of its labels dark on that grey whatever the desktop's palette
// (a dark one would put light text on it); its radio buttons and check box
// take a light palette of their own (see the constructor).
constexpr char kStyle[] =
    "QWidget#form { background: #c0c0c0; }"
    "QWidget#form QLabel { color: #000000; }"
    "QGroupBox { border: 1px solid #808080; border-radius: 3px; margin-top: 0.8em; padding-top: 0.4em; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; color: #000080; }";

QLineEdit *digits_entry(const char *name, int max_digits, QWidget *parent) {
  auto *e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(max_digits)), e));
  return e;
}

// A list named for screen readers by the table's text.
QComboBox *combo(const char *name, Text accessible, const QStringList &items, QWidget *parent) {
  auto *c = new QComboBox(parent);
  c->setObjectName(name);
  c->setAccessibleName(qtext(accessible));
  c->addItems(items);
  return c;
}


// The form's fixed light colours for its controls (see the constructor).
QPalette form_palette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0xc0, 0xc0, 0xc0));
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, QColor(0xf0, 0xf0, 0xf0));
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::PlaceholderText, QColor(0x60, 0x60, 0x60));
  p.setColor(QPalette::Button, QColor(0xe0, 0xe0, 0xe0));
  p.setColor(QPalette::ButtonText, Qt::black);
  p.setColor(QPalette::Light, Qt::white);
  p.setColor(QPalette::Midlight, QColor(0xe8, 0xe8, 0xe8));
  p.setColor(QPalette::Mid, QColor(0xa0, 0xa0, 0xa0));
  p.setColor(QPalette::Dark, QColor(0x70, 0x70, 0x70));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, QColor(0x30, 0x60, 0xc0));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x70, 0x70));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x70));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x70, 0x70));
  return p;
}

// Windows line ends in the reader's note, as the original program keeps it.
std::string note_for_reader(const QString &typed) {
  QString t = typed;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return t.toStdString();
}

}  // namespace

MainWindow::MainWindow(std::string dir, QWidget *parent)
    : QMainWindow(parent), dir_(std::move(dir)), events_(new QtDemoEvents(this)) {
  demo_ = std::make_unique<Demo>(*events_, dir_);
  setWindowTitle(qtext(Text::Title));

  auto *form = new QWidget(this);
  form->setObjectName("form");
  form->setStyleSheet(kStyle);
  auto *grid = new QGridLayout(form);
  grid->addWidget(device_info_group(), 0, 0);
  grid->addWidget(device_ops_group(), 1, 0, 2, 1);
  grid->addWidget(card_type_group(), 0, 1);
  grid->addWidget(connection_group(), 1, 1);
  grid->addWidget(messages_group(), 2, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(2, 1);
  setCentralWidget(form);
  resize(900, 640);
  // The form is a light grey whatever the desktop's colours, so its radio
  // buttons and check box take light colours too: under a dark palette a
  // checked mark would be drawn dark in the dark circle, and look like an
  // unchecked one. (A style sheet's colour would replace only the text's.)
  for (QAbstractButton *b : form->findChildren<QAbstractButton *>())
    if (qobject_cast<QRadioButton *>(b) || qobject_cast<QCheckBox *>(b)) b->setPalette(form_palette());

  // Reports from the logic, on this window's thread.
  connect(events_, &QtDemoEvents::statusLine, this, &MainWindow::add_status_line, Qt::QueuedConnection);
  connect(events_, &QtDemoEvents::statusCleared, status_, &QListWidget::clear, Qt::QueuedConnection);
  connect(events_, &QtDemoEvents::repaintRequested, this, &MainWindow::refresh_device_texts, Qt::QueuedConnection);
  connect(events_, &QtDemoEvents::lineSpeedChanged, this, &MainWindow::show_settings, Qt::QueuedConnection);
  connect(events_, &QtDemoEvents::settingsChanged, this, &MainWindow::show_settings, Qt::QueuedConnection);
  connect(
      events_, &QtDemoEvents::cardSelected, this,
      [this](int family, int index) { show_card_selection({static_cast<Family>(family), index}); },
      Qt::QueuedConnection);
  connect(events_, &QtDemoEvents::noticeRequested, this, &MainWindow::show_notice, Qt::QueuedConnection);
  connect(events_, &QtDemoEvents::passwordModeShown, password_mode_, &QCheckBox::setChecked, Qt::QueuedConnection);

  // F1 on the main window; a card page has help of its own.
  auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  help->setContext(Qt::WindowShortcut);
  connect(help, &QShortcut::activated, this, &MainWindow::open_help);

  show_card_selection(demo_->card_selection());
  refresh_device_texts();
}

MainWindow::~MainWindow() {
  // An open card page works on demo_: it goes (and its worker ends) first.
  for (QDialog *page : findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) delete page;
  // An issue run holds demo_'s card-operation lock: it ends before demo_ goes.
  issuing().stop_and_wait();
  // A worker may still wait for a reader that does not answer: let it end,
  // then keep what it may have changed (detection sets the port and speed).
  workers_.wait();
  demo_->save_settings();
}

bool MainWindow::start(std::string *error) {
  if (!demo_->open_settings(error)) return false;
  show_settings();
  connect_reader();
  return true;
}

void MainWindow::closeEvent(QCloseEvent *event) {
  // Written now as well as at the end, so a logout that cannot wait for a
  // worker loses nothing.
  demo_->save_settings();
  event->accept();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
  // A double click anywhere in the status list empties it.
  if (watched == status_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    status_->clear();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---- building the form ----

QPushButton *MainWindow::button(Text t, const char *name, void (MainWindow::*slot)()) {
  auto *b = new QPushButton(qtext(t));
  b->setObjectName(name);
  connect(b, &QPushButton::clicked, this, slot);
  return b;
}

QWidget *MainWindow::device_info_group() {
  auto *box = new QGroupBox(qtext(Text::GroupDeviceInfo));
  auto *grid = new QGridLayout(box);
  auto value = [box](const char *name) {
    auto *l = new QLabel(box);
    l->setObjectName(name);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QString(20, QChar('W'))));
    return l;
  };
  software_ = value("software");
  hardware_ = value("hardware");
  serial_ = value("serial");
  const std::pair<Text, QLabel *> rows[] = {
      {Text::LabelSoftware, software_}, {Text::LabelHardware, hardware_}, {Text::LabelSerial, serial_}};
  int row = 0;
  for (const auto &[caption, label] : rows) {
    grid->addWidget(new QLabel(qtext(caption), box), row, 0);
    grid->addWidget(label, row++, 1);
  }
  grid->setColumnStretch(1, 1);
  return box;
}

QWidget *MainWindow::device_ops_group() {
  auto *box = new QGroupBox(qtext(Text::GroupDeviceOps));
  auto *grid = new QGridLayout(box);

  count_ = new QSpinBox(box);
  count_->setObjectName("count");
  count_->setRange(0, static_cast<int>(Demo::kCountMax));

  beep_ = digits_entry("beepValue", 3, box);
  password_ = new QLineEdit(box);
  password_->setObjectName("password");
  password_->setMaxLength(6);
  password_mode_ = new QCheckBox(qtext(Text::PasswordInEffectBox), box);
  password_mode_->setObjectName("passwordInEffect");
  connect(password_mode_, &QCheckBox::clicked, this, [this](bool on) {
    background<bool>([this, on] { return demo_->set_password_mode(on); },
                     [this](bool shown) { password_mode_->setChecked(shown); });
  });
  note_ = new QPlainTextEdit(box);
  note_->setObjectName("note");
  note_->setTabChangesFocus(true);  // Tab moves on, as in every other field

  int row = 0;
  grid->addWidget(label_for(Text::LabelCount, count_), row, 0);
  grid->addWidget(count_, row, 1);
  grid->addWidget(button(Text::ChangeCount, "changeCount", &MainWindow::change_count), row++, 2);
  grid->addWidget(label_for(Text::LabelBeep, beep_), row, 0);
  grid->addWidget(beep_, row, 1);
  grid->addWidget(button(Text::DoBeep, "beep", &MainWindow::beep), row++, 2);
  grid->addWidget(label_for(Text::LabelPassword, password_), row, 0);
  grid->addWidget(password_, row, 1);
  grid->addWidget(button(Text::ReadPassword, "readPassword", &MainWindow::read_password), row++, 2);
  grid->addWidget(password_mode_, row, 1, Qt::AlignLeft);
  grid->addWidget(button(Text::ChangePassword, "changePassword", &MainWindow::change_password), row++, 2);
  grid->addWidget(button(Text::ComparePassword, "comparePassword", &MainWindow::compare_password), row++, 2);
  grid->addWidget(label_for(Text::LabelNote, note_), row, 0, Qt::AlignTop);
  grid->addWidget(note_, row, 1, 3, 1);
  grid->addWidget(button(Text::WriteNote, "writeNote", &MainWindow::write_note), row++, 2, Qt::AlignTop);
  grid->addWidget(button(Text::ReadNote, "readNote", &MainWindow::read_note), row++, 2, Qt::AlignTop);
  grid->setRowStretch(row++, 1);
  grid->addWidget(button(Text::Eject, "eject", &MainWindow::eject), row++, 2);
  grid->setColumnStretch(1, 1);
  return box;
}

QWidget *MainWindow::card_type_group() {
  auto *box = new QGroupBox(qtext(Text::GroupCardType));
  auto *grid = new QGridLayout(box);
  auto names = [](const auto &list) {
    QStringList out;
    for (const char *n : list) out << QString::fromUtf8(n);
    return out;
  };
  const Text captions[] = {Text::AtmelSeries, Text::SiemensSeries, Text::CpuSeries};
  cards_[0] = combo("atmel", captions[0], names(kAtmelCards), box);
  cards_[1] = combo("siemens", captions[1], names(kSiemensCards), box);
  cards_[2] = combo("cpu", captions[2], names(kCpuCards), box);
  for (int f = 0; f < 3; ++f) {
    grid->addWidget(label_for(captions[f], cards_[f]), 0, f);
    grid->addWidget(cards_[f], 1, f);
    // Choosing an entry makes its family current and empties the other lists.
    connect(cards_[f], &QComboBox::activated, this, [this, f](int index) {
      CardSelection s{static_cast<Family>(f), index};
      demo_->select_card(s);
      show_card_selection(s);
    });
  }
  grid->addWidget(button(Text::AutoCardTest, "autoCardTest", &MainWindow::auto_card_test), 2, 0);
  grid->addWidget(button(Text::CardOperation, "cardOperation", &MainWindow::open_card_page), 2, 1);
  grid->addWidget(button(Text::IdCodes, "idCodes", &MainWindow::open_id_codes), 2, 2);
  return box;
}

QWidget *MainWindow::connection_group() {
  auto *box = new QGroupBox(qtext(Text::Connect));
  auto *grid = new QGridLayout(box);

  mode_ = new QButtonGroup(box);
  const std::pair<Text, const char *> modes[] = {
      {Text::SerialMode, "serialMode"}, {Text::ParallelMode, "parallelMode"}, {Text::AutomaticMode, "automaticMode"}};
  for (int m = 0; m < 3; ++m) {
    auto *r = new QRadioButton(qtext(modes[m].first), box);
    r->setObjectName(modes[m].second);
    mode_->addButton(r, m);
    grid->addWidget(r, 0, m);
  }
  connect(mode_, &QButtonGroup::idClicked, this,
          [this](int m) { edit_settings([m](ConnectionSettings &s) { s.mode = static_cast<uint8_t>(m); }); });

  QStringList ports, speeds, lpts;
  for (int n = 1; n <= kSerialPortCount; ++n) ports << QString::fromStdString(line<Text::ComPort>(n));
  for (long bps : kLineSpeeds) speeds << QString::number(bps);
  for (const char *p : kParallelPortNames) lpts << QString::fromUtf8(p);
  com_ = combo("comPort", Text::NameComPort, ports, box);
  speed_ = combo("lineSpeed", Text::NameLineSpeed, speeds, box);
  lpt_ = combo("parallelPort", Text::NameParallelPort, lpts, box);
  transfer_ = combo("transfer", Text::NameTransfer, {qtext(Text::FullByte), qtext(Text::HalfByte)}, box);
  // Each list changes its own setting only: a line-speed byte the list
  // cannot show stays as the file had it until the list is used.
  const std::pair<QComboBox *, uint8_t ConnectionSettings::*> lists[] = {
      {com_, &ConnectionSettings::serial_port},
      {speed_, &ConnectionSettings::speed_index},
      {lpt_, &ConnectionSettings::parallel_port},
      {transfer_, &ConnectionSettings::parallel_transfer}};
  for (const auto &[list, field] : lists) {
    connect(list, &QComboBox::activated, this, [this, field = field](int index) {
      edit_settings([field, index](ConnectionSettings &s) { s.*field = static_cast<uint8_t>(index); });
    });
  }
  grid->addWidget(com_, 1, 0);
  grid->addWidget(speed_, 1, 1);
  grid->addWidget(lpt_, 2, 0);
  grid->addWidget(transfer_, 2, 1);
  grid->addWidget(button(Text::ChangeConnection, "changeConnection", &MainWindow::change_connection), 1, 2);
  grid->addWidget(button(Text::Connect, "connect", &MainWindow::connect_reader), 2, 2);
  return box;
}

QWidget *MainWindow::messages_group() {
  auto *box = new QGroupBox(qtext(Text::GroupMessages));
  auto *layout = new QVBoxLayout(box);
  status_ = new QListWidget(box);
  status_->setObjectName("status");
  status_->setAccessibleName(qtext(Text::GroupMessages));
  status_->setSelectionMode(QAbstractItemView::SingleSelection);
  status_->viewport()->installEventFilter(this);
  layout->addWidget(status_, 1);
  auto *exit = new QPushButton(qtext(Text::Exit), box);
  exit->setObjectName("exit");
  connect(exit, &QPushButton::clicked, this, &QWidget::close);
  layout->addWidget(exit, 0, Qt::AlignRight);
  return box;
}

// ---- reports from the logic ----

void MainWindow::add_status_line(const QString &text) {
  status_->addItem(text);
  status_->setCurrentRow(status_->count() - 1);
  status_->scrollToItem(status_->currentItem());
}

void MainWindow::refresh_device_texts() {
  const DeviceTexts t = demo_->device_texts();
  software_->setText(QString::fromUtf8(t.software.c_str()));
  hardware_->setText(QString::fromUtf8(t.hardware.c_str()));
  serial_->setText(QString::fromUtf8(t.serial.c_str()));
  // Reading the counter waits for the reader: on a worker.
  if (!demo_->connected() || demo_->password_locked()) {
    count_->setValue(0);
    return;
  }
  background<long>([this] { return demo_->issue_count(); },
                   [this](long n) { count_->setValue(static_cast<int>(n)); });
}

void MainWindow::show_settings() {
  const ConnectionSettings s = demo_->settings();
  if (QAbstractButton *b = mode_->button(s.mode)) b->setChecked(true);
  com_->setCurrentIndex(s.serial_port);
  speed_->setCurrentIndex(s.speed_index < kLineSpeedCount ? s.speed_index : kDefaultSpeedIndex);
  lpt_->setCurrentIndex(s.parallel_port);
  transfer_->setCurrentIndex(s.parallel_transfer);
}

void MainWindow::show_card_selection(CardSelection s) {
  for (int f = 0; f < 3; ++f) cards_[f]->setCurrentIndex(f == static_cast<int>(s.family) ? s.index : -1);
}

void MainWindow::edit_settings(const std::function<void(ConnectionSettings &)> &edit) {
  ConnectionSettings s = demo_->settings();
  edit(s);
  demo_->set_settings(s);
}

void MainWindow::show_notice(const QString &text) {
  // Not modal to the program: the window goes on answering meanwhile.
  auto *box = new QMessageBox(QMessageBox::Information, qtext(Text::Title).trimmed(), text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// ---- workers ----

template <class Result>
void MainWindow::background(std::function<Result()> work, std::function<void(Result)> done) {
  auto r = std::make_shared<Result>();
  workers_.run([r, work] { *r = work(); }, [r, done] { done(*r); });
}

void MainWindow::background(std::function<void()> work) {
  background<bool>(
      [work] {
        work();
        return true;
      },
      [](bool) {});
}

// ---- actions ----

void MainWindow::connect_reader() {
  background([this] { demo_->connect(); });
}

void MainWindow::change_connection() {
  background([this] { demo_->change_connection(); });
}

void MainWindow::auto_card_test() {
  background([this] { demo_->auto_card_test(); });
}

void MainWindow::open_card_page() {
  // One card page at a time, beside this window (not modal to it): the
  // form stays usable, and its reader actions wait their turn for the
  // reader as the page's do.
  if (page_) {
    page_->showNormal();
    page_->raise();
    page_->activateWindow();
    return;
  }
  const CardSelection s = demo_->card_selection();
  QDialog *page = nullptr;
  if (s.family == Family::Cpu) {
    page = new CpuPageDialog(*demo_, s.index == 0 ? CpuTarget::Card : CpuTarget::Sam, this);
  } else if (const CardRow *row = card_row(s)) {
    // Its successful calls go into a recording while one is made.
    auto *memory = new MemoryPageDialog(*demo_, *row, issuing().recorder(), this);
    connect(memory, &MemoryPageDialog::issueRequested, memory,
            [this, memory] { open_issue_dialog(issuing(), *demo_, memory->issue_lines(), memory); });
    page = memory;
  } else {
    show_notice(qtext(Text::CardPagesLater));
    return;
  }
  page->setAttribute(Qt::WA_DeleteOnClose);
  page_ = page;
  page->show();
}

void MainWindow::open_id_codes() {
  auto *dialog = new IdCodeDialog(dir_, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

void MainWindow::open_help() {
  if (!help_) help_ = new HelpWindow(this);
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void MainWindow::change_count() {
  // The digits as typed: an emptied field changes nothing.
  const std::string field = count_->cleanText().toStdString();
  background([this, field] { demo_->change_count(field); });
}

void MainWindow::beep() {
  const std::string field = beep_->text().toStdString();
  background([this, field] { demo_->beep(field); });
}

void MainWindow::read_password() {
  password_->clear();
  background<std::string>([this] { return demo_->read_password(); },
                          [this](std::string pw) { password_->setText(QString::fromStdString(pw)); });
}

void MainWindow::change_password() {
  // The entry's characters as typed: three of them are sent as their codes.
  const std::string entry = password_->text().toStdString();
  background([this, entry] { demo_->change_password(entry); });
}

void MainWindow::compare_password() {
  const std::string entry = password_->text().toStdString();
  background([this, entry] { demo_->compare_password(entry); });
}

void MainWindow::write_note() {
  const std::string note = note_for_reader(note_->toPlainText());
  background([this, note] { demo_->write_note(note); });
}

void MainWindow::read_note() {
  background<std::optional<std::string>>([this] { return demo_->read_note(); },
                                         [this](std::optional<std::string> note) {
                                           if (!note) return;
                                           note_->setPlainText(qlines(*note));
                                         });
}

void MainWindow::eject() {
  background([this] { demo_->eject(); });
}

}  // namespace demo
