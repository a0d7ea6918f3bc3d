// quillmar: keeps the FTP area of a web site in step with a local directory tree.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <exception>

#include "ftp/blocking.h"
#include "ftp/socket_library.h"
#include "settings/global_settings.h"
#include "settings/program_paths.h"
#include "ui/about_dialog.h"
#include "ui/application_setup.h"
#include "ui/main_window.h"
#include "ui/profile_editor.h"
#include "util/message_box.h"

int main(int argc, char** argv) {
  using namespace quillmar;
  // The settings store and the socket library come before any window.
  try {
    InitProgramIni();
    StartupSockets();
    // The same inactivity limit as quillmar-cli's: a server that stops answering fails the step.
    SetInactivityTimeout(std::chrono::seconds(ReadTimeoutSeconds(ProgramIni())));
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

  ShutdownSockets();
  ShutdownProgramIni();
  return code;
}
