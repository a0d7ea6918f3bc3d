/*
 * Registers a blocking hook that lets pending Qt events run for up to 10 ms, and skips any call
 * within 20 ms of the last run.
 */
#include "ui/event_pump.h"

#include <QCoreApplication>
#include <chrono>

#include "ftp/blocking.h"

namespace quillmar {

void InstallEventPump() {
  SetBlockingHook([last = std::chrono::steady_clock::time_point()]() mutable {
    auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(20))
      return;
    last = now;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  });
}

}  // namespace quillmar
