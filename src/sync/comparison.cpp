#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/file_logger.h"
#include "log/multi_logger.h"
#include "remote/remote_error.h"
#include "settings/home_profile.h"
#include "sync/engine.h"
#include "sync/list_prefetcher.h"
#include "sync/listing_block_log.h"
#include "sync/proposal.h"
#include "util/collation.h"
#include "util/message_box.h"
#include "util/strings.h"
#include "util/version.h"

namespace quillmar {

namespace {

constexpr const char* kIncompleteProfile =
    "Dem aktuellen Profil fehlen wichtige Angaben. Bitte pr\u00FCfen Sie die "
    "Profil-Einstellungen.";
constexpr const char* kAllInSync = "Alle Dateien sind synchron.";
constexpr const char* kConnectFailed =
    "Kann Verbindung zum FTP-Server nicht aufbauen.\r\n\r\nMeldung: ";
constexpr const char* kReviewHint =
    "\r\n\r\nBitte pr\u00FCfen Sie die Vorschl\u00E4ge in der Liste und starten Sie sie mit "
    "\u201EStart\u201C.";
constexpr const char* kSameLocalFile = "Nicht ausgef\u00FChrt: lokal dieselbe Datei wie \u201E";
constexpr int kSortColumnIcons = 1;
constexpr int kSortColumnName = 2;

// The local root in the native form: '/' at its end.
std::string LocalDirPath(const std::string& path) {
  return path.empty() || path.back() == '/' ? path : path + '/';
}

}  // namespace

void TSyncEngine::RunComparison(bool automatic) {
  if (!profile_) {
    LastComparison = {};
    LastComparison.Failed = true;
    return;
  }
  if (profile_->IsIncomplete()) {
    LastComparison = {};
    LastComparison.Failed = true;
    LastComparison.Error = kIncompleteProfile;
    host_.MessageBox(kIncompleteProfile, kMbIconExclamation);
    host_.EditProfile();
    return;
  }
  const TRunLock lock(*this);
  if (!lock.Held()) {
    LastComparison = {};
    LastComparison.Failed = true;
    LastComparison.Error = lock.Refusal();
    return;
  }

  int actions = 0;
  const bool completed = CompareTrees();
  // 0 leaves the grid's sort mark as the user last set it.
  int sort_column = 0;
  if (completed) {
    RememberProposals(FileList);
    actions = UpdateStatistics();
    if (actions <= 0) {
      FileList.SortKey = skPath;
      FileList.SortDescending = false;
      sort_column = kSortColumnName;
    } else {
      FileList.SortKey = skAction;
      FileList.SortDescending = true;
      sort_column = kSortColumnIcons;
    }
    FileList.Sort();
  }
  LastComparison.Actions = actions;
  host_.FillGrid(true, sort_column);
  host_.SetApplicationTitle(kProgramTitle);

  if (automatic) {
    if (actions <= 0)
      host_.Beep();
    else if (!StopsUnreviewedDeletions(faNoAction, kReviewHint))
      ExecuteActions(faNoAction, false);
  } else if (completed && actions == 0) {
    host_.MessageBox(kAllInSync, kMbIconInformation);
  }
}

bool TSyncEngine::CompareTrees() {
  LastComparison = {};
  // A cancel left from an earlier operation must not end this one; one that comes from now
  // on, also during the local scan or the login, ends it at once.
  AbortRequested = false;
  if (!profile_) {
    LastComparison.Failed = true;
    return false;
  }
  if (profile_->NeedsPassword()) {
    std::string password = host_.AskPassword(profile_->Name);
    if (password.empty()) {
      LastComparison.Cancelled = true;
      return false;
    }
    // In memory only; the profile is saved elsewhere or not at all.
    profile_->Password = std::move(password);
  }

  bool result = true;
  ClearStatistics();
  // The grid lets go of the list before it changes: the window may paint it meanwhile.
  host_.ClearGrid();
  FileList.Clear();
  LeftoverUploads.clear();
  FileList.LocalRoot = LocalDirPath(profile_->LocalRoot);
  FileList.RemoteRoot = IncludeSlash(profile_->RemoteRoot);

  remote_listed_.Clear();
  merged_listings_ = 0;
  remote_dirs_.clear();
  StartRunLogger();

  unread_dirs_.clear();
  Log(llInfo, "Lokale Verzeichnisse werden gelesen");
  ScanLocalDir(FileList.LocalRoot, "");
  if (!local_root_error_.empty()) {
    // Without its local side the comparison would take every remote file for one deleted
    // locally. It stops before it connects.
    const std::string message = "Das lokale Stammverzeichnis \u201E" + FileList.LocalRoot +
                                "\u201C kann nicht gelesen werden: " + local_root_error_ +
                                ". Der Vergleich wurde abgebrochen.";
    Log(llError, message);
    FreeConnection();
    FileList.Clear();
    LastComparison.Failed = true;
    LastComparison.Error = message;
    host_.MessageBox(message, kMbIconExclamation);
    return false;
  }
  if (AbortRequested) {
    // Cancelled during the local scan: no connection is made.
    FreeConnection();
    FileList.Clear();
    LastComparison.Aborted = true;
    return false;
  }

  SetBusy(true);
  try {
    CompareRemote();
    // While the connection's log is still open: the proposals say why some files get none.
    if (!AbortRequested)
      ProposeFromTrees();
  } catch (const std::exception& error) {
    if (!AbortRequested) {
      LastComparison.Failed = true;
      LastComparison.Error = UserErrorText(error);
      host_.MessageBox(kConnectFailed + LastComparison.Error, kMbIconExclamation);
    }
    FileList.Clear();
    result = false;
  }

  // Goodbye; a failure here changes nothing of the result.
  if (connection_)
    connection_->Disconnect(!AbortRequested);
  FreeConnection();

  host_.ShowCurrentFile("---");
  SetBusy(false);

  if (AbortRequested) {
    LastComparison.Aborted = true;
    FileList.Clear();
    result = false;
  }
  if (result) {
    LastComparison.Completed = true;
  } else {
    FileList.Clear();
  }
  return result;
}

void TSyncEngine::CompareRemote() {
  // The cancel ends the comparison before the next step; the caller discards the list.
  if (AbortRequested)
    return;
  Log(llInfo, "Verbindungsaufbau zum FTP-Server");
  OpenConnection(false);

  TDateTime offset = 0;
  if (AbortRequested)
    return;
  const TRemoteCapabilities capabilities = connection_->Capabilities();
  if (capabilities.ClockTest && !profile_->TestFilename.empty()) {
    Log(llInfo, "Uhren-Vergleich");
    offset = MeasureTimeSlip();
    host_.ShowTimeSlip(TimeSlipCaption(offset));
  } else if (!capabilities.ClockSource.empty()) {
    host_.ShowTimeSlip("L = R (" + capabilities.ClockSource + ")");
  } else {
    host_.ShowTimeSlip("L = R");
  }
  if (AbortRequested)
    return;

  Log(llInfo, "Remote-Verzeichnisse werden gelesen");
  TFileList unmatched;
  unmatched.SpliceAfter(nullptr, FileList);
  ScanRemoteTree(unmatched, offset);
  FileList.SpliceAfter(FileList.Last, unmatched);
}

void TSyncEngine::ScanRemoteTree(TFileList& local, TDateTime offset) {
  // The matching state lives only while the scan runs, also when it throws.
  struct TMatching {
    TSyncEngine& engine;
    ~TMatching() {
      // The listers end before the scan's state goes; none outlives the comparison.
      engine.prefetcher_.reset();
      engine.remote_listed_.Clear();
      engine.merged_listings_ = 0;
      engine.unmatched_index_.reset();
      engine.unmatched_ = nullptr;
    }
  } matching{*this};
  unmatched_ = &local;
  unmatched_index_ = std::make_unique<TFileIndex>(local);
  StartPrefetcher();
  ScanRemoteDir(FileList.RemoteRoot, "", offset);
}

void TSyncEngine::StartPrefetcher() {
  if (!profile_ || profile_->Connections < 2 || !connection_ || !ConnectionFactory)
    return;
  TListPrefetcher::TSetup setup;
  setup.Connections = profile_->Connections;
  setup.LoginSpacing = LoginSpacing;
  setup.Abort = &AbortRequested;
  setup.Log = [this](int level, const std::string& text) { Log(level, text); };
  // One listing log per lister, written a listing at a time.
  std::function<TLogger*(int)> listing_log;
  if (file_logger_ != nullptr) {
    auto blocks = std::make_shared<std::vector<std::unique_ptr<TListingBlockLog>>>();
    for (int slot = 0; slot < profile_->Connections; ++slot)
      blocks->push_back(std::make_unique<TListingBlockLog>(*file_logger_));
    listing_log = [blocks](int slot) { return blocks->at(slot).get(); };
    setup.Listed = [blocks](int slot) { blocks->at(slot)->Flush(); };
  }
  // The clock test ran on the scan's connection; the others list their times as it found.
  const bool utc = connection_->ListsUtc();
  setup.Login = [login = WorkerLogin(false, listing_log), utc](int slot) {
    std::unique_ptr<TRemoteConnection> remote = login(slot);
    remote->AssumeListsUtc(utc);
    return remote;
  };
  prefetcher_ = std::make_unique<TListPrefetcher>(std::move(setup));
}

void TSyncEngine::ProposeFromTrees() {
  ProposeActions(FileList, profile_->DeleteRemote);
  DropProposalsBelowUnreadDirs();
  MarkKindConflicts();
  DropCompetingDownloads();
}

void TSyncEngine::DropProposalsBelowUnreadDirs() {
  if (unread_dirs_.empty())
    return;
  for (TFileNode* node : FileList.FileNodes()) {
    for (const std::string& dir : unread_dirs_) {
      if (StartsWithText(node->RelDir, dir)) {
        node->Action = faNoAction;
        break;
      }
    }
  }
}

namespace {

bool IsBelow(const std::string& rel_dir, const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    if (rel_dir.starts_with(dir))
      return true;
  }
  return false;
}

}  // namespace

// A file cannot be uploaded over a directory or downloaded onto one, nor can the files of the
// other side's directory be written where a file stands: every run would fail on them.
void TSyncEngine::MarkKindConflicts() {
  std::vector<std::string> file_over_dir;  // local file, remote directory
  std::vector<std::string> dir_over_file;  // local directory, remote file
  for (TFileNode* node : FileList.FileNodes()) {
    const std::string dir = node->RelDir + node->Name + "/";
    const bool local_file = node->HasLocal() && !node->HasRemote() && remote_dirs_.count(dir);
    const bool remote_file = node->HasRemote() && !node->HasLocal() && local_dirs_.count(dir);
    if (!local_file && !remote_file)
      continue;
    node->Action = faNoAction;
    node->ResultText = local_file ? "Konflikt: lokal Datei, auf dem Server Verzeichnis"
                                  : "Konflikt: lokal Verzeichnis, auf dem Server Datei";
    (local_file ? file_over_dir : dir_over_file).push_back(dir);
    Log(llError, "Konflikt: \u201E" + node->RelDir + node->Name + "\u201C ist " +
                     (local_file ? "lokal eine Datei, auf dem Server ein Verzeichnis"
                                 : "lokal ein Verzeichnis, auf dem Server eine Datei") +
                     ". Daf\u00FCr wird keine Aktion vorgeschlagen.");
  }
  if (file_over_dir.empty() && dir_over_file.empty())
    return;
  for (TFileNode* node : FileList.FileNodes()) {
    const bool below_file = IsBelow(node->RelDir, file_over_dir);
    if (!below_file && !IsBelow(node->RelDir, dir_over_file))
      continue;
    node->Action = faNoAction;
    node->ResultText = below_file ? "Konflikt: lokal Datei, auf dem Server Verzeichnis"
                                  : "Konflikt: lokal Verzeichnis, auf dem Server Datei";
  }
}

// Through links, two paths may name one local file. Two downloads onto it would race, and
// whichever came last would win unseen.
void TSyncEngine::DropCompetingDownloads() {
  // The local file as the directory that holds it (the nearest one that exists, by device and
  // inode) and the rest of its path.
  using TDirId = std::pair<std::uint64_t, std::uint64_t>;
  using TLocalKey = std::pair<TDirId, std::string>;
  // Only a directory read under two paths can lead two nodes to one file; a list of millions of
  // downloads needs no key per node for that.
  std::map<TDirId, int> paths_per_dir;
  bool linked = false;
  for (const auto& [path, id] : local_dir_ids_)
    linked = ++paths_per_dir[id] > 1 || linked;
  if (!linked)
    return;
  std::map<TLocalKey, TFileNode*> writers;
  for (TFileNode* node : FileList.FileNodes()) {
    if (node->Action != faSuck)
      continue;
    std::string dir = node->RelDir;
    std::string rest = node->Name;
    auto id = local_dir_ids_.find(dir);
    while (id == local_dir_ids_.end() && !dir.empty()) {
      const std::size_t cut = dir.rfind('/', dir.size() - 2);
      const std::size_t start = cut == std::string::npos ? 0 : cut + 1;
      rest = dir.substr(start) + rest;
      dir.erase(start);
      id = local_dir_ids_.find(dir);
    }
    if (id == local_dir_ids_.end() || paths_per_dir[id->second] < 2)
      continue;
    const auto [it, added] = writers.try_emplace({id->second, rest}, node);
    if (added)
      continue;
    TFileNode* first = it->second;
    first->Action = faNoAction;
    node->Action = faNoAction;
    first->ResultText = kSameLocalFile + node->RelDir + node->Name + "\u201C";
    node->ResultText = kSameLocalFile + first->RelDir + first->Name + "\u201C";
    Log(llError, "\u201E" + first->RelDir + first->Name + "\u201C und \u201E" + node->RelDir +
                     node->Name +
                     "\u201C sind lokal dieselbe Datei (\u00FCber einen Link). Keiner der beiden "
                     "Downloads wird ausgef\u00FChrt.");
  }
}

}  // namespace quillmar
