#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "remote/remote_connection.h"
#include "sync/login_gate.h"

namespace quillmar {

// Lists directories ahead of the remote scan over further logged-in connections, each on a
// thread of its own. The scan queues the directories it will enter, in the order it will
// enter them, and takes each listing when it gets there; what nobody has fetched yet it lists
// itself on its own connection. A listing's error is handed over with it, so that the scan
// raises it as if it had listed the directory itself. A connection lost under a listing gives
// the directory back. Connections log in one at a time, spaced apart, and only while there is
// work; a server that refuses one lowers their number, a refused login is never tried again.
class TListPrefetcher {
 public:
  // Logs in another connection for the slot (1 for the first lister); throws ERemoteError.
  using TLogin = std::function<std::unique_ptr<TRemoteConnection>(int slot)>;
  using TLog = std::function<void(int level, const std::string& text)>;

  struct TSetup {
    // The scan's own connection counts as one of them.
    int Connections = 1;
    std::chrono::milliseconds LoginSpacing{250};
    const std::atomic<bool>* Abort = nullptr;
    TLogin Login;
    TLog Log;
    // After each listing of a lister, whatever its outcome.
    std::function<void(int slot)> Listed;
  };

  // What the scan gets for a directory: nothing (it lists it itself), a listing or an error.
  struct TFetched {
    std::optional<TRemoteListing> Listing;
    std::exception_ptr Error;
    bool Found() const { return Listing.has_value() || Error != nullptr; }
  };

  explicit TListPrefetcher(TSetup setup);
  // Stops and joins the listers.
  ~TListPrefetcher();
  TListPrefetcher(const TListPrefetcher&) = delete;
  TListPrefetcher& operator=(const TListPrefetcher&) = delete;

  // Directories (absolute paths) the scan enters next, before anything queued earlier.
  void QueueNext(const std::vector<std::string>& paths);
  // Lists a directory on the caller's own connection; throws as the connection does.
  using TListOwn = std::function<TRemoteListing(const std::string& path)>;
  // The listing of the path when a lister fetched it; empty when nobody took it: the caller
  // lists it. While a lister is at it, the caller's connection lists the next queued
  // directories through `list_own` instead of waiting idle.
  TFetched Take(const std::string& path, const TListOwn& list_own);
  // Ends the listers and waits for them; what they fetched and nobody took is dropped.
  void Stop();

 private:
  enum class TState : std::uint8_t { Queued, Listing, Done };
  struct TRequest {
    TState State = TState::Queued;
    TFetched Result;
  };

  void Work(int slot);
  // The next path for a lister; empty when the scan ended.
  std::optional<std::string> Next();
  void Deliver(const std::string& path, TFetched result);
  void GiveBack(const std::string& path);
  void AfterListing(int slot);
  bool Ending() const;

  TSetup setup_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Paths not taken by anyone yet, the next one first.
  std::deque<std::string> queue_;
  std::map<std::string, TRequest> requests_;
  std::size_t ready_ = 0;
  std::atomic<bool> stopping_{false};
  // Counts the scan's connection and the listers that hold or are getting one.
  TLoginGate gate_;

  std::vector<std::thread> threads_;
};

}  // namespace quillmar
