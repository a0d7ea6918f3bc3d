#pragma once

#include <string>

#include "util/message_box.h"

class QWidget;

namespace quillmar {

// Shows the program's message boxes with Qt: flags 16 stop, 48 warning, 52 warning with
// "Ja"/"Nein" (6/7), 64 information; the caption is the current application title.
class TQtMessageBoxHandler : public TMessageBoxHandler {
 public:
  int ShowMessageBox(const std::string& caption, const std::string& text, int flags) override;
};

// Installs the Qt handler for the life of the program.
void InstallQtMessageBox();

}  // namespace quillmar
