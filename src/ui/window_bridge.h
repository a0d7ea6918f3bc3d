#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace quillmar {

// Carries work from other threads to the thread this object lives on (the window's), in the
// order it was handed over. Work from that thread itself runs at once. The window's thread
// handles the queue in slices, so that a flood of log lines never holds off its input.
class TWindowBridge : public QObject {
  Q_OBJECT

 public:
  explicit TWindowBridge(QObject* parent = nullptr);
  ~TWindowBridge() override;

  bool OnWindowThread() const;
  // Runs `work` on the window's thread: at once there, else queued.
  void Post(std::function<void()> work);
  // Runs `work` on the window's thread and waits until it has run, after everything queued
  // before. False, without running it, once the bridge is closed (the window is going).
  bool Call(std::function<void()> work);
  // Releases every waiting Call and refuses later ones; queued work is dropped.
  void Close();

 private:
  void Drain();

  std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<std::function<void()>> queue_;
  bool drain_posted_ = false;
  bool closed_ = false;
};

}  // namespace quillmar
