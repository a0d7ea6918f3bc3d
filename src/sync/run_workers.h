#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "remote/remote_connection.h"
#include "sync/file_node.h"
#include "sync/login_gate.h"

namespace quillmar {

// One entry of a run that needs the server.
struct TRunTask {
  TFileNode* Listed = nullptr;  // the node in the list; only the window's thread writes it
  std::int32_t Row = 0;
  std::unique_ptr<TFileNode> Entry;  // the copy the run works on
  // It was lost with its connection once and gets one more try.
  bool Retried = false;
  // An upload in its directory failed: a deletion there is not carried out.
  bool HeldBack = false;
  // Set by the carrier: the entry failed (an error, not a cancel), the cancel broke it off,
  // and the bytes its transfer moved.
  bool Failed = false;
  bool Cancelled = false;
  std::int64_t Moved = 0;
  // The worker that carried it out last.
  int Slot = -1;
};

// An upload or download small enough that the connection is told of it ahead, to prepare it
// in the same flight as the end of the transfer before.
bool IsSmallTransfer(const TFileNode& entry);

// How a task ended on its connection.
enum class TTaskEnd : std::uint8_t {
  Done,                // it has its result, whatever it is
  ConnectionLost,      // the connection broke under it
  TooManyConnections,  // the server refused this connection's share
};

// Carries out the server's entries of a run over up to N logged-in connections, each on a
// thread of its own. Transfers go first, in list order; remote deletions start when every
// upload has finished. A worker that takes a small transfer claims the next one too when it is
// small as well, so that its connection can prepare it. Connections beyond the first log in one at
// a time, spaced apart, and only while there is work nobody has taken. A server that refuses a
// connection lowers the number for the rest of the run; an entry whose connection broke is tried
// once more on a fresh one.
class TRunWorkers {
 public:
  // Logs in another connection for the slot; throws ERemoteError.
  using TLogin = std::function<std::unique_ptr<TRemoteConnection>(int slot)>;
  // `next`: the task the worker carries out after this one when all goes well (nullptr: none
  // known), so that the connection can prepare it.
  using TCarry = std::function<TTaskEnd(TRunTask& task, const TRunTask* next,
                                        TRemoteConnection& remote, int slot)>;
  // The task has its final result.
  using TFinish = std::function<void(TRunTask& task)>;
  using TLog = std::function<void(int level, const std::string& text)>;

  struct TSetup {
    int Connections = 1;
    std::chrono::milliseconds LoginSpacing{250};
    const std::atomic<bool>* Abort = nullptr;
    TLogin Login;
    TCarry Carry;
    TFinish Finish;
    TLog Log;
  };

  explicit TRunWorkers(TSetup setup);
  ~TRunWorkers();
  TRunWorkers(const TRunWorkers&) = delete;
  TRunWorkers& operator=(const TRunWorkers&) = delete;

  // In list order.
  void Add(std::unique_ptr<TRunTask> task);
  bool Empty() const { return transfers_.empty() && deletions_.empty(); }

  // Starts the workers; `first` is the connection logged in already, used by the first of
  // them, and stays the caller's.
  void Start(TRemoteConnection* first);
  // Waits until every worker has ended: all tasks done, the cancel, or no connection left.
  void Wait();
  // The tasks nobody carried out because no connection was left (not those a cancel left).
  std::vector<std::unique_ptr<TRunTask>> Unserved();

 private:
  void Work(int slot, TRemoteConnection* first);
  TTaskEnd CarryOut(TRunTask& task, const TRunTask* next, TRemoteConnection& remote, int slot);
  // The next task for a worker; nullptr when none is left or the cancel came.
  std::unique_ptr<TRunTask> Take();
  // The transfer at the front, when it and `task` are both small transfers; nullptr otherwise.
  std::unique_ptr<TRunTask> TakeAhead(const TRunTask& task);
  // Puts a task back at the front, for the next free worker.
  void GiveBack(std::unique_ptr<TRunTask> task);
  void Finished(std::unique_ptr<TRunTask> task);
  // A login of its own for the slot; nullptr when the run needs none any more or it failed.
  // `holds_task`: the worker has an entry to try again.
  std::unique_ptr<TRemoteConnection> LogIn(int slot, bool holds_task);
  bool Aborted() const { return setup_.Abort != nullptr && *setup_.Abort; }

  TSetup setup_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<TRunTask>> transfers_;
  std::deque<std::unique_ptr<TRunTask>> deletions_;
  // Uploads queued or in flight; deletions wait for none.
  int uploads_open_ = 0;
  // Tasks taken and not yet finished or given back.
  int in_flight_ = 0;
  // Directories (RelDir) where an upload failed.
  std::set<std::string> failed_upload_dirs_;
  // Counts the workers that hold or are getting a connection.
  TLoginGate gate_;

  std::vector<std::unique_ptr<TRunTask>> unserved_;
  std::vector<std::thread> threads_;
};

}  // namespace quillmar
