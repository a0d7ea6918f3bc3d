#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "remote/remote_connection.h"
#include "remote/server_identity.h"
#include "remote/site_session.h"
#include "settings/global_settings.h"
#include "settings/profile_lock.h"
#include "sync/file_index.h"
#include "sync/file_list.h"
#include "sync/host.h"
#include "sync/statistics.h"
#include "util/date_time.h"

namespace quillmar {

class TFileLogger;
class TListPrefetcher;
class THomeProfile;
class TLogger;
class TMultiLogger;

// Opens a logged-in connection to the profile's site (ConnectSite's signature).
using TConnectionFactory = std::function<std::unique_ptr<TRemoteConnection>(
    THomeProfile& profile, TLoginQuestions& questions, const TSiteSession& session)>;

// The synchronisation workflow and the window state it needs: the file list, the current
// profile, the busy flag, the connection of the operation in progress, the run counters and the
// abort flag. Everything it needs of a window goes through the host.
class TSyncEngine {
 public:
  explicit TSyncEngine(TSyncHost& host);
  ~TSyncEngine();
  TSyncEngine(const TSyncEngine&) = delete;
  TSyncEngine& operator=(const TSyncEngine&) = delete;

  // --- State -------------------------------------------------------------------------------
  TFileList FileList;
  // Choosing another profile (or none) empties the list, the grid and the statistics, so no run
  // can carry out one profile's list against another profile's server.
  void SetProfile(std::unique_ptr<THomeProfile> profile);
  THomeProfile* Profile() const { return profile_.get(); }
  bool Busy() const { return busy_; }

  // Settings of the window: "Log Local Dirs", "File Log", and where "FTP-Protokoll.txt" goes.
  bool LogLocalDirs = true;
  bool FileLog = false;
  std::string LogDirectory;  // ends in "/"
  // Thousands separator of the number texts.
  std::string ThousandsSeparator = ".";

  // Temporary upload names of broken-off runs that the last remote scan found, as remote paths;
  // the next run that connects deletes them.
  std::vector<std::string> LeftoverUploads;

  TRunCounters Counters;
  // The least time between two logins of one run, so that a firewall sees no burst.
  std::chrono::milliseconds LoginSpacing{250};
  // Set by the cancel command; the scans and the run test it between entries.
  std::atomic<bool> AbortRequested{false};

  // How the comparison and the run reach the site: ConnectSite unless a test puts another
  // implementation here.
  TConnectionFactory ConnectionFactory;
  // The connection of the comparison or run in progress (nullptr otherwise).
  TRemoteConnection* Connection() const { return connection_.get(); }
  // The file logger inside the current run logger, nullptr when none is written.
  TFileLogger* FileLogger() const { return file_logger_; }
  // Through the run logger of the operation in progress; nothing without one.
  void Log(int level, const std::string& text) const;

  // --- Comparison --------------------------------------------------------------------------
  void RunComparison(bool automatic);
  bool CompareTrees();
  void ScanLocalDir(const std::string& root, const std::string& rel_dir);
  void ScanRemoteDir(const std::string& root, const std::string& rel_dir, TDateTime offset);
  // The offset of the server's clock (local minus server) by the profile's test file below the
  // remote root; 0 without a test file or where the connection needs no clock test.
  TDateTime MeasureTimeSlip();

  // One step of a comparison done by itself (a scan alone, the clock test): while the scope
  // lives, the engine logs through a run logger and, with `connect`, holds a connection opened
  // as a comparison opens it (Connection()). Leaving it says goodbye and frees both. Throws
  // when the connection fails. Not inside a comparison or run, which hold their own.
  class TStepScope {
   public:
    TStepScope(TSyncEngine& engine, bool connect);
    ~TStepScope();
    TStepScope(const TStepScope&) = delete;
    TStepScope& operator=(const TStepScope&) = delete;

   private:
    TSyncEngine& engine_;
  };
  // The remote scan of a comparison: lists the site below FileList.RemoteRoot into FileList,
  // pairing each file with a node of `local` that then moves over; what stays in `local` is
  // on the local side only. Needs a connection (a comparison's or a TStepScope's).
  void ScanRemoteTree(TFileList& local, TDateTime offset);

  // What the last comparison came to, for front ends that report it (exit codes, tests).
  struct TCompareOutcome {
    bool Completed = false;  // the list holds the comparison's result
    bool Failed = false;     // an error ended it (login, listing, ...); Error holds the message
    bool Aborted = false;    // the cancel command ended it
    bool Cancelled = false;  // the password prompt was cancelled
    std::string Error;
    int Actions = 0;  // entries with an action after the proposal
    // The automatic run was held back by the deletion guard.
    bool DeletionsStopped = false;
  };
  TCompareOutcome LastComparison;

  // --- Run ---------------------------------------------------------------------------------
  struct TRunOutcome {
    bool NothingToDo = false;  // "Es gibt nichts zu tun."
    // Login (or the transfer type) failed, or another run of the profile holds its lock; no
    // entry was touched.
    bool ConnectFailed = false;
    bool Aborted = false;
    int ErrorCount = 0;
    std::string Error;  // the connection error, when ConnectFailed
  };
  TRunOutcome LastRun;

  void ExecuteActions(TFileAction only_action, bool report_success);
  // The guard of runs that nobody reviewed ("Vollautomatik", quillmar-cli sync): true when the
  // deletions in scope exceed DeleteLimits on a side. It then logs why and shows the German
  // message with `hint` appended; nothing is carried out.
  bool StopsUnreviewedDeletions(TFileAction only_action, const std::string& hint);
  TDeleteLimits DeleteLimits;
  std::string ApplyLowercase(const std::string& text) const;
  // "Abbruch": logs "ABBRUCH ANGEFORDERT" and sets the flag, the cancel token of every call
  // of the connection in progress.
  void Cancel();

  // --- Statistics and progress -------------------------------------------------------------
  // With `done`, the counts are of what the last run carried out.
  int UpdateStatistics(bool done = false);
  void ClearStatistics();
  void ResetProgress();
  void TransferProgress(std::int64_t bytes_done);
  // One entry of the run is finished, whatever its result.
  void FileDone();
  // After a run: the progress box keeps its last figures, the next operation starts afresh.
  void EndRunProgress();
  // How many local directories the filters of the profile left out in the last comparison.
  int SkippedLocalDirs = 0;

  // --- Action commands (over the host's row selection) -------------------------------------
  void SetSelectedActions(TFileAction code);
  // Selects or deselects every row whose action is `code`; other rows keep their state.
  void SelectByAction(TFileAction code, bool select);
  // "Gleiche Dateigröße": selects every row whose local and remote sizes are equal.
  void SelectEqualSized();
  // "Vorschlag wiederherstellen": the selected rows get back the action the comparison proposed.
  void RestoreSelectedProposals();

  // The logger of one control connection: the host's log sink and, with "File Log" on, a
  // TFileLogger on "FTP-Protokoll.txt" written anew.
  std::unique_ptr<TMultiLogger> CreateRunLogger();

 private:
  // The profile's lock for one comparison or run (settings/profile_lock.h). A scope inside
  // another (the run an automatic comparison starts) shares the outer one's lock.
  class TRunLock {
   public:
    // When another process holds the lock, tells the user and leaves Held() false.
    explicit TRunLock(TSyncEngine& engine);
    ~TRunLock();
    TRunLock(const TRunLock&) = delete;
    TRunLock& operator=(const TRunLock&) = delete;
    bool Held() const { return held_; }
    const std::string& Refusal() const { return refusal_; }

   private:
    TSyncEngine& engine_;
    bool held_ = false;
    std::string refusal_;
  };

  struct TLocalScan;
  struct TListedEntry;

  // How deep the remote scan reads: a server whose every directory lists a subdirectory (a
  // followed link loop) would otherwise drive it until the stack overflows.
  static constexpr std::size_t kMaxRemoteDepth = 256;
  static constexpr std::size_t kMaxRemotePathBytes = 4096;

  void SetBusy(bool busy);
  // The run logger of one comparison or run (CreateRunLogger), which the connection logs to.
  void StartRunLogger();
  // Opens the connection through ConnectionFactory, with the run logger and AbortRequested as
  // the cancel token; `transfers` for a run that carries files. Throws on failure.
  void OpenConnection(bool transfers);
  // Logs in one more connection of the run or the comparison, for its workers; throws on
  // failure.
  // `listing_log`: where the slot's connection logs its listings instead of the protocol file.
  std::function<std::unique_ptr<TRemoteConnection>(int slot)> WorkerLogin(
      bool transfers = true, std::function<TLogger*(int slot)> listing_log = {});
  // Starts the listers of the remote scan when the profile allows more than one connection.
  void StartPrefetcher();
  // Has the listers fetch the subdirectories `dirs` of the scan, in the order it enters them;
  // those it will not enter are left out.
  void Prefetch(const std::string& root, const std::vector<std::string>& dirs);
  // Frees the connection and then the run logger (and the file logger inside it).
  void FreeConnection();

  void ScanLocalTree(TLocalScan& scan, const std::string& rel_dir);
  // A directory the local scan does not read because it lies on the path that leads to it (a
  // link back to an ancestor): handled like an unreadable one.
  void RefuseLocalDirAgain(const TLocalScan& scan, const std::string& rel_dir,
                           const std::string& first_rel_dir);
  // Deletes a leftover temporary file of an interrupted download.
  void RemoveLeftover(int dir_fd, const std::string& path, const char* name);
  // Lists one directory (the whole tree where the connection can) and takes in what it holds.
  void ReadRemoteDir(const std::string& root, const std::string& rel_dir, TDateTime offset);
  // The listing of one directory or tree; nullopt when a directory below the root cannot be
  // listed (logged, and nothing below it gets a proposal).
  std::optional<TRemoteListing> ListRemote(const std::string& root, const std::string& rel_dir,
                                           bool whole_tree);
  // A listing that left out files without a time: nothing in their directories gets a
  // proposal.
  void RefuseUntimed(const TRemoteListing& listing, const std::string& root,
                     const std::string& rel_dir);
  // A listing the server cut short: nothing in its directory gets a proposal.
  void RefuseTruncated(const std::string& root, const std::string& rel_dir,
                       const std::string& notice);
  // The directories a recursive listing names without showing anything of their content.
  std::vector<std::string> DirsWithoutSection(const TRemoteListing& listing,
                                              const std::string& root,
                                              const std::string& rel_dir) const;
  // The connection lists whole trees and did so in this scan (so far).
  bool ListsWholeTree() const;
  // The root's listing has subdirectories but no section header: the server ignored the
  // request for the tree.
  static bool IgnoresRecursion(const TRemoteListing& listing);
  // The relative directory of each section of a listing of `rel_dir`.
  std::vector<std::string> SectionDirs(const TRemoteListing& listing,
                                       const std::string& rel_dir) const;
  // Takes the remote entries of one listing into the list; the entries are used up on the way.
  void MergeListing(TRemoteListing& listing, const std::string& root, const std::string& rel_dir,
                    TDateTime offset);
  // What the scan does with one entry; `dir` is the relative directory of its section.
  TListedEntry ClassifyEntry(const TRemoteEntry& entry, const std::string& root,
                             const std::string& dir) const;
  // Pairs the listing's files (Kind kFile in `kinds`) with unmatched local nodes: the matches by
  // entry index, in index order.
  std::vector<std::pair<std::size_t, TFileNode*>> MatchListing(
      const TRemoteListing& listing, const std::vector<std::string>& dirs,
      const std::vector<std::uint8_t>& kinds);
  // Marks the files a listing names twice (kinds kRepeated, kDiffering) and counts them off
  // `files`.
  void MarkRepeats(const TRemoteListing& listing, const std::vector<std::string>& dirs,
                   std::vector<std::uint8_t>& kinds, std::size_t& files);
  // True when the entry's path was taken from an earlier listing of this scan: it is not taken
  // again.
  bool ListedBefore(const TListedEntry& item, TDateTime offset);
  // A file listed twice with another size or time: nothing in its directory gets a proposal.
  void RefuseRepeated(const std::string& dir, const std::string& name);
  // What the scan does with one entry of a listing; `rejected_dir` is the hostile or too deep
  // section logged last.
  void TakeListedEntry(const TListedEntry& item, const std::string& root,
                       const std::string& rel_dir, TDateTime offset, std::string& rejected_dir);
  // Moves the matched local node to the list, or creates one, and fills its remote side. The
  // entry's name is moved into the node.
  void TakeRemoteFile(const TListedEntry& item, TDateTime offset);
  // The shortest leading part of `rel_dir` that lies beyond the depth the scan reads; empty
  // when all of it is within.
  static std::string TooDeepPart(const std::string& root, const std::string& rel_dir);
  void RefuseTooDeep(const std::string& root, const std::string& rel_dir);
  // The part of the comparison that needs the server; throws on any failure.
  void CompareRemote();
  // The proposals for the compared trees, and the files that get none.
  void ProposeFromTrees();
  // No proposal for the files below a directory that could not be read on one side.
  void DropProposalsBelowUnreadDirs();
  // A file on one side where the other has a directory of that name: no action for it or for
  // anything below the directory; the result column says why.
  void MarkKindConflicts();
  // Two downloads onto one local file (reached by two paths through links): neither is done.
  void DropCompetingDownloads();

  TSyncHost& host_;
  std::unique_ptr<THomeProfile> profile_;
  std::unique_ptr<TProfileLock> profile_lock_;
  int profile_lock_depth_ = 0;
  std::unique_ptr<TMultiLogger> run_logger_;
  std::unique_ptr<TRemoteConnection> connection_;
  TFileLogger* file_logger_ = nullptr;
  bool busy_ = false;
  TStatisticsView statistics_;
  // The current file's bar as last shown, kept while the run moves on to the next entry.
  int current_percent_ = 0;
  TDateTime (*clock_)() = &Now;

  // Alive during the remote scan only: the local nodes not matched yet, and their index.
  TFileList* unmatched_ = nullptr;
  std::unique_ptr<TFileIndex> unmatched_index_;
  // The listers that fetch listings ahead of the remote scan; nullptr with one connection.
  std::unique_ptr<TListPrefetcher> prefetcher_;
  // The server did not list the whole tree: this comparison lists each directory by itself.
  bool list_each_dir_ = false;
  // Why the local root could not be read; empty when it could.
  std::string local_root_error_;
  // Directories (RelDir form) that could not be read on one side: the local enumeration or
  // the remote listing failed. Nothing below them gets a proposal.
  std::vector<std::string> unread_dirs_;
  // The file nodes this remote scan took, by directory and name as listed, so that a name
  // listed twice is taken once.
  TListedPaths remote_listed_;
  // Listings taken in this scan; remote_listed_ is filled from the second on.
  std::size_t merged_listings_ = 0;
  // The directories each side holds, as "dir/name/" (filtered ones included).
  std::set<std::string> remote_dirs_;
  std::set<std::string> local_dirs_;
  // Device and inode of every local directory read, by the path it was read under.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> local_dir_ids_;
};

// A listed time on the local clock. Exact times are moved from UTC by the local rules of their
// own date, then by the measured offset; times to the minute come from UTC the same way when
// the entry says so, else are moved by the offset; a date alone stays as listed.
TDateTime RemoteToLocal(const TRemoteEntry& entry, TDateTime offset);
// For a date listed without a time: the end of that day on the server's clock (or in UTC),
// moved onto the local clock as RemoteToLocal moves a time. 0 for any other entry.
TDateTime RemoteDayEnd(const TRemoteEntry& entry, TDateTime offset);

// The caption of the clock-offset label for an offset in days: "L = R", "L = R+5 min",
// "L = R–3 min" (en dash).
std::string TimeSlipCaption(TDateTime offset);

}  // namespace quillmar
