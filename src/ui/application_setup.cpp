/*
 * Applies what every window shares to the QApplication: the number locale, Qt's German texts, the
 * font and the message box.
 */
#include "ui/application_setup.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>

#include "ui/qt_message_box.h"

namespace quillmar {
namespace {

void LoadGermanTranslation(QApplication& app) {
  auto* translator = new QTranslator(&app);
  // The translator belongs to app and is installed only when the German qtbase file loads from
  // Qt's translations directory; otherwise it is deleted at once.
  if (translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
  else
    delete translator;
}

QFont ProgramFont() {
  QFont font;
  // Verdana only where the font database lists it; otherwise the style hint lets Qt choose a
  // sans-serif.
  if (QFontDatabase::families().contains(QStringLiteral("Verdana")))
    font.setFamily(QStringLiteral("Verdana"));
  else
    font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

}  // namespace

void SetUpApplication(QApplication& app) {
  std::setlocale(LC_NUMERIC, "C");
  LoadGermanTranslation(app);
  QApplication::setFont(ProgramFont());
  InstallQtMessageBox();
}

}  // namespace quillmar
