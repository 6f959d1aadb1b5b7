#include "help_window.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "texts_qt.h"

namespace demo {

HelpWindow::HelpWindow(QWidget *parent) : QDialog(parent) {
  setWindowTitle(qtext(Text::HelpTitle));
  auto *browser = new QTextBrowser(this);
  browser->setObjectName("help");
  browser->setSource(QUrl(QStringLiteral("qrc:/help/index.html")));
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(browser);
  resize(640, 520);
}

}  // namespace demo
