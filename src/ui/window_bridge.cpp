#include "ui/window_bridge.h"

#include <QThread>
#include <chrono>
#include <memory>
#include <utility>

namespace quillmar {
namespace {

// How long one turn of the window's event loop may spend on queued work.
constexpr std::chrono::milliseconds kDrainSlice{15};

}  // namespace

TWindowBridge::TWindowBridge(QObject* parent) : QObject(parent) {}

TWindowBridge::~TWindowBridge() {
  Close();
}

bool TWindowBridge::OnWindowThread() const {
  return QThread::currentThread() == thread();
}

void TWindowBridge::Post(std::function<void()> work) {
  if (OnWindowThread()) {
    work();
    return;
  }
  std::lock_guard lock(mutex_);
  if (closed_)
    return;
  queue_.push_back(std::move(work));
  if (!drain_posted_) {
    drain_posted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { Drain(); }, Qt::QueuedConnection);
  }
}

bool TWindowBridge::Call(std::function<void()> work) {
  if (OnWindowThread()) {
    work();
    return true;
  }
  // Shared with the queued work, which may outlive this call when the bridge closes meanwhile.
  auto done = std::make_shared<bool>(false);
  Post([this, done, work = std::move(work)] {
    work();
    {
      std::lock_guard lock(mutex_);
      *done = true;
    }
    answered_.notify_all();
  });
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return *done || closed_; });
  return *done;
}

void TWindowBridge::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  answered_.notify_all();
}

void TWindowBridge::Drain() {
  const auto until = std::chrono::steady_clock::now() + kDrainSlice;
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        drain_posted_ = false;
        return;
      }
      if (std::chrono::steady_clock::now() >= until) {
        // The rest follows after the events that came in meanwhile.
        QMetaObject::invokeMethod(
            this, [this] { Drain(); }, Qt::QueuedConnection);
        return;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace quillmar
