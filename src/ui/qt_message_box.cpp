#include "ui/qt_message_box.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include "ui/qt_text.h"

namespace quillmar {
namespace {

QMessageBox::Icon IconFor(int flags) {
  switch (flags & 0xF0) {
    case kMbIconStop:
      return QMessageBox::Critical;
    case kMbIconExclamation:
      return QMessageBox::Warning;
    case kMbIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// A busy cursor may be showing while the caller works; the box itself takes the arrow, and the
// caller's cursor comes back when it closes.
class TArrowCursor {
 public:
  TArrowCursor() : active_(QGuiApplication::overrideCursor() != nullptr) {
    if (active_)
      QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
  }
  ~TArrowCursor() {
    if (active_)
      QGuiApplication::restoreOverrideCursor();
  }
  TArrowCursor(const TArrowCursor&) = delete;
  TArrowCursor& operator=(const TArrowCursor&) = delete;

 private:
  bool active_;
};

}  // namespace

int TQtMessageBoxHandler::ShowMessageBox(const std::string& caption, const std::string& text,
                                         int flags) {
  TArrowCursor arrow;
  QMessageBox box(IconFor(flags), ToQt(caption), ToQt(text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  if ((flags & 0x0F) == kMbYesNo) {
    QPushButton* yes = box.addButton(QStringLiteral("Ja"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Nein"), QMessageBox::NoRole);
    box.setDefaultButton((flags & kMbDefButton2) != 0 ? no : yes);
    // Escape and closing the window answer "Nein": no question is ever taken as a yes.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? kIdYes : kIdNo;
  }
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
  return kIdOk;
}

void InstallQtMessageBox() {
  static TQtMessageBoxHandler handler;
  SetMessageBoxHandler(&handler);
}

}  // namespace quillmar
