// The program's help (F1): HTML pages shipped inside the program, shown in
// a window of its own. The main window's page is the default; a card page
// opens its own page at its card's section.
#pragma once

#include <QDialog>
#include <QString>

namespace demo {

class HelpWindow : public QDialog {
  Q_OBJECT
 public:
  // page: a page of the help ("index.html", "memory.html#sle4442").
  explicit HelpWindow(QWidget *parent = nullptr, const QString &page = QStringLiteral("index.html"));
  // Where the help shows (for tests): the page and its section.
  QString source() const;
};

}  // namespace demo
