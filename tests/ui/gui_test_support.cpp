/*
 * Provides three helpers for widget tests: screenshots saved under the build's screenshot
 * directory, a poll that acts on the next modal window, and a message-box handler that records
 * boxes instead of showing them. WhenModal calls WhenModalWhere with a predicate that accepts
 * every window. The poll's timer lives on the heap and deletes itself once it has either run the
 * action or run out of time. TRecordingMessageBox installs itself on construction and puts Qt's
 * box back on destruction, so it must outlive every box the test triggers.
 */
#include "ui/gui_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "ui/qt_message_box.h"

namespace quillmar::test {

QImage Screenshot(QWidget* widget, const QString& name) {
  QDir().mkpath(QStringLiteral(QUILLMAR_SCREENSHOT_DIR));
  QImage image = widget->grab().toImage();
  image.save(QStringLiteral(QUILLMAR_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
  return image;
}

void WhenModal(std::function<void(QWidget*)> action, int timeout_ms) {
  WhenModalWhere([](QWidget*) { return true; }, std::move(action), timeout_ms);
}

void WhenModalWhere(std::function<bool(QWidget*)> accept, std::function<void(QWidget*)> action,
                    int timeout_ms) {
  auto* timer = new QTimer;
  // Counts the remaining ticks at one per 10 ms, e.g. 30000 ms gives 3000 tries; it is held in a
  // shared_ptr because the lambda is not mutable and could not decrement a plain captured int.
  auto left = std::make_shared<int>(timeout_ms / 10);
  QObject::connect(timer, &QTimer::timeout,
                   [timer, left, accept = std::move(accept), action = std::move(action)] {
                     QWidget* modal = QApplication::activeModalWidget();
                     if (modal != nullptr && modal->isVisible() && accept(modal)) {
                       timer->stop();
                       // deleteLater, not delete, because this runs inside the timer's own timeout
                       // signal; stopping first keeps a nested event loop inside action from
                       // firing the lambda again.
                       timer->deleteLater();
                       action(modal);
                       return;
                     }
                     // A timeout under 10 ms gives 0 tries, so the first tick without a modal
                     // window already fails.
                     if (--*left <= 0) {
                       timer->stop();
                       timer->deleteLater();
                       ADD_FAILURE() << "no modal window appeared";
                     }
                   });
  timer->start(10);
}

TRecordingMessageBox::TRecordingMessageBox(int answer) : Answer(answer) {
  SetMessageBoxHandler(this);
}

TRecordingMessageBox::~TRecordingMessageBox() {
  InstallQtMessageBox();
}

int TRecordingMessageBox::ShowMessageBox(const std::string& caption, const std::string& text,
                                         int flags) {
  // The box is stored before OnShow runs, so the callback and later checks see it as Boxes.back().
  Boxes.push_back({caption, text, flags});
  if (OnShow)
    OnShow(Boxes.back());
  return Answer;
}

}  // namespace quillmar::test
