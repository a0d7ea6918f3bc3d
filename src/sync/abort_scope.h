#pragma once

#include <atomic>

namespace quillmar {

// Makes an operation's cancel flag end every socket wait of the calling thread (within one
// wait slice) for the scope's life; the flag that was in force before comes back at its end.
// Scopes nest on a thread.
class TAbortScope {
 public:
  explicit TAbortScope(const std::atomic<bool>& flag);
  ~TAbortScope();
  TAbortScope(const TAbortScope&) = delete;
  TAbortScope& operator=(const TAbortScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// Lifts the calling thread's cancel flag for the scope: the clean-up after a cancel (removing a
// broken-off upload) must reach the server, within its own time limit.
class TAbortPause {
 public:
  TAbortPause();
  ~TAbortPause();
  TAbortPause(const TAbortPause&) = delete;
  TAbortPause& operator=(const TAbortPause&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

}  // namespace quillmar
