#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "remote/remote_connection.h"
#include "remote/remote_error.h"
#include "remote/server_identity.h"
#include "remote/site_session.h"

namespace quillmar {
class THomeProfile;
}  // namespace quillmar

namespace quillmar::testing {

// A site in memory behind the remote interface, for the engine's tests: a tree of directories
// and files with content, time and mode, with the capabilities and listed times a test asks
// for, faults on demand and a record of every call. Each Connect opens a connection to the same
// tree, so a comparison and the run after it see one site.
class TMemoryRemote {
 public:
  struct TFile {
    std::string Content;
    // As the listing gives it (UTC when ListsUtc).
    TDateTime Time = 0;
    int Mode = 0644;
  };

  TMemoryRemote();
  ~TMemoryRemote();
  TMemoryRemote(const TMemoryRemote&) = delete;
  TMemoryRemote& operator=(const TMemoryRemote&) = delete;

  // --- The tree: absolute paths; directories end in '/' -------------------------------------
  // Adds the file and every directory above it.
  void AddFile(const std::string& path, const std::string& content, TDateTime time,
               int mode = 0644);
  void AddDir(const std::string& path);
  bool HasFile(const std::string& path) const { return files_.count(path) != 0; }
  bool HasDir(const std::string& path) const { return dirs_.count(path) != 0; }
  const TFile& File(const std::string& path) const { return files_.at(path); }
  // Every file path, in order.
  std::vector<std::string> FilePaths() const;

  // --- How it behaves -----------------------------------------------------------------------
  TRemoteCapabilities Capabilities;
  // Grain and zone of listed times. Minute cuts the seconds off, Day the time of day.
  TTimeGrain Grain = TTimeGrain::Second;
  bool ListsUtc = false;
  // What MeasureClockOffset returns (with Capabilities.ClockTest).
  TDateTime ClockOffset = 0;
  // The time an upload gives its file.
  TDateTime UploadTime = 45000.5;

  // --- Faults -------------------------------------------------------------------------------
  // The call ("ListDir", "ListTree", "Upload", "Download", "DeleteFile", "MakeDir", "Rename",
  // "SetPermissions", "SetTime", "MeasureClockOffset", "Connect") on that path fails with the
  // kind; "" as path fails it on every path. `message` replaces the error's text for the user
  // (a server's reply, say).
  void Refuse(const std::string& call, const std::string& path,
              TRemoteErrorKind kind = TRemoteErrorKind::Refused, const std::string& message = "");
  // The connection is lost at the call after the next `calls` calls; later connections work.
  void LoseConnectionAfter(int calls) { lose_after_ = calls; }
  // A listing of the directory (or of a tree that holds it) is cut short with this notice and
  // leaves out that directory's entries after the first.
  std::map<std::string, std::string> TruncatedDirs;
  // Files the listing gives no time for: left out, their directory named in UntimedDirs.
  std::set<std::string> UntimedFiles;
  // ListTree ignores the request and lists the directory alone.
  bool IgnoresTreeRequest = false;
  // ListTree shows no section for directories deeper than this below the listed one (-1: all).
  int TreeDepth = -1;
  // Listings given as they stand instead of the tree's, by record line ("ListDir /htdocs/",
  // "ListTree /htdocs/"): names and sections no tree can hold, as hostile servers send them.
  std::map<std::string, TRemoteListing> Listings;
  // Transfers report their progress in steps of this many bytes and stop at a cancel between
  // two steps; 0 reports once, at the end.
  std::int64_t ProgressStep = 0;
  // Runs at the start of every call (Connect too) with its record line, before faults and the
  // cancel check: a test can press cancel in the middle of an operation.
  std::function<void(const std::string& call)> OnCall;

  // --- Logins -------------------------------------------------------------------------------
  // The password the site takes; set, a login through Factory() with another one is refused
  // (IdentityRejected), as a server refuses it. Every password tried is in Logins.
  std::optional<std::string> Password;
  std::vector<std::string> Logins;

  // --- Timing and breaks, as a network shows them (the contract suite) -----------------------
  // The pause after each step of a transfer, so that a transfer takes its time.
  std::chrono::milliseconds StepDelay{0};
  // Every connection open now is lost, as when the network breaks; later ones work.
  void CutConnections() { ++cut_generation_; }
  // The names in a directory, files and subdirectories, without their path.
  std::vector<std::string> Names(const std::string& dir) const;
  // --- Several connections at once ----------------------------------------------------------
  // Calls of all connections are taken one at a time, each after this pause (outside the lock,
  // so that the connections of a run overlap).
  std::chrono::milliseconds CallPause{0};
  // A Connect beyond this many open connections fails with TooManyConnections (0: no limit).
  int MaxOpenConnections = 0;
  // The connection with that number (1 for the first Connect) is lost at its call with the
  // returned number (1 for its first); 0 keeps it.
  std::function<int(int connection)> LoseAtCall;
  // Runs at every Connect with the connection's number; may throw to refuse the login.
  std::function<void(int connection)> OnConnect;
  // Connections open now, and the most that were open at once.
  int OpenConnections() const;
  int MostOpenConnections() const;

  // --- Records ------------------------------------------------------------------------------
  // "ListDir /htdocs/", "Upload /htdocs/a.txt atomic", "Disconnect polite", ...
  std::vector<std::string> Calls;
  // The calls with the given verb.
  std::vector<std::string> CallsOf(const std::string& verb) const;
  int Connects = 0;
  // The session of each Connect, as the caller opened it.
  std::vector<TSiteSession> Sessions;

  // --- Connecting ---------------------------------------------------------------------------
  std::unique_ptr<TRemoteConnection> Connect(const TSiteSession& session);
  // A connection factory with ConnectSite's signature that opens connections to this site.
  std::function<std::unique_ptr<TRemoteConnection>(THomeProfile&, TLoginQuestions&,
                                                   const TSiteSession&)>
  Factory();

 private:
  class TConnection;
  friend class TConnection;

  struct TFault {
    std::string Call;
    std::string Path;
    TRemoteErrorKind Kind;
    std::string Message;
  };

  // Records the call and raises what the site has in store for it.
  void Enter(TConnection& connection, const std::string& call, const std::string& path,
             const std::string& detail = "");
  TRemoteListing List(const std::string& path, bool tree) const;
  void ListInto(TRemoteListing& listing, const std::string& dir, std::uint32_t section, int depth,
                bool tree) const;
  TRemoteEntry EntryOf(const std::string& name, const TFile& file) const;

  // Takes the lock for one call of a connection, after CallPause.
  std::unique_lock<std::recursive_mutex> CallLock() const;
  void Closed();

  mutable std::recursive_mutex call_mutex_;
  int open_connections_ = 0;
  int most_open_connections_ = 0;

  std::map<std::string, TFile> files_;
  std::set<std::string> dirs_;
  std::vector<TFault> faults_;
  int lose_after_ = -1;
  // Raised by CutConnections; a connection opened under an older value is lost.
  int cut_generation_ = 0;
};

}  // namespace quillmar::testing
