// The run: carries out the actions of the file list over one connection, entry by entry.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "log/in_out_error.h"
#include "log/multi_logger.h"
#include "remote/remote_connection.h"
#include "remote/remote_error.h"
#include "settings/home_profile.h"
#include "sync/engine.h"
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

struct TRunPlan {
  std::int64_t TotalBytes = 0;
  std::int32_t Files = 0;
  bool NoWork = true;
  bool NeedFtp = false;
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

// The actions of one run: what each entry needs done, with its outcome in ResultText.
class TActionRun {
 public:
  // `remote` is nullptr when no entry needs the server.
  TActionRun(TSyncEngine& engine, TRemoteConnection* remote) : engine_(engine), remote_(remote) {}

  void Carry(TFileNode& node) {
    if (node.Action == faNoAction)
      return;
    if (!IsValidAction(node.Action) || !IsSafeEntry(engine_.FileList, node)) {
      Fail(node, "Ungültiger Dateiname: " + node.RelDir + node.Name);
      return;
    }
    switch (node.Action) {
      case faPump:
        Pump(node);
        break;
      case faSuck:
        Suck(node);
        break;
      case faDelLocal:
        DeleteLocal(node);
        break;
      case faDelRemote:
        DeleteRemote(node);
        break;
      case faTimeSync:
        TimeSync(node);
        break;
      default:
        break;
    }
  }

  int ErrorCount() const { return error_count_; }
  void EntryDone() { engine_.FileDone(); }

 private:
  const TFileList& List() const { return engine_.FileList; }
  std::string LocalPath(const TFileNode& node) const {
    return List().LocalRoot + node.RelDir + node.Name;
  }
  std::string RemotePath(const TFileNode& node, const std::string& name) const {
    return List().RemoteRoot + node.RelDir + name;
  }

  void Fail(TFileNode& node, std::string message) {
    // What the cancel broke off is no error of the entry.
    if (engine_.AbortRequested) {
      node.ResultText = kCancelled;
      cancelled_ = true;
      return;
    }
    node.ResultText = std::move(message);
    ++error_count_;
  }

  // The connection for an entry that needs the server.
  TRemoteConnection& Remote() const {
    if (remote_ == nullptr)
      throw ERemoteError(TRemoteErrorKind::ConnectionLost, "Socket is not connected",
                         "Keine Verbindung zum Server.");
    return *remote_;
  }

  // Runs one step of the entry; its error becomes the entry's result.
  template <typename Step>
  void Guarded(TFileNode& node, Step&& step) {
    try {
      step();
      node.ResultText = kOk;
    } catch (const std::exception& error) {
      Fail(node, UserErrorText(error));
    }
  }

  void BeginTransfer(std::int64_t size) {
    engine_.Counters.CurrentFileSize = size;
    engine_.Counters.CurrentBytes = 0;
    cancelled_ = false;
    engine_.TransferProgress(0);
  }
  // A failed file counts as handled; one the cancel broke off counts what really moved.
  void EndTransfer(std::int64_t size) {
    const std::int64_t moved = cancelled_ ? engine_.Counters.CurrentBytes : size;
    engine_.TransferProgress(moved);
    engine_.Counters.DoneBytes = SaturatingAdd(engine_.Counters.DoneBytes, moved);
  }

  // One MKD per level of RelDir and run; a failure (mostly: it exists) is tried again by the
  // next file in that directory.
  void MakeRemoteDirs(const TFileNode& node) {
    std::string path = List().RemoteRoot;
    const int levels = CountFields(node.RelDir, "/") - 1;
    for (int i = 1; i <= levels; ++i) {
      path = engine_.ApplyLowercase(path + GetField(node.RelDir, "/", i) + "/");
      if (created_dirs_.IndexOf(path) >= 0)
        continue;
      try {
        Remote().MakeDir(path);
        created_dirs_.Add(path);
      } catch (const std::exception&) {
      }
    }
  }

  void Pump(TFileNode& node) {
    BeginTransfer(node.LocalSize);
    if (!node.RelDir.empty() && !node.HasRemote())
      MakeRemoteDirs(node);
    // A file the server already has is replaced under the server's spelling; on a server that
    // tells letter case apart, the local spelling would leave a second copy behind. Lower
    // case, when the profile asks for it, wins.
    const std::string name = engine_.Profile()->Lowercase || node.RemoteName().empty()
                                 ? engine_.ApplyLowercase(node.Name)
                                 : node.RemoteName();
    const std::string remote_dir = engine_.ApplyLowercase(RemotePath(node, ""));
    TUploadJob job;
    job.LocalPath = LocalPath(node);
    job.RemoteDir = remote_dir;
    job.Name = name;
    job.Exists = node.HasRemote();
    job.Mode = node.HasRemote() ? node.RemoteMode : -1;
    job.Atomic = engine_.Profile()->AtomicUpload;
    try {
      Remote().Upload(job);
      node.SetRemoteName(name);
      node.ResultText = kOk;
    } catch (const std::exception& error) {
      Fail(node, UserErrorText(error));
    }
    EndTransfer(node.LocalSize);
  }

  void Suck(TFileNode& node) {
    BeginTransfer(node.RemoteSize);
    const std::string local_dir = List().LocalRoot + node.RelDir;
    if (!node.RelDir.empty() && !node.HasLocal()) {
      try {
        ForceDirectories(local_dir);
      } catch (const std::exception&) {
      }
    }
    Guarded(node, [&] {
      ForceDirectories(local_dir);
      // The server's own spelling, which may differ from the local one in letter case.
      const std::string& name = node.RemoteName().empty() ? node.Name : node.RemoteName();
      Remote().Download(RemotePath(node, name), LocalPath(node), node.RemoteSize);
      SetFileDateTime(LocalPath(node), node.RemoteDate);
    });
    EndTransfer(node.RemoteSize);
  }

  void DeleteLocal(TFileNode& node) {
    const std::string path = LocalPath(node);
    engine_.Log(llInfo, "Delete " + path);
    if (::unlink(path.c_str()) == 0) {
      node.ResultText = kOk;
      return;
    }
    Fail(node, "Löschen fehlgeschlagen");
    engine_.Log(llError, "Löschen fehlgeschlagen: " + path);
  }

  void DeleteRemote(TFileNode& node) {
    Guarded(node, [&] { Remote().DeleteFile(RemotePath(node, node.RemoteName())); });
  }

  void TimeSync(TFileNode& node) {
    const std::string path = LocalPath(node);
    if (!LocalFileExists(path)) {
      Fail(node, "Datei existiert nicht");
      return;
    }
    engine_.Log(llInfo, "TimeSync " + path + " to " +
                            FormatDateTime("YYYY-MM-DD HH:NN:SS", node.RemoteDate));
    SetFileDateTime(path, node.RemoteDate);
    node.ResultText = kOk;
  }

  TSyncEngine& engine_;
  TRemoteConnection* remote_;
  // The remote directories this run has created, each ending in '/'.
  TStringList created_dirs_;
  int error_count_ = 0;
  // The cancel broke off the entry in hand.
  bool cancelled_ = false;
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

// The entries in list order, until the cancel command. Each is carried out on a copy; its
// result reaches the listed node on the window's thread, where every row is refitted.
void WalkList(TFileList& list, TFileAction only_action, TSyncHost& host, TActionRun& run,
              const std::atomic<bool>& abort_requested) {
  TFileNode* node = nullptr;
  std::int32_t index = 0;
  list.StartIteration(node);
  while (list.IterateIndexed(node, index)) {
    if (abort_requested)
      break;
    std::function<void()> result;
    if (InScope(*node, only_action)) {
      if (node->Action != faNoAction)
        host.ShowCurrentFile(node->RelDir + node->Name);
      std::unique_ptr<TFileNode> copy = WorkingCopy(*node);
      run.Carry(*copy);
      if (node->Action != faNoAction)
        run.EntryDone();
      result = [node, text = std::move(copy->ResultText), name = copy->RemoteName()] {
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
}

}  // namespace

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
  if (profile_->Password.empty()) {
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
  {
    TActionRun run(*this, connection_.get());
    WalkList(FileList, only_action, host_, run, AbortRequested);
    LastRun.ErrorCount = run.ErrorCount();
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
