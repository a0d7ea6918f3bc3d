#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "util/message_box.h"

class QWidget;

namespace quillmar::test {

// Saves a picture of the widget as build/screenshots/<name>.png and returns the image.
QImage Screenshot(QWidget* widget, const QString& name);

// Runs `action` on the next modal window (dialog or message box) as soon as it is shown,
// polling every few milliseconds for at most `timeout_ms` (generous: a loaded machine may take
// seconds to log in before the box shows). Use before the call that opens it.
void WhenModal(std::function<void(QWidget*)> action, int timeout_ms = 30000);
// The same for the first modal window that `accept` takes (a prompt on top of a dialog).
void WhenModalWhere(std::function<bool(QWidget*)> accept, std::function<void(QWidget*)> action,
                    int timeout_ms = 30000);

// Records the message boxes instead of showing them and answers with `answer` (kIdOk etc.).
class TRecordingMessageBox : public TMessageBoxHandler {
 public:
  explicit TRecordingMessageBox(int answer = kIdOk);
  ~TRecordingMessageBox() override;
  int ShowMessageBox(const std::string& caption, const std::string& text, int flags) override;

  struct TBox {
    std::string Caption;
    std::string Text;
    int Flags;
  };
  std::vector<TBox> Boxes;
  int Answer;
  // Called while the box "is shown" (to check the state of the window behind it).
  std::function<void(const TBox&)> OnShow;
};

}  // namespace quillmar::test
