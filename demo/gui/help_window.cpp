#include "help_window.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "texts_qt.h"

// The page is a resource of this static library, which a linker leaves out
// unless something names it.
static void register_help_page() { Q_INIT_RESOURCE(help); }

namespace demo {

HelpWindow::HelpWindow(QWidget *parent) : QDialog(parent) {
  register_help_page();
  setWindowTitle(qtext(Text::HelpTitle));
  auto *browser = new QTextBrowser(this);
  browser->setObjectName("help");
  browser->setSource(QUrl(QStringLiteral("qrc:/help/index.html")));
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(browser);
  resize(640, 520);
}

}  // namespace demo
