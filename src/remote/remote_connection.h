#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "remote/remote_entry.h"
#include "util/date_time.h"

namespace quillmar {

// What a connection can do beyond what every one does. The engine asks these instead of
// knowing the protocol.
struct TRemoteCapabilities {
  // ListTree lists a whole tree with one request.
  bool TreeListing = false;
  // Listings give times to the second.
  bool ExactTimes = false;
  // Rename replaces an existing target in one step on every server of the protocol.
  bool RenameOverExisting = false;
  // SetTime sets a remote file's modification time.
  bool SetTime = false;
  // SetPermissions works (a server may still refuse it).
  bool SetPermissions = false;
  // Listed times are on the server's clock: MeasureClockOffset tells how far it is off.
  bool ClockTest = false;
  // The server can list with times to the second, whatever the listing in use (an FTP server
  // that offers MLSD): what a profile's connection test reports for the listing "Genau".
  bool ExactListingOffered = false;
  // Shown beside the clock label of a protocol without a clock test ("L = R (SFTP)"): the times
  // are equal because the protocol gives them in UTC, not because a test found so. Empty: none.
  std::string ClockSource;
};

// One file to upload: the local file and where it goes on the server.
struct TUploadJob {
  std::string LocalPath;
  // The remote directory, ending in '/', and the name in it.
  std::string RemoteDir;
  std::string Name;
  // Whether the server listed a file of that name, and its permission bits (-1: not listed).
  bool Exists = false;
  int Mode = -1;
  // Through a temporary name beside the target that takes the target's place only when it is
  // complete; the live file is never deleted on the way.
  bool Atomic = true;

  std::string Target() const { return RemoteDir + Name; }
};

// The transfer the engine will ask of a connection after the call it is about to make, so that
// the connection can prepare it in the same flight as the end of that call: a round trip less
// per file on a slow link.
struct TNextTransfer {
  enum class TKind : std::uint8_t { None, Upload, Download };
  TKind Kind = TKind::None;
  // With Kind Upload.
  TUploadJob Upload;
  // With Kind Download: the remote file.
  std::string RemotePath;
};

// Bytes moved so far in the transfer in progress.
using TRemoteProgress = std::function<void(std::int64_t Bytes)>;

// A logged-in connection to a site: what the engine needs of a server, in no protocol's terms.
// Paths are absolute on the server, '/'-separated. Every call blocks the calling thread until
// it is done and throws ERemoteError on failure; the cancel token the connection was opened with
// ends any call within 50 ms with TRemoteErrorKind::Cancelled. A failed call leaves the
// connection usable unless Connected() says otherwise.
class TRemoteConnection {
 public:
  virtual ~TRemoteConnection() = default;

  virtual TRemoteCapabilities Capabilities() const = 0;
  // False once the connection was lost or closed.
  virtual bool Connected() const = 0;
  // Says goodbye when Polite (and not cancelled), then closes; never throws.
  virtual void Disconnect(bool Polite) noexcept = 0;

  // The entries of one directory.
  virtual TRemoteListing ListDir(const std::string& Path) = 0;
  // The whole tree below Path with one request (only with Capabilities().TreeListing). A server
  // may still list less: the caller lists by itself what the sections do not show.
  virtual TRemoteListing ListTree(const std::string& Path) = 0;

  // Writes the remote file into a temporary file beside LocalPath that replaces it only when the
  // transfer is complete. With ExpectedSize >= 0 a transfer of another size fails and leaves
  // the local file as it was.
  virtual void Download(const std::string& RemotePath, const std::string& LocalPath,
                        std::int64_t ExpectedSize) = 0;
  // Uploads one file as the job says; every remote name a failure leaves behind is logged.
  virtual void Upload(const TUploadJob& Job) = 0;
  virtual void Rename(const std::string& From, const std::string& To) = 0;
  virtual void DeleteFile(const std::string& Path) = 0;
  virtual void MakeDir(const std::string& Path) = 0;
  // Mode's permission bits (07777).
  virtual void SetPermissions(const std::string& Path, int Mode) = 0;
  // Sets the remote file's modification time (with Capabilities().SetTime).
  virtual void SetTime(const std::string& Path, TDateTime LocalTime) = 0;

  // The offset of the server's clock (local minus server, in days) found with a test file at
  // TestPath, which is deleted again. Without Capabilities().ClockTest, 0. Listings made after
  // it mark their times as UTC when the server turned out to list in UTC.
  virtual TDateTime MeasureClockOffset(const std::string& TestPath) = 0;
  // Whether listings mark their times as UTC after the clock test; another connection to the
  // same server takes the finding over instead of measuring again.
  virtual bool ListsUtc() const { return false; }
  virtual void AssumeListsUtc(bool /*Utc*/) {}

  // Tells which transfer follows the next call (Kind None: none known). Only a hint: a
  // connection may ignore it, other calls (MakeDir) may come between, and the engine may still
  // ask for another transfer or nothing at all. What a connection prepared is undone when the
  // next transfer is not the one prepared, and at Disconnect; no call fails because of a hint,
  // and nothing prepared is ever seen as a file on the server once the run is over.
  virtual void ExpectNext(const TNextTransfer& Next) { (void)Next; }

  // Progress of every later transfer; empty for none.
  virtual void SetProgress(TRemoteProgress Progress) = 0;
};

}  // namespace quillmar
