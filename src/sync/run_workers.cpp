#include "sync/run_workers.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "log/logger.h"
#include "remote/remote_error.h"

namespace quillmar {
namespace {

using TClock = std::chrono::steady_clock;
// How often a waiting worker looks at the cancel token.
constexpr auto kCancelSlice = std::chrono::milliseconds(20);

bool IsUpload(const TRunTask& task) {
  return task.Entry->Action == faPump;
}

}  // namespace

TRunWorkers::TRunWorkers(TSetup setup) : setup_(std::move(setup)) {}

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
  allowed_ = std::max(1, setup_.Connections);
  const int workers = std::max(1, std::min(allowed_.load(), tasks));
  last_login_ = TClock::now();
  const bool usable = first != nullptr && first->Connected();
  connected_ = usable ? 1 : 0;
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
      task = Take();
    if (!task)
      break;
    const TTaskEnd end = CarryOut(*task, *remote, slot);
    if (end == TTaskEnd::Done || Aborted()) {
      losses = 0;
      Finished(std::move(task));
      continue;
    }
    // The connection is of no further use; the caller's first one is closed by the caller.
    if (own)
      own->Disconnect(false);
    own.reset();
    remote = nullptr;
    if (end == TTaskEnd::TooManyConnections && allowed_ > 1) {
      GiveBack(std::move(task));
      StepDown(false);
      Retire();
      return;
    }
    Retire();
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
  // What this worker could not try again goes to the others.
  if (task)
    GiveBack(std::move(task));
  if (own)
    own->Disconnect(!Aborted());
  if (remote != nullptr)
    Retire();
}

TTaskEnd TRunWorkers::CarryOut(TRunTask& task, TRemoteConnection& remote, int slot) {
  // Nothing may leave a worker's thread: the entry fails instead.
  try {
    return setup_.Carry(task, remote, slot);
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

bool TRunWorkers::WantsAnotherConnection(bool holds_task) {
  const bool work = holds_task || !(transfers_.empty() && deletions_.empty());
  return !logins_refused_ && work && connected_ < allowed_;
}

bool TRunWorkers::WaitForLoginTime(TClock::time_point when, bool holds_task) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The run may end meanwhile; it does not wait for a login it no longer needs.
  while (!Aborted() && WantsAnotherConnection(holds_task)) {
    if (TClock::now() >= when)
      return true;
    changed_.wait_for(lock, std::min<TClock::duration>(kCancelSlice, when - TClock::now()));
  }
  return false;
}

std::unique_ptr<TRemoteConnection> TRunWorkers::LogIn(int slot, bool holds_task) {
  // One login at a time: a firewall sees no burst, and a question about the server's identity
  // is asked once; the logins after it find the answer in the profile.
  const std::lock_guard<std::mutex> login(login_mutex_);
  if (!WaitForLoginTime(last_login_ + setup_.LoginSpacing, holds_task))
    return nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!WantsAnotherConnection(holds_task))
      return nullptr;
    ++connected_;
  }
  last_login_ = TClock::now();
  try {
    return setup_.Login(slot);
  } catch (const std::exception& error) {
    Retire();
    if (Aborted())
      return nullptr;
    const TRemoteErrorKind kind = ErrorKind(error);
    if (kind == TRemoteErrorKind::TooManyConnections) {
      StepDown(true);
      return nullptr;
    }
    setup_.Log(llError,
               "Eine weitere Verbindung zum Server kam nicht zustande: " + UserErrorText(error));
    // A refused login is not tried again: the server would count it against the account.
    if (kind == TRemoteErrorKind::IdentityRejected) {
      const std::lock_guard<std::mutex> lock(mutex_);
      logins_refused_ = true;
    }
    return nullptr;
  }
}

void TRunWorkers::Retire() {
  const std::lock_guard<std::mutex> lock(mutex_);
  --connected_;
  changed_.notify_all();
}

void TRunWorkers::StepDown(bool at_login) {
  int now_allowed = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // One fewer than before; a refused login also shows that the ones open are all there is.
    now_allowed = allowed_ - 1;
    if (at_login)
      now_allowed = std::min(now_allowed, connected_);
    now_allowed = std::max(1, now_allowed);
    allowed_ = now_allowed;
    if (now_allowed == stepped_down_to_)
      return;
    stepped_down_to_ = now_allowed;
  }
  const std::string count = std::to_string(now_allowed);
  setup_.Log(llInfo, "Der Server l\u00E4sst nur " + count +
                         (now_allowed == 1 ? " Verbindung" : " Verbindungen") +
                         " zu; der Lauf arbeitet mit " + count + " weiter.");
}

}  // namespace quillmar
