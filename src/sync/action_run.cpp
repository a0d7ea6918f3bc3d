// The run: carries out the actions of the file list, over one connection entry by entry or
// over several at once.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "log/file_logger.h"
#include "log/in_out_error.h"
#include "log/multi_logger.h"
#include "remote/remote_connection.h"
#include "remote/remote_error.h"
#include "settings/home_profile.h"
#include "sync/connection_logger.h"
#include "sync/engine.h"
#include "sync/run_progress.h"
#include "sync/run_workers.h"
#include "sync/scan_rules.h"
#include "sync/statistics.h"
#include "util/collation.h"
#include "util/date_time.h"
#include "util/file_date.h"
#include "util/message_box.h"
#include "util/string_list.h"
#include "util/strings.h"
#include "util/version.h"

namespace quillmar {
namespace {

constexpr int kResultColumn = 8;
constexpr int kColumnMargin = 4;
constexpr const char* kOk = "OK";
constexpr const char* kCancelled = "Abgebrochen";

bool InScope(const TFileNode& node, TFileAction only_action) {
  return only_action == faNoAction || node.Action == only_action;
}

bool NeedsServer(TFileAction action) {
  return action == faPump || action == faSuck || action == faDelRemote;
}

struct TRunPlan {
  std::int64_t TotalBytes = 0;
  std::int32_t Files = 0;
  bool NoWork = true;
  bool NeedFtp = false;
  // Entries in scope that the server carries out (transfers, remote deletions).
  std::int32_t ServerEntries = 0;
};

TRunPlan PlanRun(const TFileList& list, TFileAction only_action) {
  TRunPlan plan;
  for (const TFileNode* node : list.FileNodes()) {
    if (IsValidAction(node->Action) && ActionNeedsFtp[node->Action])
      plan.NeedFtp = true;
    if (!InScope(*node, only_action))
      continue;
    if (node->Action != faNoAction) {
      plan.NoWork = false;
      ++plan.Files;
    }
    if (NeedsServer(node->Action))
      ++plan.ServerEntries;
    if (node->Action == faPump)
      plan.TotalBytes = SaturatingAdd(plan.TotalBytes, node->LocalSize);
    else if (node->Action == faSuck)
      plan.TotalBytes = SaturatingAdd(plan.TotalBytes, node->RemoteSize);
  }
  return plan;
}

// The list's names end up in local paths that are written and deleted; an entry whose names
// would reach outside the roots is refused, whatever put it into the list.
bool IsSafeEntry(const TFileList& list, const TFileNode& node) {
  return !list.LocalRoot.empty() && IsSafeName(node.Name) &&
         (node.RemoteName().empty() || IsSafeName(node.RemoteName())) && IsSafeRelDir(node.RelDir);
}

bool LocalFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Creates `dir` and its missing parents; an existing directory is fine.
void ForceDirectories(const std::string& dir) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error || !std::filesystem::is_directory(path, error))
    throw EInOutError("Verzeichnis kann nicht erstellt werden: " + dir);
}

std::string FinalMessage(int error_count, bool aborted) {
  // A cancelled run without errors was no success.
  if (aborted && error_count == 0)
    return "Übertragung durch Benutzer abgebrochen.";
  std::string message = error_count == 0
                            ? std::string("Übertragung erfolgreich")
                            : "Übertragung mit " + std::to_string(error_count) + " " +
                                  (error_count == 1 ? "Fehler" : "Fehlern") + " abgeschlossen.";
  if (aborted)
    message += "\r\nÜbertragung durch Benutzer abgebrochen.";
  return message;
}

// What one entry's execution found, beside the result in the node.
struct TEntryContext {
  // The connection the entry is carried out on; nullptr when none is open.
  TRemoteConnection* Remote = nullptr;
  int Slot = 0;
  // The cancel broke off the entry.
  bool Cancelled = false;
  // It failed (an error, not the cancel).
  bool Failed = false;
  // The kind of the error that ended it.
  std::optional<TRemoteErrorKind> Fault;
  // Bytes its transfer moved (with several connections, as the progress last heard).
  std::int64_t Moved = 0;
  // The transfer that follows on the same connection when this one goes well; nullptr: none
  // known.
  const TFileNode* Next = nullptr;
};

// The actions of one run: what each entry needs done, with its outcome in ResultText. With
// several connections it is shared by their workers: what it keeps is under its lock.
class TActionRun {
 public:
  // `progress` is nullptr for a run over one connection, which reports through the engine.
  TActionRun(TSyncEngine& engine, TRunProgress* progress) : engine_(engine), progress_(progress) {}

  void Carry(TFileNode& node, TEntryContext& context) {
    if (node.Action == faNoAction)
      return;
    if (!IsValidAction(node.Action) || !IsSafeEntry(engine_.FileList, node)) {
      Fail(node, context, "Ungültiger Dateiname: " + node.RelDir + node.Name);
      return;
    }
    switch (node.Action) {
      case faPump:
        Pump(node, context);
        break;
      case faSuck:
        Suck(node, context);
        break;
      case faDelLocal:
        DeleteLocal(node, context);
        break;
      case faDelRemote:
        DeleteRemote(node, context);
        break;
      case faTimeSync:
        TimeSync(node, context);
        break;
      default:
        break;
    }
  }

  // A remote deletion that is not carried out because an upload in its directory failed: the
  // deletion may be the other half of a move.
  void HoldBack(TFileNode& node, TEntryContext& context) {
    Fail(node, context,
         "Nicht gel\u00F6scht: Ein Upload in diesem Verzeichnis ist fehlgeschlagen.");
  }

 private:
  const TFileList& List() const { return engine_.FileList; }
  std::string LocalPath(const TFileNode& node) const {
    return List().LocalRoot + node.RelDir + node.Name;
  }
  std::string RemotePath(const TFileNode& node, const std::string& name) const {
    return List().RemoteRoot + node.RelDir + name;
  }
  // The server's own spelling, which may differ from the local one in letter case.
  static const std::string& ServerName(const TFileNode& node) {
    return node.RemoteName().empty() ? node.Name : node.RemoteName();
  }

  // What the connection is asked to do with the node's upload.
  TUploadJob UploadJob(const TFileNode& node) const {
    TUploadJob job;
    job.LocalPath = LocalPath(node);
    job.RemoteDir = engine_.ApplyLowercase(RemotePath(node, ""));
    // A file the server already has is replaced under the server's spelling; on a server that
    // tells letter case apart, the local spelling would leave a second copy behind. Lower
    // case, when the profile asks for it, wins.
    job.Name = engine_.Profile()->Lowercase || node.RemoteName().empty()
                   ? engine_.ApplyLowercase(node.Name)
                   : node.RemoteName();
    job.Exists = node.HasRemote();
    job.Mode = node.HasRemote() ? node.RemoteMode : -1;
    job.Atomic = engine_.Profile()->AtomicUpload;
    return job;
  }

  // The transfer that follows the entry's, for the connection to prepare.
  TNextTransfer NextTransfer(const TEntryContext& context) const {
    TNextTransfer next;
    const TFileNode* node = context.Next;
    if (node == nullptr || !IsSafeEntry(List(), *node))
      return next;
    if (node->Action == faPump) {
      next.Kind = TNextTransfer::TKind::Upload;
      next.Upload = UploadJob(*node);
    } else if (node->Action == faSuck) {
      next.Kind = TNextTransfer::TKind::Download;
      next.RemotePath = RemotePath(*node, ServerName(*node));
    }
    return next;
  }

  void Fail(TFileNode& node, TEntryContext& context, std::string message) {
    // What the cancel broke off is no error of the entry.
    if (engine_.AbortRequested) {
      node.ResultText = kCancelled;
      context.Cancelled = true;
      return;
    }
    node.ResultText = std::move(message);
    context.Failed = true;
  }
  void Fail(TFileNode& node, TEntryContext& context, const std::exception& error) {
    context.Fault = ErrorKind(error);
    Fail(node, context, UserErrorText(error));
  }

  // The connection for an entry that needs the server.
  static TRemoteConnection& Remote(const TEntryContext& context) {
    if (context.Remote == nullptr)
      throw ERemoteError(TRemoteErrorKind::ConnectionLost, "Socket is not connected",
                         "Keine Verbindung zum Server.");
    return *context.Remote;
  }

  // Runs one step of the entry; its error becomes the entry's result.
  template <typename Step>
  void Guarded(TFileNode& node, TEntryContext& context, Step&& step) {
    try {
      step();
      node.ResultText = kOk;
    } catch (const std::exception& error) {
      Fail(node, context, error);
    }
  }

  void BeginTransfer(const TFileNode& node, const TEntryContext& context, std::int64_t size) {
    if (progress_ != nullptr) {
      progress_->Begin(context.Slot, node.RelDir + node.Name, node.Action == faPump, size);
      return;
    }
    engine_.Counters.CurrentFileSize = size;
    engine_.Counters.CurrentBytes = 0;
    engine_.TransferProgress(0);
  }
  // A failed file counts as handled; one the cancel broke off counts what really moved.
  void EndTransfer(TEntryContext& context, std::int64_t size) {
    if (progress_ != nullptr) {
      context.Moved = progress_->End(context.Slot);
      return;
    }
    const std::int64_t moved = context.Cancelled ? engine_.Counters.CurrentBytes : size;
    engine_.TransferProgress(moved);
    engine_.Counters.DoneBytes = SaturatingAdd(engine_.Counters.DoneBytes, moved);
  }

  // One MKD per level of RelDir and run; over one connection, a failure (mostly: it exists) is
  // tried again by the next file in that directory. Over several, a refusal counts as "it
  // exists": the files would otherwise send the MKD again on every connection, and where the
  // directory is really missing, each upload says so. Under the lock, so a directory is made
  // once, before any file goes into it, whichever connection carries the file.
  void MakeRemoteDirs(const TFileNode& node, const TEntryContext& context) {
    const std::lock_guard<std::mutex> lock(dirs_mutex_);
    std::string path = List().RemoteRoot;
    const int levels = CountFields(node.RelDir, "/") - 1;
    for (int i = 1; i <= levels; ++i) {
      path = engine_.ApplyLowercase(path + GetField(node.RelDir, "/", i) + "/");
      if (created_dirs_.IndexOf(path) >= 0)
        continue;
      try {
        Remote(context).MakeDir(path);
        created_dirs_.Add(path);
      } catch (const std::exception& error) {
        if (progress_ != nullptr && ErrorKind(error) == TRemoteErrorKind::Refused &&
            Remote(context).Connected())
          created_dirs_.Add(path);
      }
    }
  }

  void Pump(TFileNode& node, TEntryContext& context) {
    BeginTransfer(node, context, node.LocalSize);
    if (!node.RelDir.empty() && !node.HasRemote())
      MakeRemoteDirs(node, context);
    const TUploadJob job = UploadJob(node);
    try {
      TRemoteConnection& remote = Remote(context);
      remote.ExpectNext(NextTransfer(context));
      remote.Upload(job);
      node.SetRemoteName(job.Name);
      node.ResultText = kOk;
    } catch (const std::exception& error) {
      Fail(node, context, error);
    }
    EndTransfer(context, node.LocalSize);
  }

  void Suck(TFileNode& node, TEntryContext& context) {
    BeginTransfer(node, context, node.RemoteSize);
    const std::string local_dir = List().LocalRoot + node.RelDir;
    if (!node.RelDir.empty() && !node.HasLocal()) {
      try {
        ForceDirectories(local_dir);
      } catch (const std::exception&) {
      }
    }
    Guarded(node, context, [&] {
      ForceDirectories(local_dir);
      TRemoteConnection& remote = Remote(context);
      remote.ExpectNext(NextTransfer(context));
      remote.Download(RemotePath(node, ServerName(node)), LocalPath(node), node.RemoteSize);
      SetFileDateTime(LocalPath(node), node.RemoteDate);
    });
    EndTransfer(context, node.RemoteSize);
  }

  void DeleteLocal(TFileNode& node, TEntryContext& context) {
    const std::string path = LocalPath(node);
    engine_.Log(llInfo, "Delete " + path);
    if (::unlink(path.c_str()) == 0) {
      node.ResultText = kOk;
      return;
    }
    Fail(node, context, "Löschen fehlgeschlagen");
    engine_.Log(llError, "Löschen fehlgeschlagen: " + path);
  }

  void DeleteRemote(TFileNode& node, TEntryContext& context) {
    Guarded(node, context,
            [&] { Remote(context).DeleteFile(RemotePath(node, node.RemoteName())); });
  }

  void TimeSync(TFileNode& node, TEntryContext& context) {
    const std::string path = LocalPath(node);
    if (!LocalFileExists(path)) {
      Fail(node, context, "Datei existiert nicht");
      return;
    }
    engine_.Log(llInfo, "TimeSync " + path + " to " +
                            FormatDateTime("YYYY-MM-DD HH:NN:SS", node.RemoteDate));
    SetFileDateTime(path, node.RemoteDate);
    node.ResultText = kOk;
  }

  TSyncEngine& engine_;
  TRunProgress* progress_;
  std::mutex dirs_mutex_;
  // The remote directories this run has created, each ending in '/'.
  TStringList created_dirs_;
};

// Empties the results of the last run; only rows that showed one change their look. The grid
// reads the results, so they are written on the window's thread, and the run starts after.
void ClearResults(TFileList& list, TSyncHost& host) {
  host.Post([&list, &host] {
    std::int32_t row = 0;
    for (TFileNode* node : list.FileNodes()) {
      if (!node->ResultText.empty()) {
        node->ResultText.clear();
        host.RepaintRow(row);
      }
      ++row;
    }
  });
  host.Flush();
}

// Deletes the temporary copies that broken-off uploads left on the server; a failure is logged
// and tried again by the next run that finds the name.
void RemoveLeftoverUploads(TRemoteConnection& remote, const TSyncEngine& engine,
                           std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    try {
      remote.DeleteFile(path);
      engine.Log(llInfo, "Tempor\u00E4re Datei eines abgebrochenen Uploads gel\u00F6scht: " + path);
    } catch (const std::exception& error) {
      engine.Log(llError, "Tempor\u00E4re Datei " + path +
                              " kann nicht gel\u00F6scht werden: " + error.what());
      if (!remote.Connected())
        break;
    }
  }
  paths.clear();
}

// The entry as the run works on it: the grid may paint the listed node meanwhile.
std::unique_ptr<TFileNode> WorkingCopy(const TFileNode& node) {
  auto copy = std::make_unique<TFileNode>();
  copy->Name = node.Name;
  copy->SetRemoteName(node.RemoteName());
  copy->RelDir = node.RelDir;
  copy->LocalSize = node.LocalSize;
  copy->RemoteSize = node.RemoteSize;
  copy->LocalDate = node.LocalDate;
  copy->RemoteDate = node.RemoteDate;
  copy->HasTime = node.HasTime;
  copy->RemoteDayEnd = node.RemoteDayEnd;
  copy->ExactTime = node.ExactTime;
  copy->RemoteMode = node.RemoteMode;
  copy->Action = node.Action;
  copy->ProposedAction = node.ProposedAction;
  copy->ResultText = node.ResultText;
  return copy;
}

// Hands an entry's result to the listed node on the window's thread, where its row is
// refitted; without a copy, the row is only refitted.
void PostResult(TSyncHost& host, TFileNode* node, std::int32_t index, const TFileNode* copy) {
  std::function<void()> result;
  if (copy != nullptr) {
    result = [node, text = copy->ResultText, name = copy->RemoteName()] {
      node->ResultText = text;
      node->SetRemoteName(name);
    };
  }
  host.Post([node, index, &host, result = std::move(result)] {
    if (result)
      result();
    host.FitResultColumn(*node, index);
  });
}

// Visits the rows in list order, with their positions, until `visit` returns false.
template <typename TVisit>
void ForEachRow(TFileList& list, TVisit visit) {
  TFileNode* node = nullptr;
  std::int32_t index = 0;
  list.StartIteration(node);
  while (list.IterateIndexed(node, index)) {
    if (!visit(*node, index))
      return;
  }
}

// The entries in list order over one connection, until the cancel command. Each is carried out
// on a copy; its result reaches the listed node on the window's thread, where every row is
// refitted. Returns the number of failed entries.
int WalkList(TSyncEngine& engine, TFileAction only_action, TSyncHost& host, TActionRun& run,
             TRemoteConnection* remote) {
  std::vector<std::pair<TFileNode*, std::int32_t>> rows;
  ForEachRow(engine.FileList, [&](TFileNode& node, std::int32_t index) {
    rows.emplace_back(&node, index);
    return true;
  });
  const auto acts = [&](const TFileNode& node) {
    return InScope(node, only_action) && node.Action != faNoAction;
  };
  int errors = 0;
  for (std::size_t i = 0; i < rows.size() && !engine.AbortRequested; ++i) {
    TFileNode& node = *rows[i].first;
    std::unique_ptr<TFileNode> copy;
    if (InScope(node, only_action)) {
      if (node.Action != faNoAction)
        host.ShowCurrentFile(node.RelDir + node.Name);
      copy = WorkingCopy(node);
      TEntryContext context;
      context.Remote = remote;
      // The entry after a small transfer, when it is one too: the connection may prepare it.
      std::unique_ptr<TFileNode> next;
      std::size_t j = i + 1;
      while (j < rows.size() && !acts(*rows[j].first))
        ++j;
      if (j < rows.size() && IsSmallTransfer(node) && IsSmallTransfer(*rows[j].first)) {
        next = WorkingCopy(*rows[j].first);
        context.Next = next.get();
      }
      run.Carry(*copy, context);
      if (context.Failed)
        ++errors;
      if (node.Action != faNoAction)
        engine.FileDone();
    }
    PostResult(host, &node, rows[i].second, copy.get());
  }
  return errors;
}

// How an entry's attempt on a connection ended, for the workers.
TTaskEnd EndOf(const TEntryContext& context, const TRemoteConnection& remote) {
  if (context.Cancelled || !context.Fault)
    return TTaskEnd::Done;
  if (*context.Fault == TRemoteErrorKind::TooManyConnections)
    return TTaskEnd::TooManyConnections;
  if (*context.Fault == TRemoteErrorKind::ConnectionLost || !remote.Connected())
    return TTaskEnd::ConnectionLost;
  return TTaskEnd::Done;
}

// An entry of a run over several connections has its final result: counted, and handed to
// the list.
using TFinishEntry = std::function<void(TFileNode* listed, std::int32_t row, const TFileNode& entry,
                                        int slot, std::int64_t bytes, bool failed)>;

// The server's entries in scope, in list order, for the workers.
void QueueServerEntries(TFileList& list, TFileAction only_action, TRunWorkers& workers) {
  ForEachRow(list, [&](TFileNode& node, std::int32_t index) {
    if (InScope(node, only_action) && NeedsServer(node.Action)) {
      auto task = std::make_unique<TRunTask>();
      task->Listed = &node;
      task->Row = index;
      task->Entry = WorkingCopy(node);
      workers.Add(std::move(task));
    }
    return true;
  });
}

// The rest of the list in its order, beside the workers and until the cancel: local deletions
// and time syncs are carried out here, the other rows refitted.
void CarryLocalEntries(TSyncEngine& engine, TFileAction only_action, TSyncHost& host,
                       TActionRun& run, TRunProgress& progress, const TFinishEntry& finish) {
  ForEachRow(engine.FileList, [&](TFileNode& node, std::int32_t index) {
    if (engine.AbortRequested)
      return false;
    if (!InScope(node, only_action) || node.Action == faNoAction) {
      const std::lock_guard<std::recursive_mutex> lock(progress.HostLock());
      PostResult(host, &node, index, nullptr);
      return true;
    }
    if (NeedsServer(node.Action))
      return true;
    progress.ShowEntry(node.RelDir + node.Name);
    std::unique_ptr<TFileNode> copy = WorkingCopy(node);
    TEntryContext context;
    run.Carry(*copy, context);
    finish(&node, index, *copy, -1, 0, context.Failed);
    return true;
  });
}

// The entries over several connections: the server's entries go to the workers, the local
// deletions and time syncs stay on this thread. Returns the number of failed entries.
int RunInParallel(TSyncEngine& engine, TFileAction only_action, TSyncHost& host,
                  TRemoteConnection* first, TRunWorkers::TLogin login, TDateTime (*clock)()) {
  TRunProgress progress(host, engine.Counters, clock, engine.ThousandsSeparator);
  TActionRun run(engine, &progress);
  std::atomic<int> errors{0};
  const TFinishEntry finish = [&](TFileNode* listed, std::int32_t row, const TFileNode& entry,
                                  int slot, std::int64_t bytes, bool failed) {
    if (failed)
      ++errors;
    const std::lock_guard<std::recursive_mutex> lock(progress.HostLock());
    progress.Done(slot, bytes);
    PostResult(host, listed, row, &entry);
  };

  TRunWorkers::TSetup setup;
  setup.Connections = engine.Profile()->Connections;
  setup.LoginSpacing = engine.LoginSpacing;
  setup.Abort = &engine.AbortRequested;
  setup.Login = std::move(login);
  setup.Log = [&engine](int level, const std::string& text) { engine.Log(level, text); };
  setup.Carry = [&](TRunTask& task, const TRunTask* next, TRemoteConnection& remote, int slot) {
    TEntryContext context;
    context.Remote = &remote;
    context.Slot = slot;
    if (next != nullptr)
      context.Next = next->Entry.get();
    remote.SetProgress([&progress, slot](std::int64_t bytes) { progress.Moved(slot, bytes); });
    if (task.HeldBack) {
      run.HoldBack(*task.Entry, context);
    } else {
      if (task.Entry->Action == faDelRemote)
        progress.ShowEntry(task.Entry->RelDir + task.Entry->Name);
      run.Carry(*task.Entry, context);
    }
    task.Failed = context.Failed;
    task.Cancelled = context.Cancelled;
    task.Moved = context.Moved;
    task.Slot = slot;
    const TTaskEnd end = EndOf(context, remote);
    if (end != TTaskEnd::Done)
      progress.Forget(slot);
    return end;
  };
  setup.Finish = [&](TRunTask& task) {
    const TFileNode& entry = *task.Entry;
    // A failed file counts as handled; one the cancel broke off counts what really moved.
    std::int64_t bytes = 0;
    if (entry.Action == faPump || entry.Action == faSuck)
      bytes = task.Cancelled ? task.Moved
                             : (entry.Action == faPump ? entry.LocalSize : entry.RemoteSize);
    finish(task.Listed, task.Row, entry, task.Slot, bytes, task.Failed);
  };
  TRunWorkers workers(std::move(setup));

  QueueServerEntries(engine.FileList, only_action, workers);
  workers.Start(first);
  CarryLocalEntries(engine, only_action, host, run, progress, finish);
  workers.Wait();

  // What no connection was left to carry out fails; what the cancel left keeps no result.
  if (!engine.AbortRequested) {
    for (const std::unique_ptr<TRunTask>& task : workers.Unserved()) {
      task->Entry->ResultText = "Keine Verbindung zum Server.";
      finish(task->Listed, task->Row, *task->Entry, -1, 0, true);
    }
  }
  if (first != nullptr)
    first->SetProgress([&engine](std::int64_t bytes) { engine.TransferProgress(bytes); });
  return errors;
}

}  // namespace

std::function<std::unique_ptr<TRemoteConnection>(int)> TSyncEngine::WorkerLogin(
    bool transfers, std::function<TLogger*(int slot)> listing_log) {
  // The loggers outlive the connections, which the workers close before the login is dropped.
  auto loggers = std::make_shared<std::vector<std::unique_ptr<TConnectionLogger>>>();
  return [this, loggers, transfers, listing_log](int slot) {
    TSiteSession session;
    session.Transfers = transfers;
    if (run_logger_) {
      loggers->push_back(
          std::make_unique<TConnectionLogger>(*run_logger_, static_cast<int>(loggers->size()) + 2));
      session.Logger = loggers->back().get();
    }
    session.ListingLog = file_logger_;
    if (listing_log)
      session.ListingLog = listing_log(slot);
    session.Cancel = &AbortRequested;
    // The first login of the run asked about the server's identity where it had to; one that
    // does not match what it settled is refused instead of asking again.
    TLoginQuestions no_questions;
    return ConnectionFactory(*profile_, no_questions, session);
  };
}

std::string TSyncEngine::ApplyLowercase(const std::string& text) const {
  if (profile_ != nullptr && profile_->Lowercase)
    return LowerCase(text);
  return text;
}

void TSyncEngine::ExecuteActions(TFileAction only_action, bool report_success) {
  LastRun = TRunOutcome{};
  if (profile_ == nullptr)
    return;
  const TRunLock lock(*this);
  if (!lock.Held()) {
    LastRun.ConnectFailed = true;
    LastRun.Error = lock.Refusal();
    return;
  }
  // A cancel left from an earlier operation must not stop this run.
  AbortRequested = false;
  if (profile_->NeedsPassword()) {
    std::string answer = host_.AskPassword(profile_->Name);
    if (answer.empty())
      return;
    profile_->Password = std::move(answer);
  }

  TRunPlan plan = PlanRun(FileList, only_action);
  // Leftovers of a broken-off upload are cleared by any run that has work.
  if (!LeftoverUploads.empty())
    plan.NeedFtp = true;
  Counters = TRunCounters{};
  Counters.TotalBytes = plan.TotalBytes;
  Counters.TotalFiles = plan.Files;
  if (plan.NoWork) {
    LastRun.NothingToDo = true;
    host_.MessageBox("Es gibt nichts zu tun.", kMbIconInformation);
    return;
  }
  ClearResults(FileList, host_);

  SetBusy(true);
  StartRunLogger();
  try {
    if (plan.NeedFtp)
      OpenConnection(true);
  } catch (const std::exception& error) {
    FreeConnection();
    LastRun.ConnectFailed = true;
    LastRun.Error = UserErrorText(error);
    LastRun.Aborted = AbortRequested;
    host_.MessageBox("Verbindungs-Fehler: " + LastRun.Error, kMbIconInformation);
    SetBusy(false);
    ResetProgress();
    return;
  }

  if (connection_)
    RemoveLeftoverUploads(*connection_, *this, LeftoverUploads);
  Counters.DoneBytes = 0;
  Counters.RunStart = clock_();
  if (plan.ServerEntries > 1 && profile_->Connections > 1 && connection_) {
    LastRun.ErrorCount =
        RunInParallel(*this, only_action, host_, connection_.get(), WorkerLogin(), clock_);
  } else {
    TActionRun run(*this, nullptr);
    LastRun.ErrorCount = WalkList(*this, only_action, host_, run, connection_.get());
  }
  host_.AutoSizeColumn(kResultColumn, kColumnMargin);
  SetBusy(false);

  if (connection_)
    connection_->Disconnect(!AbortRequested);
  FreeConnection();
  host_.SetApplicationTitle(kProgramTitle);

  LastRun.Aborted = AbortRequested;
  // The figures of the run stay until the next comparison; the statistics count what was done.
  EndRunProgress();
  // The results reach the list on the window's thread; the statistics count them.
  host_.Flush();
  UpdateStatistics(true);
  if (report_success || LastRun.ErrorCount > 0 || LastRun.Aborted)
    host_.MessageBox(FinalMessage(LastRun.ErrorCount, LastRun.Aborted), kMbIconInformation);
  else
    host_.Beep();
}

}  // namespace quillmar
