#include "ui/qt_message_box.h"

#include <QApplication>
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

}  // namespace

int TQtMessageBoxHandler::ShowMessageBox(const std::string& caption, const std::string& text,
                                         int flags) {
  QMessageBox box(IconFor(flags), ToQt(caption), ToQt(text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  if ((flags & 0x0F) == kMbYesNo) {
    QPushButton* yes = box.addButton(QStringLiteral("Ja"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("Nein"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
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
