#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace quillmar {

// Opens a local file the way the desktop would on a double click: in the program associated
// with its type, else in the user's text editor.
struct TFileOpener {
  // QDesktopServices::openUrl by default.
  std::function<bool(const QUrl&)> OpenUrl;
  // QProcess::startDetached by default; the program is never run through a shell.
  std::function<bool(const QString& program, const QStringList& arguments)> Start;

  TFileOpener();
  // A failure of both ways is not reported: the user sees that nothing opened.
  void Open(const QString& path) const;
};

// The editor's command line for a file: $VISUAL, else $EDITOR (either may carry arguments, split
// as a shell would), else xdg-open; the path is the last argument, whatever characters it holds.
QStringList EditorCommand(const QString& path);

}  // namespace quillmar
