// The run: carries out the actions of the file list over one FTP connection, entry by entry.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ftp/blocking.h"
#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"
#include "log/in_out_error.h"
#include "log/multi_logger.h"
#include "settings/home_profile.h"
#include "sync/engine.h"
#include "sync/server_login.h"
#include "sync/statistics.h"
#include "util/collation.h"
#include "util/date_time.h"
#include "util/file_date.h"
#include "util/message_box.h"
#include "util/string_list.h"
#include "util/strings.h"

namespace quillmar {
namespace {

constexpr int kResultColumn = 8;
constexpr int kColumnMargin = 4;
constexpr const char* kIdleTitle = "Quillmar 1.1.4";
constexpr const char* kOk = "OK";
constexpr const char* kCancelled = "Abgebrochen";
// How long the deletion of a broken-off upload may take, a new login included.
constexpr std::chrono::seconds kCleanupLimit{10};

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

// A single path component that cannot lead out of the directory it is joined to.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The list's names end up in local paths that are written and deleted; an entry whose names
// would reach outside the roots is refused, whatever put it into the list.
bool IsSafeEntry(const TFileList& list, const TFileNode& node) {
  if (list.LocalRoot.empty() || !IsPlainName(node.Name))
    return false;
  if (!node.RemoteName.empty() && !IsPlainName(node.RemoteName))
    return false;
  if (node.RelDir.empty())
    return true;
  if (node.RelDir.back() != '/')
    return false;
  std::string_view rest(node.RelDir);
  rest.remove_suffix(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    if (!IsPlainName(rest.substr(0, slash)))
      return false;
    if (slash == std::string_view::npos)
      return true;
    rest.remove_prefix(slash + 1);
  }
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

// A name of the program's own temporary pattern that no other upload picks by chance.
std::string TemporaryUploadName() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  constexpr const char* kDigits = "0123456789abcdef";
  std::uint64_t bits = generator();
  std::string part;
  for (int i = 0; i < 12; ++i, bits >>= 4)
    part += kDigits[bits & 15];
  return ".quillmar-" + part + ".part";
}

// -1 when the file cannot be read; the upload then names the error itself.
std::int64_t LocalFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// Notes whether a transfer moved data: the socket layer reports progress only once the server
// has accepted the command and the data connection is up.
class TTransferWatch {
 public:
  TTransferWatch(TFtpSocket& ftp, bool& moved, std::int64_t* sent = nullptr)
      : ftp_(ftp), saved_(ftp.OnProgress) {
    ftp_.OnProgress = [this, &moved, sent](TFtpSocket& sender, std::int64_t bytes) {
      moved = true;
      if (sent != nullptr)
        *sent = bytes;
      if (saved_)
        saved_(sender, bytes);
    };
  }
  ~TTransferWatch() { ftp_.OnProgress = std::move(saved_); }
  TTransferWatch(const TTransferWatch&) = delete;
  TTransferWatch& operator=(const TTransferWatch&) = delete;

 private:
  TFtpSocket& ftp_;
  TFtpProgressEvent saved_;
};

// The actions of one run: what each entry needs done, with its outcome in ResultText.
class TActionRun {
 public:
  TActionRun(TSyncEngine& engine, TFtpSocket& ftp) : engine_(engine), ftp_(ftp) {}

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

  // Runs one step of the FTP client; its error becomes the entry's result.
  template <typename Step>
  void Guarded(TFileNode& node, Step&& step) {
    try {
      step();
      node.ResultText = kOk;
    } catch (const std::exception& error) {
      Fail(node, error.what());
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
        ftp_.MakeDir(path);
        created_dirs_.Add(path);
      } catch (const std::exception&) {
      }
    }
  }

  void Pump(TFileNode& node) {
    BeginTransfer(node.LocalSize);
    if (!node.RelDir.empty() && node.RemoteSize == 0)
      MakeRemoteDirs(node);
    // A file the server already has is replaced under the server's spelling; on a server that
    // tells letter case apart, the local spelling would leave a second copy behind. Lower
    // case, when the profile asks for it, wins.
    const std::string name = engine_.Profile()->Lowercase || node.RemoteName.empty()
                                 ? engine_.ApplyLowercase(node.Name)
                                 : node.RemoteName;
    const std::string remote_dir = engine_.ApplyLowercase(RemotePath(node, ""));
    try {
      if (engine_.Profile()->AtomicUpload)
        StoreAtomic(LocalPath(node), remote_dir, name);
      else
        StoreDirect(LocalPath(node), remote_dir + name);
      node.RemoteName = name;
      node.ResultText = kOk;
    } catch (const std::exception& error) {
      Fail(node, error.what());
    }
    EndTransfer(node.LocalSize);
  }

  void StoreDirect(const std::string& local_path, const std::string& remote_path) {
    bool data_moved = false;
    try {
      TTransferWatch watch(ftp_, data_moved);
      ftp_.Store(local_path, remote_path);
    } catch (const std::exception&) {
      // Once the server took the upload, its copy is cut short: newer than the local file and
      // of another size, the next comparison would propose to download it over the complete
      // local file. A refused upload left the server's copy as it was.
      if (data_moved)
        RemovePartialUpload(remote_path);
      throw;
    }
  }

  // The file goes to a temporary name beside the target and takes the target's place only
  // when complete, so the live file is never a prefix of the new one. Whatever fails, the
  // temporary copy is removed and the old file stays as it was.
  void StoreAtomic(const std::string& local_path, const std::string& remote_dir,
                   const std::string& name) {
    const std::string temp_path = remote_dir + TemporaryUploadName();
    const std::string target = remote_dir + name;
    const std::int64_t size = LocalFileSize(local_path);
    bool data_moved = false;
    try {
      std::int64_t sent = -1;
      {
        TTransferWatch watch(ftp_, data_moved, &sent);
        ftp_.Store(local_path, temp_path);
      }
      if (size >= 0 && sent != size) {
        throw EInOutError("Unvollst\u00E4ndige \u00DCbertragung: " + std::to_string(sent) +
                          " von " + std::to_string(size) + " Bytes gesendet: " + local_path);
      }
      if (MoveOnto(temp_path, target))
        return;
    } catch (const std::exception&) {
      if (data_moved)
        RemovePartialUpload(temp_path);
      throw;
    }
    // A server without RNFR still gets the file, the direct way.
    ftp_.Log(llInfo,
             "Der Server kann keine Dateien umbenennen: " + target + " wird direkt hochgeladen");
    RemovePartialUpload(temp_path);
    StoreDirect(local_path, target);
  }

  // A refusal by the server, as opposed to a lost connection or a cancel.
  bool Refused() const { return ftp_.Connected && !engine_.AbortRequested && !BlockingCancelled(); }

  // RNFR/RNTO. A server that does not rename onto an existing name gets the target deleted
  // first. False when the server renames nothing at all (RNFR refused).
  bool MoveOnto(const std::string& temp_path, const std::string& target) {
    try {
      ftp_.RenameFrom(temp_path);
    } catch (const EUnexpectedReply&) {
      if (!Refused())
        throw;
      return false;
    }
    try {
      ftp_.RenameTo(target);
      return true;
    } catch (const EUnexpectedReply&) {
      if (!Refused())
        throw;
    }
    ftp_.Log(llInfo, "Der Server benennt nicht auf die vorhandene Datei " + target +
                         " um: sie wird gel\u00F6scht, dann wird umbenannt");
    try {
      ftp_.DeleteFile(target);
    } catch (const EUnexpectedReply&) {
      if (!Refused())
        throw;
    }
    ftp_.RenameFile(temp_path, target);
    return true;
  }

  // Deletes the truncated copy of a failed or cancelled upload. After a failure the socket
  // layer has read the server's final reply, so the connection serves the deletion. After a
  // cancel it may still owe replies of the broken-off transfer, or it was closed: the server is
  // known to be there, so one new login serves the deletion, within a short limit.
  void RemovePartialUpload(const std::string& remote_path) {
    const bool cancelled = engine_.AbortRequested || BlockingCancelled();
    if (!cancelled && !ftp_.Connected) {
      ftp_.Log(llError, "Die unvollst\u00E4ndige Datei " + remote_path +
                            " kann nicht gel\u00F6scht werden: keine Verbindung zum Server.");
      return;
    }
    if (cancelled) {
      ResetBlockingCancel();
      try {
        ftp_.Close();
      } catch (const std::exception&) {
      }
    }
    try {
      TBlockingDeadline limit(kCleanupLimit);
      if (!ftp_.Connected) {
        ftp_.Log(llInfo, "Neue Anmeldung, um die unvollst\u00E4ndige Datei zu l\u00F6schen");
        ftp_.Connect("");
      }
      ftp_.DeleteFile(remote_path);
      ftp_.Log(llInfo, "Unvollst\u00E4ndige Datei auf dem Server gel\u00F6scht: " + remote_path);
    } catch (const std::exception& error) {
      ftp_.Log(llError, "Die unvollst\u00E4ndige Datei " + remote_path +
                            " kann nicht gel\u00F6scht werden: " + error.what());
    }
    // The cancel stays in force for whatever follows.
    if (cancelled)
      WSACancelBlockingCall();
  }

  void Suck(TFileNode& node) {
    BeginTransfer(node.RemoteSize);
    const std::string local_dir = List().LocalRoot + node.RelDir;
    if (!node.RelDir.empty() && node.LocalSize == 0) {
      try {
        ForceDirectories(local_dir);
      } catch (const std::exception&) {
      }
    }
    Guarded(node, [&] {
      ForceDirectories(local_dir);
      // The server's own spelling, which may differ from the local one in letter case.
      const std::string& name = node.RemoteName.empty() ? node.Name : node.RemoteName;
      ftp_.Retrieve(LocalPath(node), RemotePath(node, name));
      SetFileDateTime(LocalPath(node), node.RemoteDate);
    });
    EndTransfer(node.RemoteSize);
  }

  void DeleteLocal(TFileNode& node) {
    const std::string path = LocalPath(node);
    ftp_.Log(llInfo, "Delete " + path);
    if (::unlink(path.c_str()) == 0) {
      node.ResultText = kOk;
      return;
    }
    Fail(node, "Löschen fehlgeschlagen");
    ftp_.Log(llError, "Löschen fehlgeschlagen: " + path);
  }

  void DeleteRemote(TFileNode& node) {
    Guarded(node, [&] { ftp_.DeleteFile(RemotePath(node, node.RemoteName)); });
  }

  void TimeSync(TFileNode& node) {
    const std::string path = LocalPath(node);
    if (!LocalFileExists(path)) {
      Fail(node, "Datei existiert nicht");
      return;
    }
    ftp_.Log(llInfo,
             "TimeSync " + path + " to " + FormatDateTime("YYYY-MM-DD HH:NN:SS", node.RemoteDate));
    SetFileDateTime(path, node.RemoteDate);
    node.ResultText = kOk;
  }

  TSyncEngine& engine_;
  TFtpSocket& ftp_;
  // The remote directories this run has created, each ending in '/'.
  TStringList created_dirs_;
  int error_count_ = 0;
  // The cancel broke off the entry in hand.
  bool cancelled_ = false;
};

// Empties the results of the last run; only rows that showed one change their look.
void ClearResults(TFileList& list, TSyncHost& host) {
  std::int32_t row = 0;
  for (TFileNode* node : list.FileNodes()) {
    if (!node->ResultText.empty()) {
      node->ResultText.clear();
      host.RepaintRow(row);
    }
    ++row;
  }
}

// Logs in and prepares the connection for transfers; throws on any failure.
void OpenForRun(TFtpSocket& ftp, THomeProfile& profile, TSyncHost& host,
                TFtpProgressEvent progress) {
  ftp.SetPeer(profile.FtpServer);
  ftp.User = profile.UserName;
  ftp.Password = profile.Password;
  ftp.OnProgress = std::move(progress);
  ConnectToServer(ftp, profile, host);
  if (profile.PasvMode)
    ftp.SetPassive(true);
  // Not part of the login, but a run cannot go on without it either.
  ftp.SetTransferType(ttBinary);
}

// Deletes the temporary copies that broken-off uploads left on the server; a failure is logged
// and tried again by the next run that finds the name.
void RemoveLeftoverUploads(TFtpSocket& ftp, std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    try {
      ftp.DeleteFile(path);
      ftp.Log(llInfo, "Tempor\u00E4re Datei eines abgebrochenen Uploads gel\u00F6scht: " + path);
    } catch (const std::exception& error) {
      ftp.Log(llError,
              "Tempor\u00E4re Datei " + path + " kann nicht gel\u00F6scht werden: " + error.what());
      if (!ftp.Connected)
        break;
    }
  }
  paths.clear();
}

// The entries in list order, until the cancel command; every row is refitted and the window
// gets its messages after each entry.
void WalkList(TFileList& list, TFileAction only_action, TSyncHost& host, TActionRun& run,
              const std::atomic<bool>& abort_requested) {
  TFileNode* node = nullptr;
  std::int32_t index = 0;
  list.StartIteration(node);
  while (list.IterateIndexed(node, index)) {
    if (abort_requested)
      break;
    if (InScope(*node, only_action)) {
      if (node->Action != faNoAction)
        host.ShowCurrentFile(node->RelDir + node->Name);
      run.Carry(*node);
      if (node->Action != faNoAction)
        run.EntryDone();
    }
    host.FitResultColumn(*node, index);
    host.ProcessMessages();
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
  // A cancel left from an earlier operation must not stop this run.
  AbortRequested = false;
  ResetBlockingCancel();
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
  try {
    ftp_connection_ = std::make_unique<TFtpSocket>(CreateRunLogger());
    if (plan.NeedFtp) {
      OpenForRun(*ftp_connection_, *profile_, host_,
                 [this](TFtpSocket&, std::int64_t bytes) { TransferProgress(bytes); });
    }
  } catch (const std::exception& error) {
    FreeConnection();
    LastRun.ConnectFailed = true;
    LastRun.Error = error.what();
    LastRun.Aborted = AbortRequested;
    host_.MessageBox("Verbindungs-Fehler: " + LastRun.Error, kMbIconInformation);
    WSAUnhookBlockingHook();
    SetBusy(false);
    ResetProgress();
    return;
  }

  RemoveLeftoverUploads(*ftp_connection_, LeftoverUploads);
  Counters.DoneBytes = 0;
  Counters.RunStart = clock_();
  {
    TActionRun run(*this, *ftp_connection_);
    WalkList(FileList, only_action, host_, run, AbortRequested);
    LastRun.ErrorCount = run.ErrorCount();
  }
  host_.AutoSizeColumn(kResultColumn, kColumnMargin);
  WSAUnhookBlockingHook();
  SetBusy(false);

  if (plan.NeedFtp) {
    try {
      if (!AbortRequested)
        ftp_connection_->Quit();
      ftp_connection_->Close();
    } catch (const std::exception&) {
    }
  }
  FreeConnection();
  // A cancel that came in late must not hit the next socket call of this thread.
  ResetBlockingCancel();
  host_.SetApplicationTitle(kIdleTitle);

  LastRun.Aborted = AbortRequested;
  // The figures of the run stay until the next comparison; the statistics count what was done.
  EndRunProgress();
  UpdateStatistics(true);
  if (report_success || LastRun.ErrorCount > 0 || LastRun.Aborted)
    host_.MessageBox(FinalMessage(LastRun.ErrorCount, LastRun.Aborted), kMbIconInformation);
  else
    host_.Beep();
}

}  // namespace quillmar
