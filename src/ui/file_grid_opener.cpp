/*
 * Opens a local file by first asking the desktop to open it as a URL and, only when that reports
 * failure, starting the command from EditorCommand as a detached process. Both steps go through
 * the replaceable OpenUrl and Start members.
 */
#include "ui/file_grid_opener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QProcessEnvironment>

namespace quillmar {

TFileOpener::TFileOpener()
    : OpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      Start([](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
      }) {}

void TFileOpener::Open(const QString& path) const {
  if (OpenUrl(QUrl::fromLocalFile(path)))
    return;
  QStringList command = EditorCommand(path);
  // EditorCommand always appends the path after a program, so takeFirst never meets an empty list.
  const QString program = command.takeFirst();
  Start(program, command);
}

QStringList EditorCommand(const QString& path) {
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  QStringList command;
  // VISUAL is tried before EDITOR; a variable holding only blanks splits to nothing and falls
  // through.
  for (const char* name : {"VISUAL", "EDITOR"}) {
    command = QProcess::splitCommand(environment.value(QLatin1String(name)).trimmed());
    if (!command.isEmpty())
      break;
  }
  if (command.isEmpty())
    command << QStringLiteral("xdg-open");
  command << path;
  return command;
}

}  // namespace quillmar
