#include "sync/list_prefetcher.h"

#include <algorithm>
#include <utility>

#include "log/logger.h"
#include "remote/remote_error.h"

namespace quillmar {
namespace {

// How often a waiting thread looks at the cancel token.
constexpr auto kCancelSlice = std::chrono::milliseconds(20);
// Listings fetched ahead and not yet taken: a directory with many thousands of
// subdirectories must not pull the whole tree into memory ahead of the scan.
constexpr std::size_t kMaxReady = 256;

}  // namespace

TListPrefetcher::TListPrefetcher(TSetup setup)
    : setup_(std::move(setup)),
      gate_({.Connections = setup_.Connections,
             .Spacing = setup_.LoginSpacing,
             .Ending = [this] { return Ending(); },
             .Login = setup_.Login,
             .Log = setup_.Log,
             .Worker = "der Vergleich"},
            mutex_, changed_) {
  gate_.Open(1);
  for (int slot = 1; slot < gate_.Allowed(); ++slot)
    threads_.emplace_back(&TListPrefetcher::Work, this, slot);
}

TListPrefetcher::~TListPrefetcher() {
  Stop();
}

void TListPrefetcher::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable())
      thread.join();
  }
  threads_.clear();
  const std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  requests_.clear();
  ready_ = 0;
}

bool TListPrefetcher::Ending() const {
  return stopping_ || (setup_.Abort != nullptr && *setup_.Abort);
}

void TListPrefetcher::QueueNext(const std::vector<std::string>& paths) {
  if (threads_.empty() || paths.empty())
    return;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || gate_.Allowed() == 1)
    return;
  // In reverse, each before the others: the first path ends up in front.
  for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
    if (!requests_.try_emplace(*path).second)
      continue;
    queue_.push_front(*path);
  }
  changed_.notify_all();
}

TListPrefetcher::TFetched TListPrefetcher::Take(const std::string& path, const TListOwn& list_own) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto request = requests_.find(path);
    if (request == requests_.end())
      return {};
    if (request->second.State == TState::Done) {
      TFetched result = std::move(request->second.Result);
      requests_.erase(request);
      --ready_;
      changed_.notify_all();
      return result;
    }
    if (request->second.State == TState::Queued || Ending()) {
      // Nobody is at it (or the cancel came): the scan lists it itself. A lister that is at it
      // finds its request gone and drops what it gets.
      if (request->second.State == TState::Queued)
        queue_.erase(std::find(queue_.begin(), queue_.end(), path));
      requests_.erase(request);
      return {};
    }
    if (!queue_.empty() && ready_ < kMaxReady && list_own) {
      std::string ahead = std::move(queue_.front());
      queue_.pop_front();
      requests_[ahead].State = TState::Listing;
      lock.unlock();
      TFetched result;
      try {
        result.Listing = list_own(ahead);
      } catch (...) {
        // Raised when the scan gets there, as if it listed the directory then.
        result.Error = std::current_exception();
      }
      Deliver(ahead, std::move(result));
      lock.lock();
      continue;
    }
    changed_.wait_for(lock, kCancelSlice);
  }
}

std::optional<std::string> TListPrefetcher::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!Ending()) {
    if (!queue_.empty() && ready_ < kMaxReady) {
      std::string path = std::move(queue_.front());
      queue_.pop_front();
      requests_[path].State = TState::Listing;
      return path;
    }
    changed_.wait_for(lock, kCancelSlice);
  }
  return std::nullopt;
}

void TListPrefetcher::Deliver(const std::string& path, TFetched result) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto request = requests_.find(path);
  // The scan took the directory over, or passed it by.
  if (request == requests_.end() || request->second.State != TState::Listing)
    return;
  request->second.State = TState::Done;
  request->second.Result = std::move(result);
  ++ready_;
  changed_.notify_all();
}

void TListPrefetcher::GiveBack(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto request = requests_.find(path);
  if (request == requests_.end() || request->second.State != TState::Listing)
    return;
  request->second.State = TState::Queued;
  queue_.push_front(path);
  changed_.notify_all();
}

void TListPrefetcher::Work(int slot) {
  std::unique_ptr<TRemoteConnection> remote;
  // Losses in a row, each on a connection of its own.
  int losses = 0;
  while (!Ending()) {
    if (!remote) {
      // A lister logs in only once there is a directory nobody has taken.
      remote = gate_.LogIn(
          slot, [this] { return !queue_.empty(); }, true);
      if (!remote)
        return;
    }
    const std::optional<std::string> path = Next();
    if (!path)
      break;
    TFetched result;
    try {
      result.Listing = remote->ListDir(*path);
      AfterListing(slot);
      losses = 0;
      Deliver(*path, std::move(result));
      continue;
    } catch (const std::exception& error) {
      AfterListing(slot);
      // The scan's connection lists it when this one is gone; a cancel ends the scan anyway.
      const TRemoteErrorKind kind = ErrorKind(error);
      if (remote->Connected() && kind != TRemoteErrorKind::TooManyConnections) {
        result.Error = std::current_exception();
        Deliver(*path, std::move(result));
        continue;
      }
      GiveBack(*path);
      remote->Disconnect(false);
      remote.reset();
      gate_.Retire();
      if (Ending())
        return;
      if (kind == TRemoteErrorKind::TooManyConnections) {
        gate_.StepDown(false);
        return;
      }
    } catch (...) {
      // Nothing may leave a lister's thread; the scan lists the directory itself.
      GiveBack(*path);
      break;
    }
    if (++losses >= 2) {
      setup_.Log(llError, "Die Verbindung " + std::to_string(slot + 1) +
                              " brach zweimal nacheinander ab; der Vergleich liest ohne sie "
                              "weiter.");
      return;
    }
  }
  if (remote) {
    remote->Disconnect(!(setup_.Abort != nullptr && *setup_.Abort));
    gate_.Retire();
  }
}

void TListPrefetcher::AfterListing(int slot) {
  if (!setup_.Listed)
    return;
  try {
    setup_.Listed(slot);
  } catch (const std::exception& error) {
    setup_.Log(llError, error.what());
  }
}

}  // namespace quillmar
