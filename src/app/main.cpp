// quillmar: keeps the FTP area of a web site in step with a local directory tree.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string_view>

#include "connect/site_connect.h"
#include "settings/global_settings.h"
#include "settings/program_paths.h"
#include "ui/about_dialog.h"
#include "ui/application_setup.h"
#include "ui/main_window.h"
#include "ui/profile_editor.h"
#include "util/message_box.h"

namespace {

constexpr const char* kHelpText =
    "Aufruf: quillmar [--version | --help]\n"
    "\n"
    "Quillmar h\u00E4lt den FTP-Bereich einer Website mit einem lokalen Verzeichnisbaum im\n"
    "Gleichschritt: es vergleicht beide B\u00E4ume, schl\u00E4gt je Datei Pumpen, Saugen oder\n"
    "L\u00F6schen vor und f\u00FChrt die gepr\u00FCften Vorschl\u00E4ge aus.\n"
    "\n"
    "Die Einstellungen und Profile stehen in Quillmar.ini: im Verzeichnis aus\n"
    "QUILLMAR_CONFIG_DIR, sonst im Programmverzeichnis, wenn es beschreibbar ist, sonst in\n"
    "~/.config/quillmar/.\n"
    "\n"
    "F\u00FCr Skripte gibt es quillmar-cli (quillmar-cli --help).\n";

// --version and --help answer without a window, so they work without a display too.
bool AnswerInfoOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::fputs("Quillmar " QUILLMAR_VERSION "\n", stdout);
      return true;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelpText, stdout);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmar;
  if (AnswerInfoOption(argc, argv))
    return 0;
  // The settings store and the socket library come before any window.
  try {
    InitProgramIni();
    StartNetwork();
    // The same inactivity limit as quillmar-cli's: a server that stops answering fails the step.
    SetInactivityLimit(std::chrono::seconds(ReadTimeoutSeconds(ProgramIni())));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillmar: %s\n", error.what());
    return 1;
  }

  int code = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmar"));
    SetUpApplication(app);
    SetApplicationTitle("Quillmar");

    TFrmMain main_window;
    auto* profile_editor = new TFrmProfile(&main_window);
    auto* about = new TFrmAbout(&main_window);
    main_window.SetProfileEditor(profile_editor);
    main_window.SetAboutDialog(about);
    main_window.show();
    code = QApplication::exec();
  }

  StopNetwork();
  ShutdownProgramIni();
  return code;
}
