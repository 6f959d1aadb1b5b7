// Qt's own texts (the standard buttons "OK", "Cancel", the file dialog) in
// Chinese, as the demo's own are: Qt's translation catalogue where the
// system keeps it (Debian: qt6-translations-l10n).
#pragma once

class QCoreApplication;
class QTranslator;

namespace demo {

// Installs Qt's Simplified Chinese catalogue on app (the translator is its
// child); nullptr when the system has none (Qt's English texts stay).
QTranslator *install_qt_translation(QCoreApplication *app);

}  // namespace demo
