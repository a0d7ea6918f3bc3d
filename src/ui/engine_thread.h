#pragma once

#include <functional>
#include <string>
#include <thread>

namespace quillmar {

class TWindowBridge;

// Runs the window's comparisons and runs, one at a time, on a thread of their own, and tells the
// window's thread when one has ended (after every event it posted).
class TEngineThread {
 public:
  explicit TEngineThread(TWindowBridge& bridge) : bridge_(bridge) {}
  // Waits for the operation; the owner cancels it and closes the bridge first.
  ~TEngineThread();
  TEngineThread(const TEngineThread&) = delete;
  TEngineThread& operator=(const TEngineThread&) = delete;

  // Starts `work` and later calls `finished` on the window's thread with the message of an
  // exception that ended it (empty when none). False, doing nothing, while one runs.
  bool Start(std::function<void()> work, std::function<void(const std::string&)> finished);
  // From the start until `finished` has been called; read on the window's thread only.
  bool Running() const { return running_; }
  // Waits for the thread to end, without handling events.
  void Join();

 private:
  TWindowBridge& bridge_;
  std::thread thread_;
  bool running_ = false;
};

}  // namespace quillmar
