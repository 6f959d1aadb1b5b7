// ktic-demo: the demonstration program's window. It keeps its settings
// ("InitDemo.dat") and identification-code files in the directory it is
// started in, and reaches readers through the COM ports (KTIC_COMn names the
// device behind COM n) and the parallel ports at 0x378 and 0x278.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "main_window.h"
#include "qt_translation.h"
#include "quit_on_signal.h"
#include "texts_qt.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ktic-demo"));
  // Qt's standard buttons in Chinese like the rest of the window; without
  // the catalogue they stay English and the demo runs all the same.
  demo::install_qt_translation(&app);

  demo::MainWindow window("");
  std::string error;
  if (!window.start(&error)) {
    std::fprintf(stderr, "ktic-demo: %s\n", error.c_str());
    QMessageBox::critical(nullptr, demo::qtext(demo::Text::SettingsOpenFailed),
                          demo::qtext(demo::Text::ErrorWarning));
    return 1;
  }
  demo::close_on_signals(&window);
  window.showMaximized();
  return QApplication::exec();
}
