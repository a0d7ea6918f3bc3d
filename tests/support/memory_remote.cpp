/*
 * Keeps a site in memory: a set of directory paths, each ending in '/', and a map from file path
 * to content, time and mode. Connect, or the Factory lambda after its password check, records and
 * counts the attempt, applies Connect faults and the open-connection limit, then returns a
 * TConnection bound to the site. Every call of a connection takes the site's CallLock and passes
 * through Enter. Enter records the call line and raises, in a fixed order, a network cut, a dead
 * connection, a cancel, a scheduled loss and the configured faults. Only then does the call work
 * on the shared tree. Listings are built by ListInto, which recurses depth-first and numbers a
 * section for each subdirectory it visits.
 */
#include "support/memory_remote.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "settings/home_profile.h"

namespace quillmar::testing {

namespace {

// "/a" and "/a/" both give "/a/"; "" stays "", which is what ends AddDir's upward walk.
std::string DirPath(const std::string& path) {
  return path.empty() || path.back() == '/' ? path : path + '/';
}

// The directory that holds a path ("/a/b/" for "/a/b/c" and for "/a/b/c/"); "" for "/".
std::string ParentOf(const std::string& path) {
  std::string trimmed = path;
  if (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  // "/" and a name without any slash have no parent. The "" result is not a directory key, so
  // AddDir stops there and MakeDir's parent check fails.
  if (slash == std::string::npos || trimmed == "/")
    return std::string();
  return trimmed.substr(0, slash + 1);
}

std::string LastName(const std::string& path) {
  std::string trimmed = path;
  if (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is
  // returned; "/a/b/" gives "b".
  return trimmed.substr(trimmed.rfind('/') + 1);
}

std::string KindText(TRemoteErrorKind kind, const std::string& path) {
  switch (kind) {
    case TRemoteErrorKind::NotFound:
      return "Nicht gefunden: " + path;
    case TRemoteErrorKind::ConnectionLost:
      return "Die Verbindung zum Server wurde unterbrochen.";
    case TRemoteErrorKind::Cancelled:
      return "Abgebrochen";
    case TRemoteErrorKind::TimedOut:
      return "Der Server antwortet nicht.";
    case TRemoteErrorKind::Local:
      return "Lokaler Dateifehler: " + path;
    case TRemoteErrorKind::IdentityRejected:
      return "Anmeldung abgelehnt.";
    case TRemoteErrorKind::TooManyConnections:
      return "Zu viele Verbindungen.";
    // Refused breaks out to the shared text below, which also covers any value the switch does not
    // list.
    case TRemoteErrorKind::Refused:
      break;
  }
  return "Der Server verweigert den Befehl: " + path;
}

[[noreturn]] void Raise(TRemoteErrorKind kind, const std::string& path,
                        const std::string& message = "") {
  // The technical text always starts with "550 refused: " whatever the kind; a non-empty `message`
  // replaces only the user-facing text.
  throw ERemoteError(kind, "550 refused: " + path,
                     message.empty() ? KindText(kind, path) : message);
}

}  // namespace

// One connection to the site; every call goes through the site's Enter.
class TMemoryRemote::TConnection : public TRemoteConnection {
 public:
  TConnection(TMemoryRemote& site, const TSiteSession& session, int number)
      : site_(site), session_(session), generation_(site.cut_generation_), Number(number) {}
  ~TConnection() override {
    // Closing in the destructor takes the site's open count down even when Disconnect was never
    // called.
    const auto lock = site_.CallLock();
    Close();
  }

  bool Cancelled() const { return session_.Cancel != nullptr && *session_.Cancel; }
  bool Alive = true;
  // The network broke since the connection was opened.
  bool Cut() const { return generation_ != site_.cut_generation_; }
  // The site counts it as open until it is closed or lost.
  void Close() {
    // open_ makes sure Closed runs at most once per connection, across Disconnect, LoseAtCall and
    // the destructor.
    if (open_)
      site_.Closed();
    open_ = false;
  }

  TRemoteCapabilities Capabilities() const override { return site_.Capabilities; }
  bool Connected() const override {
    const auto lock = site_.CallLock();
    return Alive && !Cut();
  }
  void Disconnect(bool Polite) noexcept override {
    const auto lock = site_.CallLock();
    // The open count is released first, even for a connection that is already dead. The record
    // line is written only for a live one, so a second Disconnect records nothing.
    Close();
    if (!Alive)
      return;
    site_.Calls.push_back(Polite && !Cancelled() ? "Disconnect polite" : "Disconnect");
    Alive = false;
  }

  TRemoteListing ListDir(const std::string& Path) override {
    const auto lock = site_.CallLock();
    site_.Enter(*this, "ListDir", Path);
    // The override is looked up after Enter, so the call is still recorded and faults and losses
    // still hit it. The key is the record line, e.g. "ListDir /htdocs/".
    if (const auto it = site_.Listings.find("ListDir " + Path); it != site_.Listings.end())
      return it->second;
    return site_.List(DirPath(Path), false);
  }
  TRemoteListing ListTree(const std::string& Path) override {
    const auto lock = site_.CallLock();
    site_.Enter(*this, "ListTree", Path);
    if (const auto it = site_.Listings.find("ListTree " + Path); it != site_.Listings.end())
      return it->second;
    return site_.List(DirPath(Path), !site_.IgnoresTreeRequest);
  }

  void Download(const std::string& RemotePath, const std::string& LocalPath,
                std::int64_t ExpectedSize) override {
    const auto lock = site_.CallLock();
    site_.Enter(*this, "Download", RemotePath);
    const auto it = site_.files_.find(RemotePath);
    if (it == site_.files_.end())
      Raise(TRemoteErrorKind::NotFound, RemotePath);
    const std::string& content = it->second.Content;
    // Progress and a cancel happen before the size check, so a cancelled download reports
    // Cancelled, not a mismatch. A negative ExpectedSize skips the check.
    Transfer(static_cast<std::int64_t>(content.size()), RemotePath);
    if (ExpectedSize >= 0 && ExpectedSize != static_cast<std::int64_t>(content.size()))
      throw ERemoteError(TRemoteErrorKind::Refused, "size mismatch: " + RemotePath,
                         "Die Gr\u00F6\u00DFe der Datei hat sich ge\u00E4ndert: " + RemotePath);
    // Beside the target, which it replaces only when it is complete.
    const std::string temp = LocalPath + ".memory-part";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << content;
      if (!out)
        Raise(TRemoteErrorKind::Local, LocalPath);
    }
    // On success rename replaces LocalPath in one step; on failure the partial file is removed
    // before raising.
    if (std::rename(temp.c_str(), LocalPath.c_str()) != 0) {
      std::remove(temp.c_str());
      Raise(TRemoteErrorKind::Local, LocalPath);
    }
  }

  void Upload(const TUploadJob& Job) override {
    const auto lock = site_.CallLock();
    const std::string target = Job.Target();
    site_.Enter(*this, "Upload", target, Job.Atomic ? "atomic" : "direct");
    std::ifstream in(Job.LocalPath, std::ios::binary);
    if (!in)
      Raise(TRemoteErrorKind::Local, Job.LocalPath);
    std::stringstream content;
    content << in.rdbuf();
    // The local file is read first, so a missing local file is reported before a missing remote
    // directory. HasDir matches exactly, so RemoteDir must carry its trailing '/'.
    if (!site_.HasDir(Job.RemoteDir))
      Raise(TRemoteErrorKind::NotFound, Job.RemoteDir);
    // Cancelled on the way: the target stays as it was.
    Transfer(static_cast<std::int64_t>(content.str().size()), target);
    // The job's Mode is kept only when Job.Exists is set and Mode is non-negative; otherwise the
    // file gets 0644.
    const int mode = Job.Exists && Job.Mode >= 0 ? Job.Mode : 0644;
    // Written only after Transfer has passed, so a cancel leaves any earlier file untouched; an
    // existing entry is replaced with UploadTime as its time.
    site_.files_[target] = TFile{content.str(), site_.UploadTime, mode};
  }

  void Rename(const std::string& From, const std::string& To) override {
    const auto lock = site_.CallLock();
    site_.Enter(*this, "Rename", From, To);
    const auto it = site_.files_.find(From);
    if (it == site_.files_.end())
      Raise(TRemoteErrorKind::NotFound, From);
    // Only file entries are looked up, so renaming a directory raises NotFound. An existing `To`
    // is overwritten, and content, time and mode move with the file.
    TFile file = std::move(it->second);
    site_.files_.erase(it);
    site_.files_[To] = std::move(file);
  }
  void DeleteFile(const std::string& Path) override {
    const auto lock = site_.CallLock();
    site_.Enter(*this, "DeleteFile", Path);
    if (site_.files_.erase(Path) == 0)
      Raise(TRemoteErrorKind::NotFound, Path);
  }
  void MakeDir(const std::string& Path) override {
    const auto lock = site_.CallLock();
    site_.Enter(*this, "MakeDir", Path);
    const std::string dir = DirPath(Path);
    // An existing directory is Refused, and a missing parent gives NotFound: MakeDir("/a/b") fails
    // unless "/a/" is already there.
    if (site_.HasDir(dir))
      Raise(TRemoteErrorKind::Refused, Path);
    if (!site_.HasDir(ParentOf(dir)))
      Raise(TRemoteErrorKind::NotFound, Path);
    site_.dirs_.insert(dir);
  }
  void SetPermissions(const std::string& Path, int Mode) override {
    const auto lock = site_.CallLock();
    site_.Enter(*this, "SetPermissions", Path, std::to_string(Mode));
    const auto it = site_.files_.find(Path);
    if (it == site_.files_.end())
      Raise(TRemoteErrorKind::NotFound, Path);
    // Only the permission bits are kept: 0100644 is stored as 0644.
    it->second.Mode = Mode & 07777;
  }
  void SetTime(const std::string& Path, TDateTime LocalTime) override {
    const auto lock = site_.CallLock();
    site_.Enter(*this, "SetTime", Path);
    const auto it = site_.files_.find(Path);
    if (it == site_.files_.end())
      Raise(TRemoteErrorKind::NotFound, Path);
    it->second.Time = LocalTime;
  }
  TDateTime MeasureClockOffset(const std::string& TestPath) override {
    const auto lock = site_.CallLock();
    site_.Enter(*this, "MeasureClockOffset", TestPath);
    // Without Capabilities.ClockTest the offset is reported as 0, whatever ClockOffset holds.
    return site_.Capabilities.ClockTest ? site_.ClockOffset : 0;
  }
  // Neither locks nor goes through Enter, so setting the callback is not recorded.
  void SetProgress(TRemoteProgress Progress) override { progress_ = std::move(Progress); }

 private:
  void Progress(std::int64_t bytes) {
    if (progress_)
      progress_(bytes);
  }
  // Moves `size` bytes in the site's steps; a cancel ends it between two steps.
  void Transfer(std::int64_t size, const std::string& path) {
    // With ProgressStep 4 and size 10, progress reports 4, 8 and 10, with a pause after 4 and
    // after 8 only. A cancel is checked after each report, the last included. Size 0 runs once and
    // reports 0; ProgressStep 0 reports the full size once.
    const std::int64_t step = site_.ProgressStep > 0 ? site_.ProgressStep : size;
    std::int64_t done = 0;
    do {
      done = std::min(size, done + step);
      Progress(done);
      if (site_.StepDelay.count() > 0 && done < size)
        std::this_thread::sleep_for(site_.StepDelay);
      if (Cancelled())
        Raise(TRemoteErrorKind::Cancelled, path);
    } while (done < size);
  }

  TMemoryRemote& site_;
  // A copy of the session; only its Cancel pointer is read, through Cancelled().
  TSiteSession session_;
  int generation_;

 public:
  // Its place among the site's connections (1 for the first), and the calls it took.
  const int Number;
  // Counted by Enter only after the cut, dead-connection and cancel checks have passed; LoseAtCall
  // compares against it.
  int CallsTaken = 0;

 private:
  TRemoteProgress progress_;
  bool open_ = true;
};

TMemoryRemote::TMemoryRemote() {
  // The root always exists, so ParentOf's "/" for a top-level path is found by HasDir.
  dirs_.insert("/");
}

TMemoryRemote::~TMemoryRemote() = default;

void TMemoryRemote::AddDir(const std::string& path) {
  // "/a/b" inserts "/a/b/", "/a/" and "/", then ParentOf("/") gives "" and the loop ends.
  for (std::string dir = DirPath(path); !dir.empty(); dir = ParentOf(dir))
    dirs_.insert(dir);
}

void TMemoryRemote::AddFile(const std::string& path, const std::string& content, TDateTime time,
                            int mode) {
  AddDir(ParentOf(path));
  // An existing file at the path is replaced whole.
  files_[path] = TFile{content, time, mode};
}

std::vector<std::string> TMemoryRemote::FilePaths() const {
  std::vector<std::string> paths;
  // files_ is a std::map, so paths come out in lexicographic order.
  for (const auto& file : files_)
    paths.push_back(file.first);
  return paths;
}

void TMemoryRemote::Refuse(const std::string& call, const std::string& path, TRemoteErrorKind kind,
                           const std::string& message) {
  // Faults are appended and never removed. Enter raises the first one that matches, and it does so
  // again on every later matching call.
  faults_.push_back({call, path, kind, message});
}

std::vector<std::string> TMemoryRemote::Names(const std::string& dir) const {
  const std::string parent = DirPath(dir);
  std::vector<std::string> names;
  for (const std::string& sub : dirs_) {
    // The `sub != parent` test keeps the directory itself out; subdirectory names come first, then
    // file names.
    if (sub != parent && ParentOf(sub) == parent)
      names.push_back(LastName(sub));
  }
  for (const auto& file : files_) {
    if (ParentOf(file.first) == parent)
      names.push_back(LastName(file.first));
  }
  return names;
}

std::vector<std::string> TMemoryRemote::CallsOf(const std::string& verb) const {
  std::vector<std::string> calls;
  for (const std::string& call : Calls) {
    // A match is the verb alone or the verb plus a space: "Disconnect" matches "Disconnect
    // polite", but "List" does not match "ListDir /".
    if (call == verb || call.rfind(verb + " ", 0) == 0)
      calls.push_back(call);
  }
  return calls;
}

std::unique_ptr<TRemoteConnection> TMemoryRemote::Connect(const TSiteSession& session) {
  const auto lock = CallLock();
  // The attempt is recorded and counted before faults and the limit are checked, so a refused
  // Connect still takes a connection number.
  Calls.push_back("Connect");
  ++Connects;
  Sessions.push_back(session);
  if (OnCall)
    OnCall("Connect");
  for (const TFault& fault : faults_) {
    if (fault.Call == "Connect")
      Raise(fault.Kind, "", fault.Message);
  }
  if (OnConnect)
    OnConnect(Connects);
  // Checked after OnConnect. open_connections_ rises only for a connection actually handed out,
  // and its destructor or Disconnect lowers it again.
  if (MaxOpenConnections > 0 && open_connections_ >= MaxOpenConnections)
    throw ERemoteError(TRemoteErrorKind::TooManyConnections,
                       "421 Too many connections from the same IP address.",
                       KindText(TRemoteErrorKind::TooManyConnections, ""));
  ++open_connections_;
  most_open_connections_ = std::max(most_open_connections_, open_connections_);
  return std::make_unique<TConnection>(*this, session, Connects);
}

std::unique_lock<std::recursive_mutex> TMemoryRemote::CallLock() const {
  // The pause comes before the lock, so several threads sleep at once and only then queue. The
  // mutex is recursive, so a callback run under it may call back into the site.
  if (CallPause.count() > 0)
    std::this_thread::sleep_for(CallPause);
  return std::unique_lock<std::recursive_mutex>(call_mutex_);
}

void TMemoryRemote::Closed() {
  --open_connections_;
}

int TMemoryRemote::OpenConnections() const {
  const std::lock_guard<std::recursive_mutex> lock(call_mutex_);
  return open_connections_;
}

int TMemoryRemote::MostOpenConnections() const {
  const std::lock_guard<std::recursive_mutex> lock(call_mutex_);
  return most_open_connections_;
}

std::function<std::unique_ptr<TRemoteConnection>(THomeProfile&, TLoginQuestions&,
                                                 const TSiteSession&)>
TMemoryRemote::Factory() {
  // The lambda keeps `this`, so the site must outlive every use of the factory. The login
  // questions are ignored.
  return [this](THomeProfile& profile, TLoginQuestions&, const TSiteSession& session) {
    Logins.push_back(profile.Password);
    // A wrong password is recorded as a "Connect" and counted, but it adds no session and never
    // reaches Connect's faults or limit.
    if (Password && profile.Password != *Password) {
      Calls.push_back("Connect");
      ++Connects;
      throw ERemoteError(TRemoteErrorKind::IdentityRejected, "530 Login incorrect.",
                         "Anmeldung abgelehnt: Benutzername oder Passwort falsch.");
    }
    return Connect(session);
  };
}

void TMemoryRemote::Enter(TConnection& connection, const std::string& call, const std::string& path,
                          const std::string& detail) {
  // The record line is the call, the path and an optional detail, e.g. "Upload /htdocs/a.txt
  // atomic".
  const std::string line = call + " " + path + (detail.empty() ? "" : " " + detail);
  Calls.push_back(line);
  // Runs before every check, so a test can set the cancel flag or cut the network from inside the
  // call and see the effect on this same call.
  if (OnCall)
    OnCall(line);
  // The first call after a cut raises ConnectionLost and marks the connection dead; later calls
  // get the "Socket is not connected" error below.
  if (connection.Alive && connection.Cut()) {
    connection.Alive = false;
    Raise(TRemoteErrorKind::ConnectionLost, path);
  }
  if (!connection.Alive)
    throw ERemoteError(TRemoteErrorKind::ConnectionLost, "Socket is not connected",
                       "Keine Verbindung zum Server.");
  if (connection.Cancelled())
    Raise(TRemoteErrorKind::Cancelled, path);
  ++connection.CallsTaken;
  // CallsTaken is raised first: with LoseAtCall returning 2 for connection 1, its first call
  // passes and its second is lost and closed.
  if (LoseAtCall && LoseAtCall(connection.Number) == connection.CallsTaken) {
    connection.Alive = false;
    connection.Close();
    Raise(TRemoteErrorKind::ConnectionLost, path);
  }
  // Shared across all connections: LoseConnectionAfter(2) lets two calls through (2, then 1, then
  // 0) and loses the third. Resetting to -1 lets later calls work.
  if (lose_after_ == 0) {
    lose_after_ = -1;
    connection.Alive = false;
    Raise(TRemoteErrorKind::ConnectionLost, path);
  }
  if (lose_after_ > 0)
    --lose_after_;
  for (const TFault& fault : faults_) {
    // An empty fault path matches every path; Connect faults never reach here, because only
    // Connect checks them.
    if (fault.Call == call && (fault.Path.empty() || fault.Path == path)) {
      // A lost connection stays lost.
      if (fault.Kind == TRemoteErrorKind::ConnectionLost)
        connection.Alive = false;
      Raise(fault.Kind, path, fault.Message);
    }
  }
}

TRemoteListing TMemoryRemote::List(const std::string& path, bool tree) const {
  // The path must be an exact directory key, so a file path or a path without its trailing '/'
  // gives NotFound.
  if (!HasDir(path))
    Raise(TRemoteErrorKind::NotFound, path);
  TRemoteListing listing;
  ListInto(listing, path, 0, 0, tree);
  return listing;
}

// Size is the content's length; time is cut to the configured grain.
TRemoteEntry TMemoryRemote::EntryOf(const std::string& name, const TFile& file) const {
  TRemoteEntry entry;
  entry.Name = name;
  entry.Size = static_cast<std::int64_t>(file.Content.size());
  entry.Mode = file.Mode;
  entry.Grain = Grain;
  entry.Utc = ListsUtc;
  entry.Time = file.Time;
  if (Grain == TTimeGrain::Minute)
    entry.Time = std::floor(file.Time * 1440.0 + 1e-7) / 1440.0;
  else if (Grain == TTimeGrain::Day)
    entry.Time = std::floor(file.Time);
  return entry;
}

void TMemoryRemote::ListInto(TRemoteListing& listing, const std::string& dir, std::uint32_t section,
                             int depth, bool tree) const {
  // Each truncated directory reached sets the notice, so a deeper one overwrites the text of a
  // higher one.
  const auto truncated = TruncatedDirs.find(dir);
  const bool cut = truncated != TruncatedDirs.end();
  if (cut)
    listing.Truncated = truncated->second;
  std::vector<std::string> subdirs;
  std::size_t listed = 0;
  for (const std::string& sub : dirs_) {
    if (sub != dir && ParentOf(sub) == dir) {
      subdirs.push_back(sub);
      // `listed` counts directories and files together, so only the first entry of a truncated
      // directory is shown. Skipped subdirectories are still collected for the recursion.
      if (cut && listed++ > 0)
        continue;
      TRemoteEntry entry;
      entry.Name = LastName(sub);
      entry.IsDir = true;
      entry.Section = section;
      listing.Entries.push_back(entry);
    }
  }
  for (const auto& [path, file] : files_) {
    if (ParentOf(path) != dir)
      continue;
    // An untimed file is left out, and its section name is added once per such file, so a
    // directory can appear more than once. These files do not count toward `listed`.
    if (UntimedFiles.count(path) != 0) {
      listing.UntimedDirs.push_back(listing.Sections[section]);
      continue;
    }
    if (cut && listed++ > 0)
      continue;
    TRemoteEntry entry = EntryOf(LastName(path), file);
    entry.Section = section;
    listing.Entries.push_back(entry);
  }
  // TreeDepth 0 lists only the given directory, and 1 adds one level of sections; ListDir passes
  // tree false and never recurses.
  if (!tree || (TreeDepth >= 0 && depth >= TreeDepth))
    return;
  for (const std::string& sub : subdirs) {
    // Sections are named without the trailing '/' ("/a/b/" becomes "/a/b") and numbered in
    // depth-first visiting order.
    listing.Sections.push_back(sub.substr(0, sub.size() - 1));
    ListInto(listing, sub, static_cast<std::uint32_t>(listing.Sections.size() - 1), depth + 1,
             tree);
  }
}

}  // namespace quillmar::testing
