#include "help_window.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "texts_qt.h"

// The pages are a resource of this static library, which a linker leaves
// out unless something names it.
static void register_help_pages() { Q_INIT_RESOURCE(help); }

namespace demo {

HelpWindow::HelpWindow(QWidget *parent, const QString &page) : QDialog(parent) {
  register_help_pages();
  setObjectName("helpWindow");
  setWindowTitle(qtext(Text::HelpTitle));
  auto *browser = new QTextBrowser(this);
  browser->setObjectName("help");
  browser->setSource(QUrl(QStringLiteral("qrc:/help/") + page));
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(browser);
  resize(680, 560);
}

QString HelpWindow::source() const { return findChild<QTextBrowser *>("help")->source().toString(); }

}  // namespace demo
