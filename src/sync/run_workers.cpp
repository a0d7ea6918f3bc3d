#include "sync/run_workers.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "log/logger.h"
#include "remote/remote_error.h"

namespace quillmar {
namespace {

// How often a waiting worker looks at the cancel token.
constexpr auto kCancelSlice = std::chrono::milliseconds(20);

// Transfers up to this size are claimed in pairs: for them, a round trip saved is worth more
// than a worker that might take the second one earlier.
constexpr std::int64_t kSmallTransfer = 1024 * 1024;

bool IsUpload(const TRunTask& task) {
  return task.Entry->Action == faPump;
}

bool IsSmallTransfer(const TRunTask& task) {
  return IsSmallTransfer(*task.Entry);
}

}  // namespace

bool IsSmallTransfer(const TFileNode& entry) {
  if (entry.Action == faPump)
    return entry.LocalSize <= kSmallTransfer;
  if (entry.Action == faSuck)
    return entry.RemoteSize <= kSmallTransfer;
  return false;
}

namespace {}  // namespace

TRunWorkers::TRunWorkers(TSetup setup)
    : setup_(std::move(setup)),
      gate_({.Connections = setup_.Connections,
             .Spacing = setup_.LoginSpacing,
             .Ending = [this] { return Aborted(); },
             .Login = setup_.Login,
             .Log = setup_.Log,
             .Worker = "der Lauf"},
            mutex_, changed_) {}

TRunWorkers::~TRunWorkers() {
  Wait();
}

void TRunWorkers::Add(std::unique_ptr<TRunTask> task) {
  if (IsUpload(*task))
    ++uploads_open_;
  if (task->Entry->Action == faDelRemote)
    deletions_.push_back(std::move(task));
  else
    transfers_.push_back(std::move(task));
}

void TRunWorkers::Start(TRemoteConnection* first) {
  const int tasks = static_cast<int>(transfers_.size() + deletions_.size());
  const int workers = std::max(1, std::min(gate_.Allowed(), tasks));
  const bool usable = first != nullptr && first->Connected();
  gate_.Open(usable ? 1 : 0);
  for (int slot = 0; slot < workers; ++slot)
    threads_.emplace_back(&TRunWorkers::Work, this, slot, slot == 0 && usable ? first : nullptr);
}

void TRunWorkers::Wait() {
  for (std::thread& thread : threads_) {
    if (thread.joinable())
      thread.join();
  }
  threads_.clear();
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto* queue : {&transfers_, &deletions_}) {
    for (auto& task : *queue)
      unserved_.push_back(std::move(task));
    queue->clear();
  }
}

std::vector<std::unique_ptr<TRunTask>> TRunWorkers::Unserved() {
  return std::move(unserved_);
}

void TRunWorkers::Work(int slot, TRemoteConnection* first) {
  std::unique_ptr<TRemoteConnection> own;
  TRemoteConnection* remote = first;
  // An entry whose connection broke: this worker tries it again on its fresh connection, since
  // the others' may have broken with it and not know yet.
  std::unique_ptr<TRunTask> task;
  // Claimed behind `task` and not begun: the connection may prepare it meanwhile.
  std::unique_ptr<TRunTask> ahead;
  // Losses in a row, each on a connection of its own.
  int losses = 0;
  while (!Aborted()) {
    if (remote == nullptr) {
      own = LogIn(slot, task != nullptr);
      if (!own)
        break;
      remote = own.get();
    }
    if (!task)
      task = ahead ? std::move(ahead) : Take();
    if (!task)
      break;
    if (!ahead)
      ahead = TakeAhead(*task);
    const TTaskEnd end = CarryOut(*task, ahead.get(), *remote, slot);
    if (end == TTaskEnd::Done || Aborted()) {
      losses = 0;
      Finished(std::move(task));
      continue;
    }
    // The claimed one was not begun: it goes back as it was, for whichever worker is free.
    if (ahead)
      GiveBack(std::move(ahead));
    // The connection is of no further use; the caller's first one is closed by the caller.
    if (own)
      own->Disconnect(false);
    own.reset();
    remote = nullptr;
    if (end == TTaskEnd::TooManyConnections && gate_.Allowed() > 1) {
      GiveBack(std::move(task));
      gate_.StepDown(false);
      gate_.Retire();
      return;
    }
    gate_.Retire();
    if (task->Retried)
      Finished(std::move(task));
    else
      task->Retried = true;
    if (++losses >= 2) {
      setup_.Log(llError, "Die Verbindung " + std::to_string(slot + 1) +
                              " brach zweimal nacheinander ab; der Lauf arbeitet ohne sie weiter.");
      break;
    }
  }
  // What this worker could not try again goes to the others, before what it claimed; after a
  // cancel the claimed one stays unserved like any queued one.
  if (ahead)
    GiveBack(std::move(ahead));
  if (task)
    GiveBack(std::move(task));
  if (own)
    own->Disconnect(!Aborted());
  if (remote != nullptr)
    gate_.Retire();
}

TTaskEnd TRunWorkers::CarryOut(TRunTask& task, const TRunTask* next, TRemoteConnection& remote,
                               int slot) {
  // Nothing may leave a worker's thread: the entry fails instead.
  try {
    return setup_.Carry(task, next, remote, slot);
  } catch (const std::exception& error) {
    task.Entry->ResultText = UserErrorText(error);
  } catch (...) {
    task.Entry->ResultText = "Unbekannter Fehler";
  }
  task.Failed = true;
  return TTaskEnd::Done;
}

std::unique_ptr<TRunTask> TRunWorkers::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!Aborted()) {
    std::unique_ptr<TRunTask> task;
    if (!transfers_.empty()) {
      task = std::move(transfers_.front());
      transfers_.pop_front();
    } else if (!deletions_.empty() && uploads_open_ == 0) {
      task = std::move(deletions_.front());
      deletions_.pop_front();
      task->HeldBack = failed_upload_dirs_.count(task->Entry->RelDir) != 0;
    }
    if (task) {
      ++in_flight_;
      return task;
    }
    // What is in flight may come back when its connection breaks.
    if (in_flight_ == 0 && transfers_.empty() && (deletions_.empty() || uploads_open_ > 0))
      return nullptr;
    changed_.wait_for(lock, kCancelSlice);
  }
  return nullptr;
}

std::unique_ptr<TRunTask> TRunWorkers::TakeAhead(const TRunTask& task) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (Aborted() || !IsSmallTransfer(task) || transfers_.empty() ||
      !IsSmallTransfer(*transfers_.front()))
    return nullptr;
  std::unique_ptr<TRunTask> next = std::move(transfers_.front());
  transfers_.pop_front();
  ++in_flight_;
  return next;
}

void TRunWorkers::GiveBack(std::unique_ptr<TRunTask> task) {
  const std::lock_guard<std::mutex> lock(mutex_);
  --in_flight_;
  auto& queue = task->Entry->Action == faDelRemote ? deletions_ : transfers_;
  queue.push_front(std::move(task));
  changed_.notify_all();
}

void TRunWorkers::Finished(std::unique_ptr<TRunTask> task) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    --in_flight_;
    if (IsUpload(*task)) {
      --uploads_open_;
      if (task->Failed)
        failed_upload_dirs_.insert(task->Entry->RelDir);
    }
    changed_.notify_all();
  }
  try {
    setup_.Finish(*task);
  } catch (const std::exception& error) {
    setup_.Log(llError, "Das Ergebnis von " + task->Entry->RelDir + task->Entry->Name +
                            " kann nicht gezeigt werden: " + error.what());
  }
}

std::unique_ptr<TRemoteConnection> TRunWorkers::LogIn(int slot, bool holds_task) {
  // The run may end meanwhile; it does not wait for a login it no longer needs.
  return gate_.LogIn(
      slot, [&] { return holds_task || !(transfers_.empty() && deletions_.empty()); }, false);
}

}  // namespace quillmar
