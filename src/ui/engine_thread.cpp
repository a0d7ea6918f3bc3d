/*
 * Runs one job at a time on a std::thread and turns any exception into a message. The finish is
 * posted back through the bridge, and in the posted call running_ is cleared before the callback
 * runs.
 */
#include "ui/engine_thread.h"

#include <exception>
#include <utility>

#include "ui/window_bridge.h"

namespace quillmar {

TEngineThread::~TEngineThread() {
  Join();
}

bool TEngineThread::Start(std::function<void()> work,
                          std::function<void(const std::string&)> finished) {
  if (running_)
    return false;
  // The thread of the last operation has ended already; only its handle is left.
  Join();
  running_ = true;
  thread_ = std::thread([this, work = std::move(work), finished = std::move(finished)] {
    std::string error;
    try {
      work();
    } catch (const std::exception& exception) {
      error = exception.what();
    } catch (...) {
      error = "Unbekannter Fehler";
    }
    // error is captured by value, because the thread's local copy is gone by the time the posted
    // call runs. running_ is written only inside this call, so Running() stays true until finished
    // runs.
    bridge_.Post([this, finished, error] {
      running_ = false;
      finished(error);
    });
  });
  return true;
}

void TEngineThread::Join() {
  if (thread_.joinable())
    thread_.join();
}

}  // namespace quillmar
